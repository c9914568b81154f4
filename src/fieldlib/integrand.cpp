// The field integrand: what one line element of the sub-bunch on its path contributes, per unit
// arc length, to the field at the observer at the retarded time; and the near-field set-up of
// one observer, a local model of the path and of the line density around the path point nearest
// to the observer. Inside the model window the integrand returns the true contribution minus
// the model, whose integral the closed-form near-field terms add back.
//
// All values are per unit arc length and without the factor 1/(4 pi eps0).
#include <algorithm>
#include <cmath>

#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scaled(const Vec3& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }

/// Polynomial c[0] + c[1] h + c[2] h^2 of three vectors.
Vec3 quad(const std::array<Vec3, 3>& c, double h) {
  Vec3 v{};
  for (std::size_t i = 0; i < 3; ++i) v[i] = c[0][i] + h * (c[1][i] + h * c[2][i]);
  return v;
}

/// Adds f * a to the three words of w from word j on.
void add3(fldacc& w, std::size_t j, const Vec3& a, double f) {
  for (std::size_t i = 0; i < 3; ++i) w[j + i] += f * a[i];
}

/// The field weight lambda + (R/c) d(lambda)/dt of the element at s seen from robs at time t,
/// with the distance R taken exactly.
double field_weight(double s, double t, const Vec3& robs) {
  pthpnt p{};
  double beta = 0.0;
  pthget(s, 31, p, beta);
  const double r = norm(sub(robs, p.r));
  double lam = 0.0;
  double dlam = 0.0;
  lambda(s, t - r / CLIGHT, lam, dlam);
  return lam + r / CLIGHT * dlam;
}

/// The line element at s as the observer of fzdata sees it: the separation D = robs - r(s) (the
/// model's within the rounding scale of the path near s0), X = e x D, R, the time offset tau of
/// the charge seen and its derivative in s, and the line density there.
struct Element {
  const fpdata_t* at;
  Vec3 dv;
  Vec3 xv;
  double r;
  double dtau;
  double lam;
  double dlam;
};

Element element_at(double s) {
  const auto& Z = fzdata;
  const auto& N = fznear;
  Element el{};
  el.at = &pthref(s, 31);
  const pthpnt& p = el.at->PNT;
  const double h = s - N.SNEAR;
  const double rm = std::sqrt(N.DNEAR * N.DNEAR + h * h);
  el.dv = sub(Z.ROBS, p.r);
  if (1e-6 * rm < Z.RNDOFF) el.dv = quad(N.DCOEF, h);
  el.xv = cross(p.e, el.dv);
  el.r = norm(el.dv);
  RetTime rt{};
  if (!ahead_of_straight(s, *el.at, Z.TOBS, Z.ROBS, el.dv, rt))
    rt = {Z.TOBS - el.r * RCLIGHT - p.t, (dot(el.dv, p.e) / el.r - el.at->RBETA) * RCLIGHT};
  el.dtau = rt.dtau;
  profile(rt.tau, el.at->RBETA, el.lam, el.dlam);
  return el;
}

/// beta lambda K of the element, K = X / (R w) with w = u - R/beta and u = D.e: on a straight
/// piece c B = beta (lambda + (R/c) d(lambda)/dt) X / R^3 is d(beta lambda K)/ds plus the field
/// of the charges' velocity, beta lambda X / ((beta gamma)^2 R w^2). w = R c dtau/ds is free of
/// cancellation where tau is.
Vec3 cb_potential(const Element& el, double& w) {
  w = el.r * CLIGHT * el.dtau;
  return scaled(el.xv, el.at->BETA * el.lam / (el.r * w));
}

}  // namespace

bool cb_split_at(double s) {
  const auto& N = fznear;
  return fzdata.LCBSPL == 2 || (fzdata.LCBSPL == 1 && !(N.SWLOW <= s && s <= N.SWHIGH));
}

Vec3 cb_boundary(double s) {
  double w = 0.0;
  return cb_potential(element_at(s), w);
}

