// Step control: grid steps, adaptive steps with duty times and the arc limit, the duty window
// query and the rms sizes of the bunch.
#include "beamline/step.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "beamline/particles.hpp"
#include "beamline/track.hpp"
#include "beamline/tracker.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"

namespace qv::beamline {

stpcom_t stpcom;

namespace {

using run::logpri;

/// Estimated crossings of the duty boundary, particle by particle (no_duty: none).
std::array<double, MAXPRT> window_estimates;

constexpr double duty_after = 0.1;     ///< duty time after the tail: ctb + 0.1 * spread
constexpr double duty_before = 0.01;   ///< duty time before the head: cta - 0.01 * spread
constexpr double duty_margin = 1e-10;  ///< extra margin of the duty times of a run's first call [m]
constexpr double ramp_share = 0.25;    ///< share of the look-ahead ramp's last step
/// CSR overtaking length (24 rho^2 sigma)^(1/3), with the exponent as this number.
constexpr double overtake_factor = 24.0;
constexpr double overtake_power = 0.3333333;

/// The step line: the step length and the new time.
std::string step_line(double step, double ct) {
  return " ctstep=" + run::edit_f(step, 8, 5) + " ---> ct=" + run::edit_f(ct, 10, 5);
}

/// The duty window at the bunch time.
struct Window {
  int ia = 0;
  int ib = 0;
  bool found = false;
  double cta = 0.0;
  double ctb = 0.0;
};

Window window() {
  Window w;
  latti2(w.ia, w.found, w.cta, w.ctb, w.ib);
  return w;
}

/// The arc limit of the step in the section of the reference particle: a share of the length
/// over which the coherent radiation of a bunch of rms length rmslon overtakes it on a circle of
/// radius rho; no limit on a straight section or for a bunch of no length.
double arc_limit(double rho, double rmslon) {
  if (rho == 0.0 || rmslon == 0.0) return no_duty;
  return tr3com.FACARC * std::pow(overtake_factor * rho * rho * rmslon, overtake_power);
}

/// Passes of the ramp's sum followed one by one. Beyond them (a rest of more than a million
/// longest steps, where the sum of equal steps could also stop growing in floating point) the
/// run of equal steps is added in one product; the first step then differs from the passes'
/// by less than a millionth of itself.
constexpr int ramp_passes = 1000000;

/// The first step of a ramp of steps from ct towards ctend that starts at h and grows by FACINC
/// up to hmax: shortened so that the ramp lands on ctend instead of overshooting it. The sum
/// is formed pass by pass, step after step, as the ramp itself would add up.
double first_of_ramp(double ct, double ctend, double h, double hmax) {
  const double rest = ctend - ct;
  double sum = h;
  double hk = h;
  int passes = 0;
  do {
    hk = std::min(hk * tr3com.FACINC, hmax);
    sum += hk;
    if (++passes >= ramp_passes && sum < rest) sum += std::ceil((rest - sum) / hk) * hk;
  } while (sum < rest);
  const double r = ramp_share * hk + rest;
  return r < sum ? ct + h * r / sum : ct + h;
}

}  // namespace

void reset_step_control() {
  stpcom.CTOSTP = 0.0;
  stpcom.CTDUTY = no_duty;
  stpcom.IDUTY = 0;
  stpcom.LRESET = false;
  stpcom.IFBDUT.fill(0);
}

int steper(double& ct, bool& lfirst, bool& lcont) {
  const double now = prtcls.CTPTCL;
  if (tr3com.LTGRID)
    stepr1(ct, lfirst, lcont);
  else
    stepr2(ct, lfirst, lcont);
  // A target that the bunch time cannot tell from the present (a step below the resolution of
  // ct) would repeat the same step for ever.
  if (lcont && !(ct > now)) {
    logpri("error in steper: step does not advance ct");
    lcont = false;
    return 1;
  }
  return 0;
}

void stepr1(double& ct, bool& lfirst, bool& lcont) {
  const double now = prtcls.CTPTCL;
  const auto& t = tr3com;
  lcont = false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(t.NTGRID); ++i) {
    if (t.TGRID[i] >= now + t.STPTOL) {
      if (t.TGRID[i] <= trkcom.CTFIN) {
        ct = t.TGRID[i];
        lcont = true;
        logpri(step_line(ct - now, ct) + "   (steps_file)");
      }
      break;
    }
  }
  tr3com.LDUTNW = false;
  lfirst = false;
}

