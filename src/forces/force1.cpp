#include "forces/force1.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "forces/csr_kernels.hpp"
#include "forces/csr_wake.hpp"
#include "forces/force_settings.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/math.hpp"

namespace qv::forces {

namespace {

constexpr double clight = 299792458.0;               ///< speed of light [m/s]
constexpr double sqrt2pi = 2.5066282746310002;       ///< sqrt(2 pi)
constexpr double inv_sqrt2 = 0.70710678118654757;    ///< 1/sqrt(2)
constexpr double ev_to_mec = 1.957047868709806e-06;  ///< eV/c to m_e c
constexpr int halfwidth = 25;                        ///< samples deposited on each side (5 sigma')
constexpr int nstack = 50;                           ///< stack entries of rsort2

using beamline::MAXPRT;
using beamline::NXP;

/// Arrays of one evaluation, rebuilt every time: the current and force samples, the CSR wake
/// array, the total wake, and the wake-table work arrays (smoothing kernel, smoothed table,
/// file wake on the sample grid).
struct Force1Work {
  std::array<double, nsamax> CURARR;            ///< line current per sample [A]
  std::array<double, nsamax> W;                 ///< force per sample [m_e c / m]
  std::array<double, we_head + nsamax> wakarr;  ///< CSR wake array
  std::array<double, nsamax> total;             ///< total wake, lag differences g1..g2
  std::array<double, nsamax> kernel;            ///< smoothing kernel of the wake table
  std::array<double, nsamax> smooth;            ///< smoothed wake table, indices k1..k2
  std::array<double, nsamax> fwake;             ///< file wake on the grid, -g..nsam-1
};
Force1Work work{};

/// Work arrays of the noise filter: the charged slots' positions and charges, sorted, and the
/// cumulative sums of the positions.
struct FilterWork {
  std::array<double, MAXPRT> pos;
  std::array<double, MAXPRT> chg;
  std::array<double, MAXPRT + 1> sum;
};
FilterWork filter{};

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

/// Rounds half away from zero (the values are bounded by the grid checks before).
int nint(double v) { return static_cast<int>(std::round(v)); }

/// Writes one line to an open unit; a failed write closes the unit and gives its status.
int put(int unit, const std::string& line) {
  const int status = run::write_line(unit, line);
  if (status != 0) (void)run::ficout(unit);
  return status;
}

/// A test file never holds NaN or Infinity: a value that is not finite closes the file and fails
/// the evaluation with its line. 0, or 1 after the line.
int refuse_nonfinite(int unit, double v) {
  if (std::isfinite(v)) return 0;
  (void)run::ficout(unit);
  run::logpri("error in force1: test value not finite");
  return 1;
}

/// Writes a test file of one free-format number per line: first the two bounds, then values.
int write_series(const char* name, double first, double last, std::span<const double> values) {
  int unit = 0;
  int status = run::fioout_own(name, unit);
  if (status != 0) return status;
  for (double v : {first, last}) {
    if ((status = refuse_nonfinite(unit, v)) != 0) return status;
    if ((status = put(unit, (run::ListOut() << v).str())) != 0) return status;
  }
  for (double v : values) {
    if ((status = refuse_nonfinite(unit, v)) != 0) return status;
    if ((status = put(unit, (run::ListOut() << v).str())) != 0) return status;
  }
  return run::ficout(unit);
}

/// "fc1.dat": per particle its position relative to particle 1, its force and its momentum.
int write_particles(std::span<const double> xp, std::span<const double> fi, int n) {
  int unit = 0;
  int status = run::fioout_own("fc1.dat", unit);
  if (status != 0) return status;
  const double x1 = xp[beamline::ix_x];
  const double y1 = xp[beamline::ix_y];
  for (int i = 0; i < n; ++i) {
    const auto x = xp.subspan(NXP * idx(i), NXP);
    std::string line;
    for (double v :
         {x[beamline::ix_x] - x1, x[beamline::ix_y] - y1, fi[3 * idx(i)], x[beamline::ix_p]}) {
      if ((status = refuse_nonfinite(unit, v)) != 0) return status;
      line += ' ' + run::edit_e(v, 19, 12);
    }
    if ((status = put(unit, line)) != 0) return status;
  }
  return run::ficout(unit);
}

/// The grid and wakes of one evaluation, for the test output.
struct Grid {
  int nf1, nf2, nsam;  ///< sample indices and count
  double delta;        ///< sample step in lag [m]
  int head;            ///< CSR wake from 1 - nsam to head
  int g1, g2;          ///< lag differences of the total wake
  int g;               ///< file wake from -g to nsam - 1 (with a wake table)
};

/// Total wake (1 - par4) csr + (1 - par5) file wake, lag differences g1..g2 into work.total.
/// 0, or 1 after the overflow line.
int total_wake(Grid& gr, double sigp) {
  const auto& f = forces;
  const int nsam = gr.nsam;
  const double delta = gr.delta;
  const auto csr = [&](int j) { return work.wakarr[we_head + idx(j + nsam - 1)]; };
  const double fcsr = 1.0 - f.PAR[3];
  if (!f.LWAKE) {
    gr.g1 = 1 - nsam;
    gr.g2 = gr.head;
    for (int j = gr.g1; j <= gr.g2; ++j) work.total[idx(j - gr.g1)] = fcsr * csr(j);
    return 0;
  }

  // Smoothing kernel that brings the table's rms length SIGWAK up to sigma'.
  const double sigwak = f.SIGWAK;
  const double step = f.STPWAK;
  const double sg = sigwak < sigp ? std::sqrt(sigp * sigp - sigwak * sigwak) : 0.0;
  int m1 = 0;
  int m2 = 0;
  double sigw = sigwak;
  if (sg < step || sg <= 0.0) {
    work.kernel[0] = 1.0;
  } else {
    const double a = std::round(-5.0 * sg / step);
    const double b = std::round(5.0 * sg / step);
    if (b - a + 1.0 > nsamax) {
      run::logpri("error in wake convolution: ng2-ng1+1.gt.nsamax");
      return 1;
    }
    m1 = static_cast<int>(a);
    m2 = static_cast<int>(b);
    for (int m = m1; m <= m2; ++m) {
      const double u = m * step / sg;
      work.kernel[idx(m - m1)] = std::exp(-0.5 * u * u);
    }
    sigw = std::sqrt(sg * sg + sigwak * sigwak);
  }
  double ksum = 0.0;
  for (int m = m1; m <= m2; ++m) ksum += work.kernel[idx(m - m1)];

  // The smoothed table at every nu-th table step over the lags the bunch needs.
  const double nu_real = std::max(1.0, std::trunc(0.2 * sigw / step));
  const double len = (nsam - 1) * delta;
  const double i1 = std::trunc(0.99999999 + std::min(5.0 * sigp, len) / step);
  const double i2 = std::trunc(0.99999999 + len / step);
  const double k1r = std::floor(-i1 / nu_real);
  const double k2r = std::ceil(i2 / nu_real);
  if (k2r - k1r + 1.0 > nsamax) {
    run::logpri("error in wake convolution: n2wak2-n1wak2+1.gt.nsamax");
    return 1;
  }
  const int nu = static_cast<int>(nu_real);
  const int k1 = static_cast<int>(k1r);
  const int k2 = static_cast<int>(k2r);
  const int nwak = f.N2WAK - f.N1WAK + 1;
  run::convo1(std::span<const double>(work.kernel).first(idx(m2 - m1 + 1)), m1, m2,
              std::span<const double>(f.WAKE).first(idx(std::max(nwak, 0))), f.N1WAK, f.N2WAK,
              std::span<double>(work.smooth).first(idx(k2 - k1 + 1)), k1, k2, nu, 1.0 / ksum);

  // Index ranges of the file wake on the sample grid and of the total.
  const double gr_real = std::round(5.0 * sigw / delta);
  const double g1r = std::min(-gr_real, 1.0 - nsam);
  const double g2r = std::max(nsam - 1.0, static_cast<double>(gr.head));
  if (g2r - g1r + 1.0 > nsamax) {
    run::logpri("error in summation: ng2-ng1+1.gt.nsamax");
    return 1;
  }
  gr.g = static_cast<int>(gr_real);
  gr.g1 = static_cast<int>(g1r);
  gr.g2 = static_cast<int>(g2r);

  // Linear interpolation of the smoothed table at the lag differences of the grid.
  const double scale = delta / (nu * step);
  for (int j = -gr.g; j <= nsam - 1; ++j) {
    const double x = j * scale;
    const double kf = std::floor(x);
    double v = 0.0;
    if (kf >= k1 && kf < k2) {
      const int k = static_cast<int>(kf);
      const double t = x - kf;
      v = (1.0 - t) * work.smooth[idx(k - k1)] + t * work.smooth[idx(k + 1 - k1)];
    }
    work.fwake[idx(j + gr.g)] = v;
  }

  std::fill_n(work.total.begin(), gr.g2 - gr.g1 + 1, 0.0);
  const double ffile = 1.0 - f.PAR[4];
  for (int j = -gr.g; j <= nsam - 1; ++j)
    work.total[idx(j - gr.g1)] = ffile * work.fwake[idx(j + gr.g)];
  for (int j = 1 - nsam; j <= gr.head; ++j) work.total[idx(j - gr.g1)] += fcsr * csr(j);
  return 0;
}

/// The test output of one evaluation: log lines and the files, in order. 0 or a file status.
int test_output(const Grid& gr, double beta, std::span<const double> xp, std::span<const double> fi,
                int npart) {
  const double d = gr.delta;
  run::logpri((run::ListOut() << "ctmin=" << gr.nf1 * d).str());
  run::logpri((run::ListOut() << "ctmax=" << gr.nf2 * d).str());
  run::logpri((run::ListOut() << "ctrms=" << 0.0).str());
  run::logpri((run::ListOut() << "ctsig=" << forces.SIGLON / beta << gr.nsam).str());
  run::logpri("");
  const auto first = [](const std::array<double, nsamax>& a, int n) {
    return std::span<const double>(a).first(idx(n));
  };
  int status = write_series("fc1_curr.dat", gr.nf1 * d, gr.nf2 * d, first(work.CURARR, gr.nsam));
  if (status == 0)
    status = write_series("fc1_csr_w_sub.dat", gr.g1 * d, gr.g2 * d,
                          first(work.total, gr.g2 - gr.g1 + 1));
  if (status == 0 && forces.LWAKE)
    status = write_series("fc1_w_sub.dat", -gr.g * d, (gr.nsam - 1) * d,
                          first(work.fwake, gr.g + gr.nsam));
  if (status == 0)
    status = write_series("fc1_csr_w_curr.dat", gr.nf1 * d, gr.nf2 * d, first(work.W, gr.nsam));
  if (status == 0) status = write_particles(xp, fi, npart);
  return status;
}

}  // namespace

void design_position(double x, double y, int region, double& s, double& tx, double& ty) {
  const auto& lat = beamline::latcom;
  const int nfb = lat.NFB;
  if (nfb < 1) {
    s = 0.0;
    tx = 1.0;
    ty = 0.0;
    return;
  }
  const auto fb = [&](int k) -> const beamline::fbrow& { return lat.FB[beamline::boundary(k)]; };
  // Walk from the particle's region to the boundaries just behind and just ahead of it.
  int k = std::max(1, std::min(region, nfb));
  int behind = 0;
  int ahead = 0;
  int klast = k;
  double d = 0.0;
  while (k >= 1 && k <= nfb && (behind == 0 || ahead == 0)) {
    const auto& b = fb(k);
    d = (b[beamline::fb_x] - x) * b[beamline::fb_tx] + (b[beamline::fb_y] - y) * b[beamline::fb_ty];
    klast = k;
    if (d <= 0.0) {
      behind = k++;
    } else {
      ahead = k--;
    }
  }
  const auto& b = fb(klast);
  if (behind == 0 || ahead == 0) {
    // Before the first boundary or beyond the last: the straight extension of its tangent.
    s = b[beamline::fb_s] - d;
    tx = b[beamline::fb_tx];
    ty = b[beamline::fb_ty];
    return;
  }
  const double r = fb(ahead)[beamline::fb_r];
  if (r == 0.0) {
    s = b[beamline::fb_s] - d;
    tx = fb(behind)[beamline::fb_tx];
    ty = fb(behind)[beamline::fb_ty];
    return;
  }
  // On the arc through boundary klast: the angle from the particle's point to the boundary,
  // with the quadrant taken from the bending direction so that arcs beyond 90 degrees work.
  const double e =
      (b[beamline::fb_x] - x) * b[beamline::fb_ty] - (b[beamline::fb_y] - y) * b[beamline::fb_tx];
  const double sr = r > 0.0 ? 1.0 : -1.0;
  const double phi = std::atan2(sr * d, sr * (e + r));
  s = b[beamline::fb_s] - r * phi;
  const double c = std::cos(phi);
  const double sn = std::sin(phi);
  tx = b[beamline::fb_tx] * c - b[beamline::fb_ty] * sn;
  ty = b[beamline::fb_ty] * c + b[beamline::fb_tx] * sn;
}

void rsort2(int n, std::span<double> keys, std::span<double> comp) {
  // 1-based views of the two arrays.
  const auto a = [&](int i) -> double& { return keys[idx(i - 1)]; };
  const auto b = [&](int i) -> double& { return comp[idx(i - 1)]; };
  const auto swap = [&](int i, int j) {
    std::swap(a(i), a(j));
    std::swap(b(i), b(j));
  };
  std::array<int, nstack + 1> stack{};
  int jstack = 0;
  int l = 1;
  int ir = n;
  for (;;) {
    if (ir - l + 1 < 7) {
      // Straight insertion.
      for (int j = l + 1; j <= ir; ++j) {
        const double ka = a(j);
        const double kb = b(j);
        int i = j - 1;
        for (; i >= l; --i) {
          if (a(i) <= ka) break;
          a(i + 1) = a(i);
          b(i + 1) = b(i);
        }
        a(i + 1) = ka;
        b(i + 1) = kb;
      }
      if (jstack == 0) return;
      ir = stack[idx(jstack)];
      l = stack[idx(jstack - 1)];
      jstack -= 2;
    } else {
      // Median of the first, middle and last as the partitioning key, placed at l + 1.
      const int k = (l + ir) / 2;
      swap(k, l + 1);
      if (a(l) > a(ir)) swap(l, ir);
      if (a(l + 1) > a(ir)) swap(l + 1, ir);
      if (a(l) > a(l + 1)) swap(l, l + 1);
      int i = l + 1;
      int j = ir;
      const double ka = a(l + 1);
      const double kb = b(l + 1);
      for (;;) {
        do ++i;
        while (a(i) < ka);
        do --j;
        while (a(j) > ka);
        if (j < i) break;
        swap(i, j);
      }
      a(l + 1) = a(j);
      a(j) = ka;
      b(l + 1) = b(j);
      b(j) = kb;
      jstack += 2;
      if (jstack > nstack) run::run_ends("NSTACK too small in sort2");
      // The larger part waits on the stack; the smaller one is sorted next.
      if (ir - i + 1 >= j - l) {
        stack[idx(jstack)] = ir;
        stack[idx(jstack - 1)] = i;
        ir = j - 1;
      } else {
        stack[idx(jstack)] = j - 1;
        stack[idx(jstack - 1)] = l;
        l = i;
      }
    }
  }
}

void fc1fl2(std::span<const double> s, std::span<const double> x, int m, int k, double w,
            double& result) {
  const auto taper = [](double e) { return e <= 2.0 ? e - 0.25 * e * e : 1.0; };
  const double e1 = 0.5 * (k - 1) / w;
  const double e2 = 0.5 * (m - k) / w;
  const double h = w * std::min(taper(e1), taper(e2));
  if (h <= 1.0) {
    result = x[idx(k - 1)];
    return;
  }
  // Blend of the means over 2l + 1 and 2l + 3 neighbours, continuous in h; the taper keeps
  // every index within 0..m.
  const int l = static_cast<int>(h);
  const auto sum = [&](int i) { return s[idx(i)]; };
  result = (l + 1 - h) * (sum(k + l) - sum(k - l - 1)) / (2 * l + 1);
  if (h > l) result += (h - l) * (sum(k + l + 1) - sum(k - l - 2)) / (2 * l + 3);
}

void fc1flt(std::span<double> fi, int n, const std::array<double, 5>& par) {
  if (std::round(par[0]) == 0.0 || !(std::round(par[1]) > 1.0)) return;
  // The charged slots in particle order; the filter needs them all of one charge.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const double q = fi[3 * idx(i) + 1];
    if (q == 0.0) continue;
    filter.pos[idx(m)] = fi[3 * idx(i) + 2];
    filter.chg[idx(m)] = q;
    ++m;
  }
  if (m == 0) return;
  for (int k = 1; k < m; ++k)
    if (filter.chg[idx(k)] != filter.chg[0]) return;

