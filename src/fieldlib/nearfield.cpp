// Closed-form near-field terms of one observer: the integral over the model window of the
// near-field model that the integrand subtracts there, the residual of the true integrand over
// the near range that the mesh leaves out, and the extraction of the field of an infinite
// straight line charge at the nearest point.
//
// The window moments keep their parts that grow without bound as the distance d goes to 0
// (l = 2 ln(1/d) and 2/d^2) apart, so that extraction can pair them with the line charge's
// values. All values are without the factor 1/(4 pi eps0).
#include <cmath>

#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

namespace {

/// 1/c^2 [s^2/m^2].
constexpr double CLIGHT2_INV = 1.1126500560536183e-17;

/// Below this distance, in units of beta c sigmat, the line-charge differences are taken from
/// their series in tau = d/c: the differences themselves lose (beta c sigmat / d)^2 of their
/// digits (1e-10 here), the series to its third order misses (d / (beta c sigmat))^3 of them
/// (1e-9); at 0.01 and to second order alone the field jumped by 4e-3 where the forms met.
constexpr double SERIES_BELOW = 1e-3;

void add3(fldacc& w, std::size_t j, const Vec3& a, double f) {
  for (std::size_t i = 0; i < 3; ++i) w[j + i] += f * a[i];
}

/// The moments of the window model: P and Q of the line density and its time derivative
/// (against 1/R), M0, M1, M2 of the field weight (against h^n/R^3).
struct Moments {
  double P = 0.0;
  double Q = 0.0;
  double M0 = 0.0;
  double M1 = 0.0;
  double M2 = 0.0;
};

Moments window_moments(bool extract) {
  const auto& N = fznear;
  const auto& Z = fzdata;
  const double d = N.DNEAR;
  const double a = N.SWLOW - N.SNEAR;
  const double b = N.SWHIGH - N.SNEAR;
  const double ra = std::sqrt(a * a + d * d);
  const double rb = std::sqrt(b * b + d * d);
  const double l0 = std::log((b + rb) * (ra - a));
  const double k1 = rb - ra;
  const double k0 = b - a;
  const double j0 = 1.0 / ((a - ra) * ra) - 1.0 / ((b + rb) * rb);
  const double j1 = 1.0 / ra - 1.0 / rb;
  const double j2 = a / ra - b / rb + l0;
  const double j3 = rb - ra + d * d * (1.0 / rb - 1.0 / ra);
  const auto& cp = N.CPOT;
  const auto& ct = N.CPOTT;
  const auto& cf = N.CFLD;
  const auto& cx = N.CEXT;
  Moments m;
  m.P = cp[0] * l0 + cp[1] * k1 + cp[2] * k0;
  m.Q = ct[0] * l0 + ct[1] * k1 + ct[2] * k0;
  m.M0 = cf[0] * j0 + cf[1] * j1;
  m.M1 = cf[0] * j1 + cf[1] * j2;
  m.M2 = cf[0] * j2 + cf[1] * j3;
  if (!extract) {
    const double ell = 2.0 * std::log(1.0 / d);
    m.P += cp[0] * ell;
    m.Q += ct[0] * ell;
    m.M0 += cf[0] * 2.0 / (d * d);
    m.M1 += cf[1] * ell;
    m.M2 += cf[0] * ell;
  } else if (d > SERIES_BELOW * Z.BETCOBS * Z.SIGTOBS) {
    // The model less the line charge at the observation time.
    const double ell = 2.0 * std::log(1.0 / d);
    m.P += (cp[0] - cx[0]) * ell;
    m.Q += (ct[0] - cx[1]) * ell;
    m.M0 += (cf[0] - cx[0]) * 2.0 / (d * d);
    m.M1 += (cf[1] - cx[2]) * ell;
    m.M2 += (cf[0] - cx[0]) * ell;
  } else {
    // Very near the path those differences by their series in tau = d/c: the model's value
    // lambda(t - tau) + tau dlambda/dt(t - tau) differs from lambda(t) by
    // -tau^2/2 d2lambda/dt2 + tau^3/3 d3lambda/dt3 (and likewise for the derivatives).
    const double gd = std::log(d + 1e-300);
    const double tau = d / CLIGHT;
    const double tau2 = tau * tau;
    const double tau3 = 2.0 / 3.0 * tau2 * tau;
    m.P += (cx[3] * tau2 - cx[5] * tau3) * gd;
    m.Q += (cx[5] * tau2 - cx[6] * tau3) * gd;
    m.M0 -= (cx[3] - 2.0 / 3.0 * cx[5] * tau) * CLIGHT2_INV;
    m.M1 += (cx[4] * tau2 - cx[7] * tau3) * gd;
    m.M2 += (cx[3] * tau2 - cx[5] * tau3) * gd;
  }
  return m;
}

/// The line charge alone, extracted (the window model not in force).
Moments line_moments() {
  const auto& N = fznear;
  const double d = N.DNEAR;
  Moments m;
  if (d <= 0.0 || N.CEXT[0] == 0.0) return m;
  const double ell = 2.0 * std::log(1.0 / d);
  m.P = -N.CEXT[0] * ell;
  m.M2 = m.P;
  m.Q = -N.CEXT[1] * ell;
  m.M0 = -N.CEXT[0] * 2.0 / (d * d);
  m.M1 = -N.CEXT[2] * ell;
  return m;
}

}  // namespace