namespace {

/// The next duty time derived from the duty window at the bunch time now, as at the start of
/// a run: before the head of the bunch reaches the nearest duty boundary, or after its tail
/// has passed it.
void derive_duty_time(double now) {
  auto& s = stpcom;
  const Window w = tr3com.LDUTST ? window() : Window{};
  if (!w.found) {
    s.CTDUTY = no_duty;
  } else if (w.ia == w.ib) {
    s.CTDUTY = w.cta - duty_margin - duty_before * (w.ctb - w.cta);
    s.IDUTY = 1;
    if (now >= s.CTDUTY) {
      s.CTDUTY = w.ctb + duty_margin + duty_after * (w.ctb - w.cta);
      s.IDUTY = 2;
    }
  } else {
    s.CTDUTY = w.ctb + duty_after * (w.ctb - now);
    s.IDUTY = 2;
  }
}

}  // namespace

void stepr2(double& ct, bool& lfirst, bool& lcont) {
  auto& s = stpcom;
  auto& t = tr3com;
  const double now = prtcls.CTPTCL;

  // A new run: the first step is CTSFST after the growth below, and the duty window anew.
  if (lfirst) s.CTOSTP = t.CTSFST / t.FACINC;
  if (lfirst || s.LRESET) {
    s.LRESET = false;
    derive_duty_time(now);
  }

  // At a duty time (the steps land on it exactly): the next one.
  t.LDUTNW = now == s.CTDUTY;
  if (t.LDUTNW) {
    logpri((run::ListOut() << "--- duty --------------" << s.IDUTY).str());
    const Window w = window();
    if (!w.found) {
      s.CTDUTY = no_duty;
    } else if (s.IDUTY == 2 && w.ia == w.ib) {
      // The tail has passed; the next duty boundary is still ahead of the whole bunch.
      s.CTDUTY = w.cta - duty_before * (w.ctb - w.cta);
      s.IDUTY = 1;
      if (s.CTDUTY <= now) s.CTDUTY = w.cta;
    } else {
      // Just before the head arrived, or the tail has passed while the head is already beyond
      // the next duty boundary (duty boundaries closer than the bunch is long): the next duty
      // time is after the tail has passed the nearest duty boundary still ahead of it.
      s.CTDUTY = w.ctb + duty_after * (w.ctb - now);
      s.IDUTY = 2;
    }
  }
  // A duty time that is not ahead of the bunch (the bunch reaches the duty boundary now) is
  // not a place to stop: this step ignores it and the next one derives the window anew.
  const bool duty_ahead = s.CTDUTY > now;
  if (!duty_ahead) s.LRESET = true;

  // Bunch sizes and the arc limit in the section of the reference particle.
  rmspar(prtcls.NPART, xp_flat(prtcls), prtcls.LCHARGE, prtcls.RMSLON, prtcls.RMSRAD,
         prtcls.RMSVER);
  const int k = prtcls.IP[0][ip_region];
  const double rho = k >= 1 && k <= latcom.NFB ? latcom.FB[boundary(k)][fb_r] : 0.0;
  const double harc = arc_limit(rho, prtcls.RMSLON);

  const double ctend = duty_ahead ? std::min(s.CTDUTY, trkcom.CTFIN) : trkcom.CTFIN;
  if (!(ctend > now)) {
    ct = now;
    lcont = false;
  } else {
    // A limit that is not a number (a bunch of undefined size) does not limit.
    const double hmax = harc < t.CTSMAX ? harc : t.CTSMAX;
    double h = s.CTOSTP * t.FACINC;
    if (h < t.CTSMIN) h = t.CTSMIN;
    if (h > hmax) h = hmax;
    ct = now + h >= ctend ? ctend : first_of_ramp(now, ctend, h, hmax);
    lcont = true;
  }
  s.CTOSTP = ct - now;
  lfirst = false;
  logpri(step_line(s.CTOSTP, ct));
}