  const auto pos = std::span<double>(filter.pos).first(idx(m));
  rsort2(m, pos, std::span<double>(filter.chg).first(idx(m)));
  for (int k = 0; k < n; ++k) {
    fi[3 * idx(k) + 1] = k < m ? filter.chg[idx(k)] : 0.0;
    fi[3 * idx(k) + 2] = k < m ? pos[idx(k)] : pos[0];
  }
  filter.sum[0] = 0.0;
  for (int k = 1; k <= m; ++k) filter.sum[idx(k)] = filter.sum[idx(k - 1)] + pos[idx(k - 1)];
  const auto sums = std::span<const double>(filter.sum).first(idx(m + 1));
  for (int k = 1; k <= m; ++k) {
    double narrow = 0.0;
    double wide = 0.0;
    fc1fl2(sums, pos, m, k, 0.4 * par[1], narrow);
    fc1fl2(sums, pos, m, k, 0.75 * par[1], wide);
    fi[3 * idx(k - 1) + 2] = (2.0 / 3.0) * narrow + (1.0 / 3.0) * wide;
  }
}

int force1(std::span<const double> xp, std::span<const int> ip, std::span<double> fi) {
  const auto& p = beamline::prtcls;
  const auto& lat = beamline::latcom;
  const auto& f = forces;
  const int npart = p.NPART;
  const std::size_t nfi = 3 * idx(std::max(npart, 0));
  const auto fail = [&](const char* line, int status) {
    if (line != nullptr) run::logpri(line);
    // No lags or charges may be left for the step to take as forces.
    std::fill_n(fi.begin(), nfi, 0.0);
    run::logpri("error in force1");
    return status;
  };

  // 1. The design orbit at the reference particle.
  const double x1 = xp[beamline::ix_x];
  const double y1 = xp[beamline::ix_y];
  double s = 0.0, tx = 1.0, ty = 0.0;
  design_position(x1, y1, ip[beamline::ip_region], s, tx, ty);

  // 2. Lags along the tangent, the charges, and a copy of the lags for the filter.
  const double gamma = std::sqrt(p.P0 * p.P0 + 1.0);
  const double beta = p.P0 / gamma;
  const double sigp = inv_sqrt2 * f.SIGLON / beta;
  const double delta = 0.2 * sigp;
  double ctmin = 0.0;
  double ctmax = 0.0;
  for (int i = 0; i < npart; ++i) {
    const auto x = xp.subspan(NXP * idx(i), NXP);
    const double u = -((x[beamline::ix_x] - x1) * tx + (x[beamline::ix_y] - y1) * ty) / beta;
    fi[3 * idx(i)] = u;
    fi[3 * idx(i) + 1] = p.LCHARGE[idx(i)] ? x[beamline::ix_q] : 0.0;
    fi[3 * idx(i) + 2] = u;
    ctmin = std::min(ctmin, u);
    ctmax = std::max(ctmax, u);
  }

  // 3. Noise filter.
  fc1flt(fi, npart, f.PAR);

  // 4. Sample grid, reaching 5 sigma' beyond the extreme lags.
  const double nf1r = std::round((ctmin - 5.0 * sigp) / delta);
  const double nf2r = std::round((ctmax + 5.0 * sigp) / delta);
  if (!(nf2r - nf1r + 1.0 <= nsamax)) return fail("nsam.gt.nsamax", 1);
  Grid gr{};
  gr.nf1 = static_cast<int>(nf1r);
  gr.nf2 = static_cast<int>(nf2r);
  gr.nsam = gr.nf2 - gr.nf1 + 1;
  gr.delta = delta;
  const int nsam = gr.nsam;

  // 5. Line current: every charged slot as a Gaussian of rms sigma'.
  auto& cur = work.CURARR;
  std::fill_n(cur.begin(), nsam, 0.0);
  const double amp = clight / (sqrt2pi * sigp);
  // exp(-t^2/2) along samples spaced h in t by its ratio recurrence: from one sample to the
  // next the value is multiplied by r, and r by exp(-h^2); two exponentials per particle
  // instead of one per sample. Each chain is a run of dependent products, so the chains of
  // `lanes` particles are stepped side by side and their samples then added to the current
  // particle by particle, in the order of a one-at-a-time deposit.
  const double h = delta / sigp;
  const double rr = std::exp(-h * h);
  constexpr int lanes = 4;
  constexpr int width = 2 * halfwidth + 1;
  struct Chain {
    double a, g, r;
    int n1, n2;
  };
  std::array<Chain, lanes> chain{};
  std::array<std::array<double, width>, lanes> sample{};
  int next = 0;
  while (next < npart) {
    int used = 0;
    for (; next < npart && used < lanes; ++next) {
      const double q = fi[3 * idx(next) + 1];
      if (q == 0.0) continue;
      const double pf = (fi[3 * idx(next) + 2] - gr.nf1 * delta) / delta + 1.0;
      Chain& c = chain[idx(used++)];
      c.a = q * amp;
      c.n1 = std::max(1, nint(pf - halfwidth));
      c.n2 = std::min(nsam, nint(pf + halfwidth));
      const double t1 = (pf - c.n1) * h;
      c.g = std::exp(-0.5 * t1 * t1);
      c.r = std::exp(h * t1 - 0.5 * h * h);
    }
    int steps = 0;
    for (int l = 0; l < used; ++l)
      steps = std::max(steps, chain[idx(l)].n2 - chain[idx(l)].n1 + 1);
    for (int k = 0; k < steps; ++k) {
      for (int l = 0; l < lanes; ++l) {
        Chain& c = chain[idx(l)];
        sample[idx(l)][idx(k)] = c.a * c.g;
        c.g *= c.r;
        c.r *= rr;
      }
    }
    for (int l = 0; l < used; ++l) {
      const Chain& c = chain[idx(l)];
      double* out = cur.data() + (c.n1 - 1);
      for (int k = 0; k <= c.n2 - c.n1; ++k) out[k] += sample[idx(l)][idx(k)];
    }
  }

  // 6. CSR wake for lag differences 1 - nsam .. head. In free space a source reaches an observer
  // only from behind, and the wake ends 5 sigma' (the Gaussian's reach) ahead. Between plates
  // the images bring in sources ahead of the observer up to about their heights: the wake then
  // covers every lag difference of the grid, tail to head.
  gr.head = has_images(f.SHIELD, f.SHIMAX) ? nsam - 1 : halfwidth;
  const int nwake = nsam + gr.head;
  if (nwake > nsamax) return fail("nf2-nf1+1.gt.nsamax", 1);
  auto& w = work.wakarr;
  w[we_sigma] = sigp * beta;
  w[we_gamma] = gamma;
  w[we_s] = s;
  w[we_xfirst] = (1 - nsam) * delta * beta;
  w[we_xlast] = gr.head * delta * beta;
  w[we_grid] = 0.0;
  w[we_spline] = 0.0;
  w[we_hv] = f.SHIELD;
  w[we_range] = f.SHIMAX;
  const auto geo = std::span<const GeoRow>(lat.GEOTAB).first(idx(std::max(lat.NFBB, 0)));
  csr5(geo, lat.NFBB - 1, std::span<double>(w).first(we_head + idx(nwake)), nwake);

  // 7. Total wake.
  if (total_wake(gr, sigp) != 0) return fail(nullptr, 1);

  // 8. Force samples: the current convolved with the total wake.
  run::convo1(std::span<const double>(cur).first(idx(nsam)), gr.nf1, gr.nf2,
              std::span<const double>(work.total).first(idx(gr.g2 - gr.g1 + 1)), gr.g1, gr.g2,
              std::span<double>(work.W).first(idx(nsam)), gr.nf1, gr.nf2, 1,
              delta / clight * ev_to_mec);

  // 9. Back to the particles, linearly between the samples (0 outside the grid).
  const auto wat = [&](int k) { return k >= 1 && k <= nsam ? work.W[idx(k - 1)] : 0.0; };
  bool finite = true;
  for (int i = 0; i < npart; ++i) {
    double force = 0.0;
    if (p.LFORCE[idx(i)]) {
      const double x = fi[3 * idx(i)] / delta - gr.nf1 + 1.0;
      const int k = static_cast<int>(x);
      force = wat(k) + (wat(k + 1) - wat(k)) * (x - k);
    }
    finite = finite && std::isfinite(force);
    fi[3 * idx(i)] = force;
    fi[3 * idx(i) + 1] = 0.0;
    fi[3 * idx(i) + 2] = 0.0;
  }
  // A force that is not finite fails the evaluation: the step goes on without it instead of
  // the tracking ending on the coordinates it would give.
  if (!finite) return fail("error in force1: force not finite", 1);

  // 10. Test output.
  if (f.LTEST) {
    if (const int status = test_output(gr, beta, xp, fi, npart); status != 0)
      return fail(nullptr, status);
  }
  return 0;
}

}  // namespace qv::forces