void lambd2(double s, double t, std::array<double, 9>& v) {
  pthpnt p{};
  double beta = 0.0;
  const double sig = fbdata.sigmat;
  pthget(s - CLIGHT * sig, 3, p, beta);
  const double gback = p.gamma;
  pthget(s, 3, p, beta);
  const double gam = p.gamma;
  // Backward-difference estimate of (d beta/ds) / beta.
  const double g = (gam - gback) / ((gam * gam - 1.0) * gam * CLIGHT * sig);
  const double tau = t - p.t;
  const double x = tau / sig;
  if (fbdata.xnsigt > 0.0 && std::abs(x) >= fbdata.xnsigt) {
    v.fill(0.0);
    return;
  }
  const double e = fbdata.A * std::exp(-x * x / 2.0);
  const double lam = (e - fbdata.B + fbdata.C * tau * tau) / beta;
  const double dt = (2.0 * fbdata.C * tau - e * x / sig) / beta;
  const double dtt = (2.0 * fbdata.C + e * (x * x - 1.0) / (sig * sig)) / beta;
  const double dttt = e * x * (3.0 - x * x) / (sig * sig * sig) / beta;
  const double dtttt = e * ((x * x - 6.0) * x * x + 3.0) / (sig * sig * sig * sig) / beta;
  const double bc = beta * CLIGHT;
  v = {lam,
       dt,
       dtt,
       dttt,
       -dt / bc - lam * g,
       -dtt / bc - dt * g,
       -dttt / bc - dtt * g,
       dtttt,
       -dtttt / bc - dttt * g};
}

