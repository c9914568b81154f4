// Retardation geometry of one observer: the point of the source path nearest to it, the
// interval of arc length from which the field of the truncated sub-bunch reaches it, and the
// one-point cache of the path that the searches and the integration read through.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

namespace {

/// |a| with the sign of b (+ for b = 0).
double sign_of(double a, double b) { return b >= 0.0 ? std::abs(a) : -std::abs(a); }

/// The separation path point - observer at s, through the cache.
Vec3 separation(const pthpnt& p, const Vec3& robs) {
  return {p.r[0] - robs[0], p.r[1] - robs[1], p.r[2] - robs[2]};
}

/// The rounding of the retardation function g at s (just evaluated there by tofs): g is the
/// small difference of the observation time, the time of passage and the light time, so far back
/// along the path it is known only to a few units in the last place of those times [s].
double g_rounding(double s, double g, double th) {
  const double tp = pthref(s, 15).PNT.t;
  const double light = f12dat.TOBS + th - tp - g;
  return 4.0 * std::numeric_limits<double>::epsilon() *
         (std::abs(f12dat.TOBS) + std::abs(th) + std::abs(tp) + std::abs(light));
}

/// One end of the source interval: the root of the decreasing retardation function g of end
/// iend in [a, b]. Before a (the straight backward extension of the path) it is solved in closed
/// form on the line through the path point at a0; a root beyond b gives b.
double solve_end(int iend, double a, double b, double a0, double acc) {
  f12dat.IEND = iend;
  const double th = iend == 1 ? -f12dat.THALF : f12dat.THALF;
  double ga = 0.0;
  double gb = 0.0;
  double dg = 0.0;
  tofs(a, ga, dg);
  if (ga == 0.0) return a;
  tofs(b, gb, dg);
  if (gb == 0.0) return b;
  if ((ga > 0.0) == (gb > 0.0)) {
    if (std::abs(gb) <= std::abs(ga)) return b;
    // Closed form on the straight line: (q - s) = beta * |r_obs - r(s)|, the smaller root.
    pthpnt p{};
    double beta = 0.0;
    pthget(a0, 15, p, beta);
    const Vec3 d = {f12dat.ROBS[0] - p.r[0], f12dat.ROBS[1] - p.r[1], f12dat.ROBS[2] - p.r[2]};
    const double pa = dot(p.e, d);
    const Vec3 perp = {d[0] - pa * p.e[0], d[1] - pa * p.e[1], d[2] - pa * p.e[2]};
    const double sp = a0 + pa;
    const double q = a0 + (f12dat.TOBS - p.t + th) * CLIGHT * beta;
    const double g2 = p.gamma * p.gamma;
    const double m = g2 * (beta * beta * sp - q);
    return -m - std::sqrt(m * m - g2 * (q * q - beta * beta * (sp * sp + dot(perp, perp))));
  }
  // Newton's method kept inside the bracket by bisection.
  double xl = ga < 0.0 ? a : b;
  double xh = ga < 0.0 ? b : a;
  // The search ends at a point where g is zero to its rounding: beyond it the sign of g, and
  // with it the bracket, is noise (far back it would walk the bracket away again).
  double rts = 0.5 * (a + b);
  double dxold = std::abs(b - a);
  double dx = dxold;
  double g = 0.0;
  tofs(rts, g, dg);
  for (int j = 0; j < 100; ++j) {
    if (std::abs(g) <= g_rounding(rts, g, th)) return rts;
    if (((xh - rts) * dg + g) * ((xl - rts) * dg + g) >= 0.0 ||
        std::abs(2.0 * g) > std::abs(dxold * dg)) {
      dxold = dx;
      dx = 0.5 * (xh - xl);
      rts = xl + dx;
      if (rts == xl) return rts;
    } else {
      dxold = dx;
      dx = g / dg;
      const double prev = rts;
      rts -= dx;
      if (prev == rts) return rts;
    }
    if (std::abs(dx) < acc) return rts;
    tofs(rts, g, dg);
    if (g < 0.0)
      xl = rts;
    else
      xh = rts;
  }
  fieldp(iend == 1 ? "warning fld_s1_s2/f12ini: s1 accuracy not reached"
                   : "warning fld_s1_s2/f12ini: s2 accuracy not reached");
  return rts;
}

}  // namespace

void forget_search_start() { fsmkeep.LSMITT = false; }