void latti2(int& ia, bool& found, double& cta, double& ctb, int& ib) {
  found = false;
  ia = 0;
  ib = 0;
  const int nfb = latcom.NFB;
  int jlast = 0;
  for (int j = nfb; j >= 1 && jlast == 0; --j)
    if (latcom.LDUTY[boundary(j)]) jlast = j;
  if (jlast == 0) return;

  auto& next = stpcom.IFBDUT;
  next[boundary(jlast)] = jlast;
  for (int m = jlast - 1; m >= 1; --m)
    next[boundary(m)] = latcom.LDUTY[boundary(m)] ? m : next[boundary(m + 1)];

  const auto n = static_cast<std::size_t>(prtcls.NPART);
  int b = n > 0 ? prtcls.IP[0][ip_region] : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int r = prtcls.IP[i][ip_region];
    b = std::max(b, r);
    if (r <= jlast) {
      const int c = next[boundary(r)];
      if (ia == 0 || c < ia) ia = c;
    }
  }
  if (ia == 0) {
    ib = b;
    return;
  }
  ib = std::max(b, ia);

  // The earliest and the latest crossing of boundary ia. A particle on a straight path to it
  // has an estimate of its crossing within arrival_margin; it is tracked to the boundary only
  // when that interval reaches the earliest latest or the latest earliest crossing of all, for
  // only then can it hold the minimum or the maximum. The others are tracked in their order.
  const auto xp = xp_flat(prtcls);
  const auto ip = ip_flat(prtcls);
  auto& est = window_estimates;
  double low_max = 0.0;   // the largest lower end of the particles' crossings
  double high_min = 0.0;  // the smallest upper end
  bool any = false;
  const auto take = [&](double t) {
    if (!found || t < cta) cta = t;
    if (!found || t > ctb) ctb = t;
    found = true;
  };
  const auto span = [&](double low, double high) {
    if (!any || low > low_max) low_max = low;
    if (!any || high < high_min) high_min = high;
    any = true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    est[i] = no_duty;
    const int r = prtcls.IP[i][ip_region];
    if (r > jlast || next[boundary(r)] != ia) continue;
    const int id = static_cast<int>(i) + 1;
    double t = 0.0;
    if (arrival_estimate(xp, ip, prtcls.CTPTCL, id, ia, t)) {
      est[i] = t;
      span(t - arrival_margin, t + arrival_margin);
      continue;
    }
    bool reached = false;
    titofb(xp, ip, prtcls.CTPTCL, id, ia, t, reached);
    if (!reached) continue;
    take(t);
    span(t, t);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (est[i] == no_duty) continue;
    if (!(est[i] - arrival_margin <= high_min || est[i] + arrival_margin >= low_max)) continue;
    double t = 0.0;
    bool reached = false;
    titofb(xp, ip, prtcls.CTPTCL, static_cast<int>(i) + 1, ia, t, reached);
    if (reached) take(t);
  }
}

void rmspar(int n, std::span<const double> xp, std::span<const bool> lcharge, double& rmslon,
            double& rmsrad, double& rmsver) {
  rmslon = 0.0;
  rmsrad = 0.0;
  rmsver = 0.0;
  if (n < 1) return;
  const double x1 = xp[ix_x];
  const double y1 = xp[ix_y];
  const double z1 = xp[ix_z];
  const double c = std::cos(xp[ix_phi]);
  const double s = std::sin(xp[ix_phi]);
  double q = 0.0;
  double su = 0.0;
  double sw = 0.0;
  double sv = 0.0;
  double suu = 0.0;
  double sww = 0.0;
  double svv = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    if (!lcharge[i]) continue;
    const double* p = xp.data() + NXP * i;
    const double qi = p[ix_q];
    const double dx = p[ix_x] - x1;
    const double dy = p[ix_y] - y1;
    const double u = c * dx + s * dy;  // along the reference heading
    const double w = c * dy - s * dx;  // horizontally across it
    const double v = p[ix_z] - z1;     // vertically
    q += qi;
    su += qi * u;
    sw += qi * w;
    sv += qi * v;
    suu += qi * u * u;
    sww += qi * w * w;
    svv += qi * v * v;
  }
  // No charge-giving particle, or charges that cancel: no size.
  if (q == 0.0) return;
  auto rms = [q](double sa, double saa) {
    const double mean = sa / q;
    const double var = saa / q - mean * mean;
    return var < 0.0 ? 0.0 : std::sqrt(var);  // a NaN variance stays NaN
  };
  rmslon = rms(su, suu);
  rmsrad = rms(sw, sww);
  rmsver = rms(sv, svv);
}

}  // namespace qv::beamline