void ziinit(double t, const Vec3& robs, double gamma, const Vec3& er, double sigmat, double xnsigt,
            double relacc) {
  auto& Z = fzdata;
  auto& N = fznear;
  Z.TOBS = t;
  Z.ROBS = robs;
  Z.GAMOBS = gamma;
  Z.GAMIN2 = 1.0 / (gamma * gamma);
  Z.LFRESET = true;
  Z.BETOBS = std::sqrt(1.0 - Z.GAMIN2);
  Z.DOBS = er;
  Z.BETCOBS = Z.BETOBS * CLIGHT;
  const double nsig = range_nsigt(xnsigt);
  Z.TLNOBS = nsig * sigmat;
  Z.SIGTOBS = sigmat;

  double s1 = 0.0;
  double s2 = 0.0;
  f12get(s1, s2);
  N.SWLOW = s1;
  N.SWHIGH = s2;
  pthpnt p0{};
  double beta0 = 0.0;
  fsmget(N.SNEAR, N.DNEAR, p0, beta0);
  const double s0 = N.SNEAR;
  const double d = N.DNEAR;
  N.LINWIN = s1 < s0 && s0 < s2;
  Z.RNDOFF = 1e-16 * std::max({norm(robs), norm(p0.r), std::abs(s0), d});

  // Local model of the path: tangent, curvature across it, and the separation and its cross
  // product with the tangent as polynomials in h = s - s0.
  const Vec3& e0 = p0.e;
  N.ENEAR = e0;
  N.KNEAR = sub(p0.k, scaled(e0, dot(p0.k, e0)));
  const Vec3& k0 = N.KNEAR;
  const Vec3 dr = sub(robs, p0.r);
  const Vec3 d0 = sub(dr, scaled(e0, dot(dr, e0)));
  N.DCOEF = {d0, scaled(e0, -1.0), scaled(k0, -0.5)};
  N.XCOEF = {cross(e0, d0), cross(k0, d0), scaled(cross(e0, k0), 0.5)};
  N.XKCOEF = {cross(cross(e0, d0), k0), cross(cross(k0, d0), k0)};

  // The near range, which the mesh leaves to the closed-form terms.
  const double m = Z.RNDOFF / 1e-6 + beta0 * CLIGHT * sigmat * std::cbrt(std::min(relacc, 1e-4));
  double rn = 0.0;
  if (m > d) {
    rn = std::sqrt(m * m - d * d);
    N.SNRLO = s0 - rn;
    N.SNRHI = s0 + rn;
    N.LNEAR = (s1 <= N.SNRLO && N.SNRLO <= s2) || (s1 <= N.SNRHI && N.SNRHI <= s2);
  } else {
    N.LNEAR = false;
  }

  // c B is split where the window lies on one straight piece of the path (no magnet edge lies
  // in it), outside the model window; and inside it too for an observer as far from the path
  // as the bunch is long, whose window does not reach further behind the nearest point than
  // that distance: there the field of every element varies on the scale of the distance,
  // which the mesh resolves, and the model's near-field peak is absent.
  Z.LCBSPL = 0;
  if (s1 < s2 && straight_piece(s1) != -2 && straight_piece(s1) == straight_piece(s2))
    Z.LCBSPL = !N.LINWIN || (d >= CLIGHT * Z.TLNOBS && s1 >= s0 - d) ? 2 : 1;

  N.CFLD = {0.0, 0.0, 0.0};
  std::array<double, 9> l{};
  if (N.LINWIN) {
    const double taud = d / CLIGHT;
    lambd2(s0, t - taud, l);
    const double lam = l[0], dt = l[1], dtt = l[2], ds = l[4], dts = l[5];
    N.CPOT = {-(lam + taud * dt), -ds, dt / CLIGHT};
    N.CPOTT = {-(dt + taud * dtt), -dts, dtt / CLIGHT};
    N.CFLD[0] = N.CPOT[0];
    N.CFLD[1] = -(ds + taud * dts);
    // The window begins some bunch lengths before the nearest point.
    N.SWLOW = std::min(
        s2, std::max(s1, s0 - std::max(CLIGHT * Z.BETOBS * nsig * sigmat, 0.1 * (s0 - s1))));
    if (N.LNEAR) {
      // Quadratic term of the field weight about s0, from its values at the near range's ends.
      const double wlo = field_weight(N.SNRLO, t, robs);
      const double whi = field_weight(N.SNRHI, t, robs);
      N.CFLD[2] = (wlo + whi - 2.0 * (lam + taud * dt)) / (2.0 * rn * rn);
    }
  }
  // The line charge at s0 at the observation time, for its extraction; also for an observer on
  // the path, whose divergent line terms are dropped whether or not extraction is asked for.
  if (N.LEXTR || d <= 0.0) {
    lambd2(s0, t, l);
    N.CEXT = {-l[0], -l[1], -l[4], -l[2], -l[6], -l[3], -l[7], -l[8]};
  }
}

