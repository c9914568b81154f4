#include "beamline/iterate.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "beamline/collective.hpp"
#include "beamline/track.hpp"
#include "beamline/tracker.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"

namespace qv::beamline {

forcs2_t forcs2;

namespace {

// Working arrays of the iterative step: the previous and the current iterate of the bunch with
// their region pairs, and the start-of-step forces of the two stages. Static, so that a step
// allocates nothing.
struct IterateWork {
  std::array<double, NXP * MAXPRT> XP1{};
  std::array<double, NXP * MAXPRT> XP2{};
  std::array<int, NIP * MAXPRT> IP1{};
  std::array<int, NIP * MAXPRT> IP2{};
  std::array<double, NFI * MAXPRT> FI1{};
  std::array<double, NFI * MAXPRT> FK1{};
};
IterateWork work;

constexpr std::string_view label_final = "                   step_error/step_time=";
constexpr std::string_view label_precondition = "               *** step_error/step_time=";

/// The force of the given type on the n particles (xp, ip) at ct into f. A failed evaluation
/// leaves the set zero: a step never tracks with stale or half-written forces.
void evaluate(int type, int n, std::span<double> xp, std::span<int> ip, double ct,
              std::span<double> f) {
  const std::size_t nf = NFI * static_cast<std::size_t>(n);
  const int status = force_entry(type, xp, ip, ct, f);
  if (status != 0) std::fill_n(f.begin(), nf, 0.0);
}

/// Copies the bunch (n particles) into an iterate.
void copy_bunch(int n, std::span<const double> xp, std::span<const int> ip, std::span<double> xi,
                std::span<int> ii) {
  const auto m = static_cast<std::size_t>(n);
  std::copy_n(xp.begin(), NXP * m, xi.begin());
  std::copy_n(ip.begin(), NIP * m, ii.begin());
}

/// Step error of the current iterate against the previous one, logged per step length.
double step_error(int n, std::span<const double> xa, std::span<const double> xb, double dct,
                  std::string_view label) {
  double e1 = 0.0;
  double e2 = 0.0;
  error1(n, xa, xb, prtcls.LCHARGE, e1, e2);
  const double err = e1 + tr3com.ERRWMO * e2;
  // An overflowing error (weights or spreads at the ends of the number range) would stop the
  // iteration at random and enter the integrated error: the run ends.
  if (!std::isfinite(err / dct)) run::run_ends("error in itrack: step error not finite");
  run::logpri((run::ListOut() << label << err / dct).str());
  return err;
}

/// Where the accepted iterate of a stage is: one of the two iterate buffers.
struct Iterate {
  std::span<double> xp;
  std::span<int> ip;
};

/// One predictor-corrector stage with the force of one type. The force goes linearly from fs
/// (at ct0) to fe (at ct1); fe holds the predictor's end force on entry and the stage's end
/// force on return. With reevaluate_last the end force is evaluated from every corrector
/// iterate, the accepted one included; otherwise only before the next corrector pass. acc is
/// set to the accepted iterate. Returns the last step error.
double stage(int type, int n, std::span<const double> xp, std::span<const int> ip, double ct0,
             double ct1, std::span<const double> fs, std::span<double> fe, bool reevaluate_last,
             std::string_view label, Iterate& acc) {
  const double dct = ct1 - ct0;
  // The two iterate buffers change roles from pass to pass instead of being copied.
  Iterate prev{work.XP1, work.IP1};
  Iterate cur{work.XP2, work.IP2};
  // Predictor: the bunch tracked with the force going from the start force to fe. Each pass
  // tracks the bunch into an iterate buffer, which need not be copied there first.
  trck3d(n, xp, ip, prev.xp, prev.ip, ct0, ct1, ct0, ct1, fs, fe, true);
  evaluate(type, n, prev.xp, prev.ip, ct1, fe);
  double err = 0.0;
  for (int i = 0;;) {
    trck3d(n, xp, ip, cur.xp, cur.ip, ct0, ct1, ct0, ct1, fs, fe, true);
    if (reevaluate_last) evaluate(type, n, cur.xp, cur.ip, ct1, fe);
    err = step_error(n, prev.xp, cur.xp, dct, label);
    ++i;
    if (err / dct <= tr3com.ERRPCT || i >= tr3com.MAXIT) break;
    if (!reevaluate_last) evaluate(type, n, cur.xp, cur.ip, ct1, fe);
    std::swap(prev, cur);
  }
  acc = cur;
  return err;
}

}  // namespace

void forget_forces() {
  forcs2.CTF = CT_NEVER;
  forcs2.CTK = CT_NEVER;
  forcs2.FRCF.fill(0.0);
  forcs2.FRCK.fill(0.0);
}

int precondition_type(int type) {
  switch (type) {
    case 2:
      return 4;
    case 3:
      return 5;
    case 4:
    case 5:
      return 1;
    default:
      return type;
  }
}

void error1(int n, std::span<const double> xa, std::span<const double> xb,
            std::span<const bool> lcharge, double& e1, double& e2) {
  e1 = 0.0;
  e2 = 0.0;
  if (n <= 0) return;
  const double c = std::cos(xb[ix_phi]);
  const double s = std::sin(xb[ix_phi]);
  const double x1 = xb[ix_x];
  const double y1 = xb[ix_y];
  double count = 0.0;
  double sdl2 = 0.0, sdt2 = 0.0, sdp2 = 0.0;
  double sl = 0.0, sl2 = 0.0, sp = 0.0, sp2 = 0.0;
  // The spreads are summed about the first charged particle's values: the same standard
  // deviations, but without the cancellation of <u^2> - <u>^2 for values far from 0. About 0, the
  // momentum spread of a bunch of nearly equal momenta (1e-8 of them) drowned in the rounding of
  // <p^2> and came out as 0 or some 1e-8 p by the last bits of the momenta, and the number of
  // corrector passes with it.
  double l0 = 0.0, p0 = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    if (!lcharge[i]) continue;
    const double* a = xa.data() + NXP * i;
    const double* b = xb.data() + NXP * i;
    const double dx = b[ix_x] - a[ix_x];
    const double dy = b[ix_y] - a[ix_y];
    const double dl = c * dx + s * dy;
    const double dt = c * dy - s * dx;
    const double dp = b[ix_p] - a[ix_p];
    const double l = (b[ix_x] - x1) * c + (b[ix_y] - y1) * s;
    if (count == 0.0) {
      l0 = l;
      p0 = b[ix_p];
    }
    count += 1.0;
    sdl2 += dl * dl;
    sdt2 += dt * dt;
    sdp2 += dp * dp;
    sl += l - l0;
    sl2 += (l - l0) * (l - l0);
    sp += b[ix_p] - p0;
    sp2 += (b[ix_p] - p0) * (b[ix_p] - p0);
  }
  if (count == 0.0) return;
  const auto spread = [count](double sum, double sum2) {
    const double v = sum2 / count - (sum / count) * (sum / count);
    return v > 0.0 ? std::sqrt(v) : 0.0;
  };
  const double sigl = spread(sl, sl2);
  const double sigp = spread(sp, sp2);
  if (!(sigl > 0.0 && sigp > 0.0)) return;
  e1 = std::sqrt(sdl2 / count + sdt2 / count) / sigl;
  e2 = std::sqrt(sdp2 / count) / sigp;
}

