// The retarded integration of the free-space field of one sub-bunch: the closed-form near-field
// terms, the transverse-size correction, and the integral of the field integrand along the
// source path over the observer's source interval, on a mesh built for this observer and
// integrated by Boole's rule on every interval.
//
// The mesh steps are limited by the distance from the observer (R^2 / (2 (s - s0)) ahead of the
// nearest point s0, R behind it) and by a change of the retarded time offset of at most 1.1
// sigmat; a magnet edge is a mesh point, the integral taken on both sides of it. No step is
// capped by a length of the path elsewhere: a field call's cost follows its window and its
// sub-bunch.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"
#include "run/freefmt.hpp"

namespace qv::fieldlib {

namespace {

/// Boole's rule on one interval and its error estimate, per quarter of the interval length.
constexpr std::array<double, 5> COEF = {7.0 / 90.0, 32.0 / 90.0, 12.0 / 90.0, 32.0 / 90.0,
                                        7.0 / 90.0};
constexpr std::array<double, 5> COEFE = {1.0 / 180.0, -4.0 / 180.0, 6.0 / 180.0, -4.0 / 180.0,
                                         1.0 / 180.0};

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

/// Ends the run with the mesh's capacity line and the numbers behind it.
[[noreturn]] void mesh_full(const char* what, const char* names, int n) {
  run::ListOut line;
  line << names << n << maxpnt;
  fld_fatal(what, line.str().substr(1));
}

/// Stores the next (lower) mesh point; integrate_above tells whether the interval between it and
/// the point before is integrated.
void store_point(double s, bool integrate_above) {
  auto& F = fsidat;
  if (F.ipnt >= maxpnt) mesh_full("ipnt.gt.maxpnt", "ipnt,maxpnt=", F.ipnt + 1);
  if (F.ipnt > 0) F.LMESH[idx(F.ipnt - 1)] = integrate_above;
  F.SMESH[idx(F.ipnt)] = s;
  F.LMESH[idx(F.ipnt)] = false;
  ++F.ipnt;
}

/// The last wihelp evaluation, reused when the same arc length comes again.
struct WiCache {
  double s = 0.0;
  WiHelp v{};
  bool valid = false;
};
WiCache wicache;

WiHelp wihelp_at(double s, double t, const Vec3& robs) {
  if (!wicache.valid || wicache.s != s) wicache = {s, wihelp(s, t, robs), true};
  return wicache.v;
}

/// What the meshing of one observer carries from range to range.
struct MeshWalk {
  double t;                    ///< observation time [s]
  Vec3 robs;                   ///< observer position [m]
  double s0;                   ///< nearest point [m]
  double dfloor;               ///< least distance the distance rule counts with [m]
  std::array<bool, 2> cut_on;  ///< the mesh has reached the cut -cut (0) or +cut (1)
};

/// The rounding of the time offset tau at the point of the wihelp values h: tau is the small
/// difference of the observation time, the time of passage and the light time R/c, so far
/// back along the path (2 gamma^2 times an observer's lead) it is known only to a few units in
/// the last place of those times [s].
double tau_rounding(const WiHelp& h, double t) {
  return 4.0 * std::numeric_limits<double>::epsilon() *
         (std::abs(t) + std::abs(t - h.tau) + h.R / CLIGHT);
}

/// A step from s (offset tau) down to sn that crosses a cut of the truncated profile ends on the
/// cut instead: there the profile's second derivative jumps, and Boole's rule across the jump
/// would lose its order (percents of the field of a short bunch seen from afar). tau grows as s
/// falls, so each cut is met once: a cut the mesh has reached is not searched again, and the
/// search asks only for what the rounding of tau allows there. The result lies strictly between
/// sn and s, or is sn.
double to_cut(double s, double tau, double sn, MeshWalk& m) {
  if (fbdata.xnsigt <= 0.0) return sn;
  const double cut = fbdata.xnsigt * fbdata.sigmat;
  const WiHelp hn = wihelp_at(sn, m.t, m.robs);
  for (std::size_t k = 0; k < 2; ++k) {
    const double c = k == 0 ? -cut : cut;
    if (m.cut_on[k] || !(tau < c && c < hn.tau)) continue;
    m.cut_on[k] = true;
    const double tol = std::max(1e-6 * fbdata.sigmat, tau_rounding(hn, m.t));
    // Within the rounding of either end the cut is reached there already.
    if (c - tau <= tol) return sn;
    if (hn.tau - c <= tol) return sn;
    // Bisection with secant steps, until tau is within tol of the cut or the bracket holds no
    // further point.
    double hi = s;   // tau < c
    double lo = sn;  // tau > c
    double thi = tau;
    double tlo = hn.tau;
    double x = sn;
    for (int it = 0; it < 100; ++it) {
      x = hi + (lo - hi) * (c - thi) / (tlo - thi);
      if (!(x < hi && x > lo)) x = 0.5 * (hi + lo);
      if (!(x < hi && x > lo)) break;
      const double tx = wihelp_at(x, m.t, m.robs).tau;
      if (std::abs(tx - c) < tol) break;
      if (tx < c) {
        hi = x;
        thi = tx;
      } else {
        lo = x;
        tlo = tx;
      }
    }
    return x < s && x > sn ? x : sn;
  }
  return sn;
}

/// Five-point Gauss-Legendre nodes on [-1, 1] and their weights.
constexpr std::array<double, 5> GAUSS_X = {-0.9061798459386640, -0.5384693101056831, 0.0,
                                           0.5384693101056831, 0.9061798459386640};
constexpr std::array<double, 5> GAUSS_W = {0.2369268850561891, 0.4786286704993665,
                                           0.5688888888888889, 0.4786286704993665,
                                           0.2369268850561891};

/// The mesh of the last observer is integrated with Gauss-Legendre's rule on each step instead
/// of Boole's: its window holds a magnet edge.
bool gauss_steps = false;

/// The highest magnet edge of the path in [lo, hi], -infinity when there is none.
double edge_in(double lo, double hi) {
  const auto e = pthedges();
  const auto it = std::upper_bound(e.begin(), e.end(), hi);
  return it != e.begin() && *(it - 1) >= lo ? *(it - 1) : -std::numeric_limits<double>::infinity();
}

/// Meshes the range [lo_end, hi_end] from its upper end down; the mesh's last point so far is
/// the range's upper end, already stored.
void mesh_range(double lo_end, double hi_end, MeshWalk& m) {
  const double t = m.t;
  const Vec3& robs = m.robs;
  const double s0 = m.s0;
  const double dfloor = m.dfloor;
  const double shigh = acclim.Shigh;
  const double sig = fbdata.sigmat;
  double s = hi_end;
  while (s > lo_end) {
    const WiHelp h = wihelp_at(s, t, robs);
    double lo = lo_end;
    const double r = std::max(h.R, dfloor);
    if (s > s0) {
      lo = std::max(lo, s - r * r / (2.0 * (s - s0)));
      // Beyond "Shigh" the nearest point was not searched for: the observer's nearest point may
      // lie above s (s0 is then "Shigh", the search's end), and a step down moves away from it,
      // where the rule behind the nearest point holds. Windows reach there only for sub-bunches
      // of 0.2 m and more: the charge xnsigt sigma ahead of the centre, the last one to emit,
      // does so before the centre has gone that far.
      if (s > shigh) lo = std::max(lo, s - r);
    } else if (s < s0) {
      lo = std::max(lo, s - r);
    }
    double sn = std::max(lo, s + sig / h.dtau);
    for (WiHelp hn = wihelp_at(sn, t, robs); hn.tau - h.tau > 1.1 * sig;
         hn = wihelp_at(sn, t, robs)) {
      const double shorter = s + (sn - s) * sig / (hn.tau - h.tau);
      if (!(shorter > sn)) break;
      sn = shorter;
    }
    if (!(sn < s)) sn = lo;  // no step left within rounding: the rules' lower limit
    // Every step advances: when even the rules' lower limit is lost in the rounding of s, the
    // step is the least one the distance floor and the rounding allow.
    if (!(sn < s))
      sn = std::max(
          lo_end, s - std::max(dfloor, 4.0 * std::numeric_limits<double>::epsilon() * std::abs(s)));
    sn = to_cut(s, h.tau, sn, m);

    // A magnet edge between s and sn: the step ends on the edge, from the side above, and the
    // next one starts on it from the side below: the two points one unit in the last place
    // either side of the path's own change point, each on its own stretch of the path, the
    // rounding gap between them left out.
    const double edge = edge_in(sn, s);
    if (edge >= sn) {
      const double above = std::nextafter(edge, std::numeric_limits<double>::infinity());
      const double below =
          std::max(lo_end, std::nextafter(edge, -std::numeric_limits<double>::infinity()));
      if (above < s) store_point(above, true);
      if (below < s) {
        store_point(below, false);
        s = below;
        continue;
      }
    }
    store_point(sn, true);
    s = sn;
  }
}

}  // namespace

WiHelp wihelp(double s, double t, const Vec3& robs) {
  pthpnt p{};
  double beta = 0.0;
  pthget(s, 15, p, beta);
  const Vec3 d = {robs[0] - p.r[0], robs[1] - p.r[1], robs[2] - p.r[2]};
  WiHelp h{};
  h.R = std::sqrt(dot(d, d) + 1e-300);
  h.kappa2 = dot(p.k, p.k);
  h.tau = t - p.t - h.R / CLIGHT;
  h.dtau = (dot(d, p.e) / h.R - 1.0 / beta) / CLIGHT;
  RetTime rt{};
  if (ahead_of_straight(s, pthref(s, 15), t, robs, d, rt)) {
    h.tau = rt.tau;
    h.dtau = rt.dtau;
  }
  return h;
}

void wint0(double t, const Vec3& robs) {
  auto& F = fsidat;
  auto& W = wi0wrk;
  F.ipnt = 0;
  wicache.valid = false;
  gauss_steps = false;
  const double nsig = range_nsigt(fbdata.xnsigt);

  double s0 = 0.0;
  double d = 0.0;
  pthpnt p{};
  double beta = 0.0;
  fsmget(s0, d, p, beta);
  double s1 = 0.0;
  double s2 = 0.0;
  f12get(s1, s2);
  if (s2 <= s1) return;

  int nran = 1;
  W.RANGEA[0] = s1;
  W.RANGEB[0] = s2;
  W.VALRAN[0] = true;
  double dmin = d;

  // The stretches the closed-form terms cover: two tiny ones around the window's ends, and the
  // near range.
  int nexc = 0;
  const ZisValues z = zisget();
  if (z.LINWIN) {
    for (const double x : {z.SWLOW, z.SWHIGH}) {
      W.EXCLDA[idx(nexc)] = x - 1e-14 * std::abs(x);
      W.EXCLDB[idx(nexc)] = x + 1e-14 * std::abs(x);
      ++nexc;
    }
  }
  if (z.LNEAR) {
    W.EXCLDA[idx(nexc)] = z.SNRLO;
    W.EXCLDB[idx(nexc)] = z.SNRHI;
    ++nexc;
    const double half = (z.SNRHI - z.SNRLO) / 2.0;
    dmin = std::sqrt(d * d + half * half);
  }
  for (int j = 0; j < nexc; ++j) {
    const double a = W.EXCLDA[idx(j)];
    const double b = W.EXCLDB[idx(j)];
    const int n = nran;
    for (int i = 0; i < n; ++i) {
      if (!W.VALRAN[idx(i)]) continue;
      double& ra = W.RANGEA[idx(i)];
      double& rb = W.RANGEB[idx(i)];
      if (b <= ra || rb <= a) continue;
      if (a <= ra && rb <= b) {
        W.VALRAN[idx(i)] = false;
      } else if (a <= ra) {
        ra = b;
      } else if (rb <= b) {
        rb = a;
      } else {
        W.RANGEA[idx(nran)] = b;
        W.RANGEB[idx(nran)] = rb;
        W.VALRAN[idx(nran)] = true;
        ++nran;
        rb = a;
      }
    }
  }
  int nr = 0;
  for (int i = 0; i < nran; ++i) {
    if (!W.VALRAN[idx(i)]) continue;
    W.RANGEA[idx(nr)] = W.RANGEA[idx(i)];
    W.RANGEB[idx(nr)] = W.RANGEB[idx(i)];
    W.VALRAN[idx(nr)] = true;
    ++nr;
  }
  if (nr == 0) return;
  sort2(std::span<double>(W.RANGEA).first(idx(nr)), std::span<double>(W.RANGEB).first(idx(nr)));

  // The points foreseen, from the bunch length and the span over the distance; an observer on
  // the path counts with a distance of 1e-12 of the span.
  const double span = W.RANGEB[idx(nr - 1)] - W.RANGEA[0];
  const double dfloor = 1e-12 * span;
  dmin = std::max(dmin, dfloor);
  const int ipp = static_cast<int>(2.0 * nsig) + 2 * nr +
                  2 * static_cast<int>(std::log2(span / dmin + 1.0)) + 23;
  if (ipp >= maxpnt) mesh_full("ipp.ge.maxpnt", "ipp,maxpnt=", ipp);

  // A window that holds a magnet edge: the integrand jumps at the edge, and its large terms,
  // about R/sigma_s times the field, cancel only over the whole window. Boole's rule on steps of
  // sigmat in tau keeps the field to 1e-7 of those terms only where its errors cancel from step
  // to step along a smooth mesh, which the edge interrupts; and finer steps only near the edge
  // do not help, the change of step leaves an error as large. There each step takes the
  // five-point Gauss-Legendre rule instead, whose error falls as the tenth power of the step
  // (the same accuracy as Boole's on steps four times finer, at a third of the evaluations).
  gauss_steps = edge_in(W.RANGEA[0], W.RANGEB[idx(nr - 1)]) >
                -std::numeric_limits<double>::infinity();
  MeshWalk walk{t, robs, s0, dfloor, {false, false}};
  for (int i = nr - 1; i >= 0; --i) {
    store_point(W.RANGEB[idx(i)], false);
    mesh_range(W.RANGEA[idx(i)], W.RANGEB[idx(i)], walk);
  }
}

void wint1(fldacc& w) {
  const auto& F = fsidat;
  if (F.ipnt <= 0) return;
  auto& S = fs1dat;
  S.FSUM.fill(0.0);
  S.ESUM.fill(0.0);
  fldacc f{};
  // A run of integrated intervals from lo up to hi: where c B is split, the term left out of the
  // integrand comes back as its difference over the run.
  auto close_run = [&](double lo, double hi) {
    if (!cb_split_at(0.5 * (lo + hi))) return;
    const Vec3 top = cb_boundary(hi);
    const Vec3 bottom = cb_boundary(lo);
    for (std::size_t j = 0; j < 3; ++j) S.FSUM[fw_cb + j] += top[j] - bottom[j];
  };
  int run_lo = -1;
  for (int i = F.ipnt - 1; i >= 1; --i) {
    if (!F.LMESH[idx(i - 1)]) {
      if (run_lo >= 0) close_run(F.SMESH[idx(run_lo)], F.SMESH[idx(i)]);
      run_lo = -1;
      continue;
    }
    if (run_lo < 0) run_lo = i;
    const double a = F.SMESH[idx(i)];
    const double b = F.SMESH[idx(i - 1)];
    const double h = b - a;
    if (gauss_steps) {
      for (std::size_t m = 0; m < 5; ++m) {
        force(a + 0.5 * h * (1.0 + GAUSS_X[m]), f);
        for (std::size_t j = 0; j < NFLDA; ++j) S.FSUM[j] += 0.5 * h * GAUSS_W[m] * f[j];
      }
      continue;
    }
    for (std::size_t m = 0; m < 5; ++m) {
      force(m == 4 ? b : a + static_cast<double>(m) * h / 4.0, f);
      for (std::size_t j = 0; j < NFLDA; ++j) {
        S.FSUM[j] += h * COEF[m] * f[j];
        S.ESUM[j] += h * COEFE[m] * f[j];
      }
    }
  }
  if (run_lo >= 0) close_run(F.SMESH[idx(run_lo)], F.SMESH[0]);
  for (std::size_t j = 0; j < NFLDA; ++j) w[j] += S.FSUM[j];
}

void force(double s, fldacc& v) {
  auto& C = fcache;
  if (fzdata.LFRESET) {
    fzdata.LFRESET = false;
  } else if (s == C.SOLD) {
    v = C.FBOLD;
    return;
  }
  force1s(s, C.FBOLD);
  C.SOLD = s;
  v = C.FBOLD;
}

void freesp(double t, const Vec3& robs, double gamma, const Vec3& er, fldacc& w, bool image) {
  double method = 0.0;
  fcoget("method", method);
  const bool correction = method != 0.0 && !(image && setup.mirror1d);
  fznear.LEXTR = correction || setup.poleex1d;

  const double sig = setup.sigmat;
  const double nsig = range_nsigt(setup.xnsigt);
  f12ini(t, robs, acclim.Slow - acclim.Rintma, acclim.Shigh + CLIGHT * sig * nsig,
         (nsig + 0.1) * sig, 0.0, 0.05 * CLIGHT * sig);
  ziinit(t, robs, gamma, er, sig, setup.xnsigt, acclim.relacc);

  w.fill(0.0);
  fzcorr(w);
  if (correction && !setup.poleex1d) {
    fldacc v{};
    fzsp(v);
    for (std::size_t j = 0; j < NFLDA; ++j) w[j] += v[j];
  }
  wint0(t, robs);
  wint1(w);
  for (double& x : w) x *= FOURPI_EPS0_INV;
}

}  // namespace qv::fieldlib