void fsmini(const Vec3& robs, double slow, double shigh, double tol) {
  fsdata.ROBS = robs;
  fsdata.TOL = tol;
  double start = fsmkeep.SMITTE;
  if (!(fsmkeep.LSMITT && slow < start && start < shigh)) {
    start = (slow + shigh) / 2.0;
    fsmkeep.SMITTE = start;
    fsmkeep.LSMITT = true;
  }
  double smin = 0.0;
  double dist = 0.0;
  fminim(slow, start, shigh, rofs, tolfnc, smin, dist);
  pthget(smin, 31, fsdata.PNT, fsdata.BETA);
  // One correction step toward the foot of the perpendicular, where its denominator is safely
  // positive (the observer well inside the local radius of curvature) and the result stays in
  // the search range.
  const Vec3 d = separation(fsdata.PNT, robs);
  const double den = 1.0 + 2.0 * dot(fsdata.PNT.k, d);
  if (den >= 0.5) {
    const double s = smin - dot(fsdata.PNT.e, d) / den;
    if (s >= slow && s <= shigh) smin = s;
  }
  pthget(smin, 31, fsdata.PNT, fsdata.BETA);
  fsmkeep.SMITTE = smin;
  fsdata.SMIN = smin;
  fsdata.DIST = norm(separation(fsdata.PNT, robs));
}

void fsmget(double& smin, double& dist, pthpnt& p, double& beta) {
  smin = fsdata.SMIN;
  dist = fsdata.DIST;
  p = fsdata.PNT;
  beta = fsdata.BETA;
}

void fsmin2(const Vec3& robs) {
  fsdata.ROBS = robs;
  fsdata.DIST = norm(separation(fsdata.PNT, robs));
}

void fminim(double ax, double bx, double cx, MinFunc func, TolFunc tol, double& xout,
            double& fout) {
  // A point of the search with its function value and derivative.
  struct Probe {
    double x = 0.0;
    double f = 0.0;
    double d = 0.0;
  };
  auto probe = [&](double at) {
    Probe p{at};
    func(at, p.f, p.d);
    return p;
  };
  double a = std::min(ax, cx);
  double b = std::max(ax, cx);
  Probe x = probe(bx);  // the best point so far
  Probe w = x;          // the second best
  Probe v = x;          // the previous w
  double e = 0.0;
  double d = 0.0;
  double width = std::abs(b - a);
  for (int iter = 0; iter < 200; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = tol(x.x, x.f, x.d);
    const double tol2 = 2.0 * tol1;
    if (std::abs(x.x - xm) <= tol2 - 0.5 * (b - a)) break;
    bool bisect = true;
    if (std::abs(e) > tol1) {
      // Secant steps on the derivative through w and through v.
      double d1 = 2.0 * (b - a);
      double d2 = d1;
      if (w.d != x.d) d1 = (w.x - x.x) * x.d / (x.d - w.d);
      if (v.d != x.d) d2 = (v.x - x.x) * x.d / (x.d - v.d);
      const double u1 = x.x + d1;
      const double u2 = x.x + d2;
      const bool ok1 = (a - u1) * (u1 - b) > 0.0 && x.d * d1 <= 0.0;
      const bool ok2 = (a - u2) * (u2 - b) > 0.0 && x.d * d2 <= 0.0;
      const double olde = e;
      e = d;
      if (ok1 || ok2) {
        if (ok1 && ok2)
          d = std::abs(d1) < std::abs(d2) ? d1 : d2;
        else
          d = ok1 ? d1 : d2;
        if (std::abs(d) <= std::abs(0.5 * olde)) {
          bisect = false;
          const double u = x.x + d;
          if (u - a < tol2 || b - u < tol2) d = sign_of(tol1, xm - x.x);
        }
      }
    }
    if (bisect) {
      e = x.d >= 0.0 ? a - x.x : b - x.x;
      d = 0.5 * e;
    }
    Probe u;
    if (std::abs(d) >= tol1) {
      u = probe(x.x + d);
    } else {
      u = probe(x.x + sign_of(tol1, d));
      if (u.f > x.f) break;
    }
    const bool moved = u.f < x.f;
    if (u.f <= x.f) {
      if (u.x >= x.x)
        a = x.x;
      else
        b = x.x;
      v = w;
      w = x;
      x = u;
    } else {
      if (u.x < x.x)
        a = u.x;
      else
        b = u.x;
      if (u.f <= w.f || w.x == x.x) {
        v = w;
        w = u;
      } else if (u.f < v.f || v.x == x.x || v.x == w.x) {
        v = u;
      }
    }
    // A bracket that no longer shrinks ends the search only when the best point did not move
    // either: a step that found a better point next to an end of the range (the previous
    // observer's point, say) shrinks the bracket by less than its rounding, yet the search has
    // only begun.
    if (std::abs(b - a) >= width && !moved) break;
    width = std::min(width, std::abs(b - a));
  }
  xout = x.x;
  fout = x.f;
}

void rofs(double s, double& f, double& df) {
  pthpnt p{};
  double beta = 0.0;
  pthget(s, 13, p, beta);
  const Vec3 d = separation(p, fsdata.ROBS);
  f = norm(d);
  df = dot(d, p.e) / (f + 1e-100);
}

double tolfnc(double /*s*/, double f, double /*df*/) { return fsdata.TOL * f; }