void itrack(int n, std::span<double> xp, std::span<int> ip, double ct0, double ct1, double& ctf,
            std::span<double> frcf, double& ctk, std::span<double> frck, double& err) {
  err = 0.0;
  const int type = force_type();
  const std::size_t nf = NFI * static_cast<std::size_t>(std::max(n, 0));
  auto& w = work;
  if (type == 0) {
    trck3d(n, xp, ip, ct0, ct1, ct0, ct1, {}, {}, false);
    return;
  }
  const int q = precondition_type(type);
  const bool run_p = tr3com.LPRECO || q == type;
  Iterate acc{w.XP2, w.IP2};
  if (run_p) {
    if (ctf != ct0) {
      evaluate(q, n, xp, ip, ct0, frcf);
      ctf = ct0;
    }
    if (ct0 < ct1) {
      std::copy_n(frcf.begin(), nf, w.FI1.begin());
      std::fill_n(frcf.begin(), nf, 0.0);
      err = stage(q, n, xp, ip, ct0, ct1, w.FI1, frcf, true,
                  q == type ? label_final : label_precondition, acc);
    }
  }
  if (q == type) {
    ctk = ct1;
    std::copy_n(frcf.begin(), nf, frck.begin());
  } else {
    if (ctk != ct0) {
      evaluate(type, n, xp, ip, ct0, frck);
      ctk = ct0;
    }
    if (!(ct0 < ct1)) return;
    std::copy_n(frck.begin(), nf, w.FK1.begin());
    if (tr3com.LPRECO)
      std::copy_n(frcf.begin(), nf, frck.begin());
    else
      std::fill_n(frck.begin(), nf, 0.0);
    err = stage(type, n, xp, ip, ct0, ct1, w.FK1, frck, false, label_final, acc);
    ctk = ct1;
  }
  if (ct0 < ct1) {
    copy_bunch(n, acc.xp, acc.ip, xp, ip);
    // The pre-conditioning set carries the new time only when it was computed for it.
    if (run_p) ctf = ct1;
  }
}

void ttrack(double target, double& err) {
  auto& p = prtcls;
  itrack(p.NPART, xp_flat(p), ip_flat(p), p.CTPTCL, target, forcs2.CTF, forcs2.FRCF, forcs2.CTK,
         forcs2.FRCK, err);
  p.CTPTCL = target;
}

}  // namespace qv::beamline