void force1s(double s, fldacc& v) {
  const auto& Z = fzdata;
  const auto& N = fznear;
  const Element el = element_at(s);
  const fpdata_t& at = *el.at;
  const pthpnt& p = at.PNT;
  const double bs = at.BETA;
  const double h = s - N.SNEAR;
  const double rm = std::sqrt(N.DNEAR * N.DNEAR + h * h);
  const Vec3& dv = el.dv;
  const Vec3& xv = el.xv;
  const double r = el.r;

  // 1 - beta_r beta_s and beta_r - beta_s, from the series in 1/gamma^2 when both are near 1.
  const double gs = p.gamma;
  const double br = Z.BETOBS;
  double dbeta = br - bs;
  double omb = 1.0 - br * bs;
  if (gs >= 20.0 && Z.GAMOBS >= 20.0) {
    const double u = at.RGAM2;
    const double w = Z.GAMIN2;
    dbeta = (u - w) / 2.0 + (u * u - w * w) / 8.0;
    omb = (u + w) / 2.0 + (u - w) * (u - w) / 8.0;
  }

  // The line density at the retarded time.
  const double lam = el.lam;
  const double dlam = el.dlam;
  const double rc = r * RCLIGHT;
  const double wgt = lam + rc * dlam;
  const double ir = 1.0 / r;
  const double wr3 = wgt * ir * ir * ir;
  const double lr = lam * ir;
  const double dlr = dlam * ir;
  const double bb = br * bs;
  const Vec3 de = sub(Z.DOBS, p.e);
  const Vec3 dx = cross(de, xv);

  Vec3 f{};
  for (std::size_t i = 0; i < 3; ++i) {
    v[fw_cb + i] = bs * wr3 * xv[i];
    f[i] = bb * wr3 * dx[i];
  }
  if (cb_split_at(s)) {
    // On a straight window c B is taken without its total derivative d(beta lambda K)/ds (the
    // mesh adds K's values at the ends of every integrated run): (R/c) d(lambda)/dt is about
    // R/sigma times the field and cancels over the window to the field's own size, far below
    // it behind and ahead of a fast bunch (1/gamma^2), which no mesh integrates to that part.
    double w = 0.0;
    const Vec3 kpot = cb_potential(el, w);
    const double a = at.RGAM2 * at.RBETA * at.RBETA / w;
    for (std::size_t i = 0; i < 3; ++i) v[fw_cb + i] = a * kpot[i];
  }
  if (!Z.LNOG2)
    for (std::size_t i = 0; i < 3; ++i) f[i] += omb * wr3 * dv[i];
  if (!Z.LNOTAL)
    for (std::size_t i = 0; i < 3; ++i) f[i] += -bb * lr * p.k[i];
  const double fe = dbeta * dlr * RCLIGHT;
  const double ae = bs * lr * RCLIGHT;
  const double dae = bs * dlr * RCLIGHT;
  for (std::size_t i = 0; i < 3; ++i) {
    v[fw_force + i] = f[i] + fe * p.e[i];
    v[fw_a + i] = ae * p.e[i];
    v[fw_da + i] = dae * p.e[i];
  }
  v[fw_phi] = lr;
  v[fw_dphi] = dlr;

  if (N.LINWIN && N.SWLOW <= s && s <= N.SWHIGH) {
    // The model, with the reference motion in place of the motion at s.
    const double lm = -(N.CPOT[0] + N.CPOT[1] * h + N.CPOT[2] * rm);
    const double dlm = -(N.CPOTT[0] + N.CPOTT[1] * h + N.CPOTT[2] * rm);
    const double wm = -(N.CFLD[0] + N.CFLD[1] * h);
    const double irm = 1.0 / rm;
    const double wrm3 = wm * irm * irm * irm;
    const Vec3 xm = quad(N.XCOEF, h);
    const Vec3 q = {h * (N.XKCOEF[0][0] + N.XKCOEF[1][0] * h),
                    h * (N.XKCOEF[0][1] + N.XKCOEF[1][1] * h),
                    h * (N.XKCOEF[0][2] + N.XKCOEF[1][2] * h)};
    // Split over the whole window, c B varies on the scale of the observer's distance and the
    // mesh takes it whole; its model and the model's closed form are left out together.
    if (Z.LCBSPL != 2) add3(v, fw_cb, xm, -br * wrm3);
    add3(v, fw_force, q, -br * br * wrm3);
    if (!Z.LNOG2) add3(v, fw_force, quad(N.DCOEF, h), -wrm3 * Z.GAMIN2);
    if (!Z.LNOTAL) add3(v, fw_force, N.KNEAR, br * br * lm * irm);
    v[fw_phi] -= lm * irm;
    v[fw_dphi] -= dlm * irm;
    add3(v, fw_a, N.ENEAR, -br * lm * irm / CLIGHT);
    add3(v, fw_da, N.ENEAR, -br * dlm * irm / CLIGHT);
  }
  const Vec3 cb = {v[fw_cb], v[fw_cb + 1], v[fw_cb + 2]};
  v[fw_err] = dot(cb, cross(Z.DOBS, N.DCOEF[0]));
}

}  // namespace qv::fieldlib