void f12ini(double t, const Vec3& robs, double a, double b, double thalf, double vmarg,
            double acc) {
  f12dat.THALF = thalf;
  f12dat.VMARG = vmarg;
  f12dat.ROBS = robs;
  f12dat.TOBS = t;
  f12dat.S1 = solve_end(1, a, b, a, acc);
  if (f12dat.S1 == b) {
    f12dat.S2 = b;
    return;
  }
  f12dat.S2 = solve_end(2, std::max(a, f12dat.S1), b, a, acc);
}

void tofs(double s, double& g, double& dg) {
  const fpdata_t& at = pthref(s, 15);
  const pthpnt& p = at.PNT;
  const double beta = at.BETA;
  Vec3 d = separation(p, f12dat.ROBS);
  const double m = f12dat.VMARG;
  double th = f12dat.THALF;
  if (f12dat.IEND == 1) {
    // The lower end: the vertical separation widened by the margin.
    d[2] += sign_of(m, d[2]);
    th = -th;
  } else {
    // The upper end: narrowed by it.
    d[2] = std::abs(d[2]) > m ? d[2] - sign_of(m, d[2]) : 0.0;
  }
  RetTime rt{};
  if (m == 0.0 && ahead_of_straight(s, at, f12dat.TOBS, f12dat.ROBS, {-d[0], -d[1], -d[2]}, rt)) {
    g = rt.tau + th;
    dg = rt.dtau;
    return;
  }
  const double r = norm(d);
  g = (f12dat.TOBS + th) - p.t - r / CLIGHT;
  dg = (-1.0 / beta - dot(d, p.e) / (r + 1e-100)) / CLIGHT;
}

void f12get(double& s1, double& s2) {
  s1 = f12dat.S1;
  s2 = f12dat.S2;
}

void pthget(double s, int level, pthpnt& p, double& beta) {
  const fpdata_t& c = pthref(s, level);
  p = c.PNT;
  beta = c.BETA;
}

void ptcall(double s, int level) {
  // beta of the last Lorentz factor seen: a path has one, so the root is taken once per path.
  static double gamma_last = std::numeric_limits<double>::quiet_NaN();
  static double beta_last = 0.0;
  static double rbeta_last = 0.0;
  static double rgam2_last = 0.0;
  fpdata.LEVEL = level <= 3 ? 3 : level <= 7 ? 7 : level <= 15 ? 15 : 31;
  fpdata.S = s;
  path(s, level, fpdata.PNT);
  const double gamma = fpdata.PNT.gamma;
  if (gamma != gamma_last) {
    gamma_last = gamma;
    rgam2_last = 1.0 / (gamma * gamma);
    beta_last = std::sqrt(1.0 - rgam2_last);
    rbeta_last = 1.0 / beta_last;
  }
  fpdata.BETA = beta_last;
  fpdata.RBETA = rbeta_last;
  fpdata.RGAM2 = rgam2_last;
  fpdata.VALID = true;
}

bool ahead_of_straight(double s, const fpdata_t& at, double t, const Vec3& robs, const Vec3& d,
                       RetTime& rt) {
  const pthpnt& p = at.PNT;
  const double u = dot(d, p.e);
  if (u <= 0.0) return false;
  // The direct form loses about eps (R + |s|)/c of tau: below 1e-10 sigmat within 1e5 bunch
  // lengths.
  const double near = 1e5 * CLIGHT * fbdata.sigmat;
  if (dot(d, d) + s * s < near * near) return false;
  Vec3 ra{};
  double sa = 0.0;
  if (straight_anchor(s, ra, sa)) {
    // r(s) = ra + (s - sa) e: with da = robs - ra, ua = da.e and the offset p across the piece,
    // R - u = |p|^2 / (R + u) and t(s) = t(sa) + (s - sa) / (beta c), so that
    // tau = t - t(sa) - ua/c - (s - sa)(1/beta - 1)/c - |p|^2/((R + u) c), every term small or
    // of the size of the anchor's distance, and 1/beta - 1 = 1/(gamma^2 beta (1 + beta)).
    const Vec3 da = {robs[0] - ra[0], robs[1] - ra[1], robs[2] - ra[2]};
    const double ua = dot(da, p.e);
    const Vec3 perp = {da[0] - ua * p.e[0], da[1] - ua * p.e[1], da[2] - ua * p.e[2]};
    const double p2 = dot(perp, perp);
    const double ds = s - sa;
    const double us = ua - ds;
    if (us > 0.0) {
      const double rs = std::sqrt(us * us + p2);
      const double omb = at.RGAM2 * at.RBETA / (1.0 + at.BETA);
      const double tau = (t - sa / pthcom.BETAC - ua * RCLIGHT) - ds * omb * RCLIGHT -
                         p2 / (rs + us) * RCLIGHT;
      rt = {tau, -(p2 / (rs * (rs + us)) + omb) * RCLIGHT};
      return true;
    }
  }
  return false;
}

ZisValues zisget() {
  return {fznear.LINWIN, fznear.SWLOW, fznear.SWHIGH, fznear.LNEAR, fznear.SNRLO, fznear.SNRHI};
}

}  // namespace qv::fieldlib