void fzcorr(fldacc& w) {
  auto& N = fznear;
  const auto& Z = fzdata;
  N.RHO0 = 1.0;
  const Vec3& d0 = N.DCOEF[0];
  const Vec3& e = N.ENEAR;
  const Vec3& k = N.KNEAR;
  const double beta = Z.BETOBS;
  if (N.LINWIN || N.LEXTR) {
    // An observer on the path: its divergent line terms are dropped as under extraction.
    const Moments m = N.LINWIN ? window_moments(N.LEXTR || N.DNEAR <= 0.0) : line_moments();
    // c B split over the whole window is integrated without the model (see force1s).
    if (!(N.LINWIN && Z.LCBSPL == 2)) {
      add3(w, fw_cb, N.XCOEF[0], -beta * m.M0);
      add3(w, fw_cb, N.XCOEF[1], -beta * m.M1);
      add3(w, fw_cb, N.XCOEF[2], -beta * m.M2);
    }
    add3(w, fw_force, N.XKCOEF[0], -beta * beta * m.M1);
    add3(w, fw_force, N.XKCOEF[1], -beta * beta * m.M2);
    if (!Z.LNOG2) {
      add3(w, fw_force, d0, -Z.GAMIN2 * m.M0);
      add3(w, fw_force, e, Z.GAMIN2 * m.M1);
      add3(w, fw_force, k, 0.5 * Z.GAMIN2 * m.M2);
    }
    if (!Z.LNOTAL) add3(w, fw_force, k, beta * beta * m.P);
    w[fw_phi] -= m.P;
    add3(w, fw_a, e, -beta * m.P / CLIGHT);
    w[fw_dphi] -= m.Q;
    add3(w, fw_da, e, -beta * m.Q / CLIGHT);
  }
  if (N.LNEAR) {
    // Residual over the near range: the path's curvature and the quadratic field weight.
    const double d = N.DNEAR;
    const double r = N.SNRHI - N.SNEAR;
    double i2 = 0.0;
    double i5 = 2.0 / 3.0;
    double i4 = r * r;
    double i45 = 0.0;
    if (r < 1e20 * d) {
      const double tt = r / d;
      const double q = std::sqrt(tt * tt + 1.0);
      i2 = 2.0 * d * (std::log(tt + q) - tt / q);
      i5 = 2.0 * tt * tt * tt / (3.0 * q * (tt * tt + 1.0));
      i4 = d * d * tt * tt * tt / q - 1.5 * d * i2;
      i45 = i2 - d * i5;
    }
    const double dd = d + 1e-100;
    const double g = 3.0 * dot(d0, N.DCOEF[2]) / dd;
    const auto& cf = N.CFLD;
    const double a0 = (i5 * cf[0] * g + i2 * cf[2]) / dd;
    const double a1 = i45 * cf[1] * g;
    const double a2 = i45 * cf[0] * g + i4 * cf[2];
    if (!Z.LNOG2) {
      add3(w, fw_force, d0, Z.GAMIN2 * a0);
      add3(w, fw_force, e, -Z.GAMIN2 * a1);
      add3(w, fw_force, k, -0.5 * Z.GAMIN2 * a2);
    }
    add3(w, fw_cb, N.XCOEF[0], beta * a0);
    add3(w, fw_cb, N.XCOEF[1], beta * a1);
    add3(w, fw_cb, N.XCOEF[2], beta * a2);
  }
}

}  // namespace qv::fieldlib
