#pragma once
// Closed forms of the ultrarelativistic CSR theory for a Gaussian line bunch, evaluated by our own
// adaptive quadrature: the steady-state wake deep in a long bend and its pieces. z is the
// observer's position relative to the bunch centre, positive toward the head; lambda the unit
// Gaussian line density of rms sigma.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace qv::test::csr_closed_forms {

inline constexpr double pi = std::numbers::pi;
inline constexpr double eps0 = 8.8541878128e-12;  // CODATA 2018 [F/m]
inline constexpr double fourpieps0 = 4.0 * pi * eps0;

// ---------------------------------------------------------------------------------------------
// Adaptive Gauss-Kronrod (7, 15) quadrature.

template <class F>
inline double gk15(const F& f, double a, double b, double& err) {
  static constexpr std::array<double, 8> xk = {
      0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
      0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
      0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
      0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
  static constexpr std::array<double, 8> wk = {
      0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
      0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
      0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
      0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
  static constexpr std::array<double, 4> wg = {
      0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
      0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
  const double c = 0.5 * (a + b);
  const double h = 0.5 * (b - a);
  const double fc = f(c);
  double kron = wk[7] * fc;
  double gauss = wg[3] * fc;
  for (std::size_t j = 0; j < 7; ++j) {
    const double f1 = f(c - h * xk[j]);
    const double f2 = f(c + h * xk[j]);
    kron += wk[j] * (f1 + f2);
    if (j % 2 == 1) gauss += wg[j / 2] * (f1 + f2);
  }
  err = std::abs((kron - gauss) * h);
  return kron * h;
}

template <class F>
inline double integrate(const F& f, double a, double b, double tol, int depth = 0) {
  double err = 0.0;
  const double v = gk15(f, a, b, err);
  if (err <= tol || depth > 40) return v;
  const double m = 0.5 * (a + b);
  return integrate(f, a, m, 0.5 * tol, depth + 1) + integrate(f, m, b, 0.5 * tol, depth + 1);
}

// ---------------------------------------------------------------------------------------------
// Closed forms.

inline double lambda(double z, double sigma) {
  return std::exp(-0.5 * z * z / (sigma * sigma)) / (std::sqrt(2.0 * pi) * sigma);
}
inline double dlambda(double z, double sigma) { return -z / (sigma * sigma) * lambda(z, sigma); }

/// Integral of y^(-1/3) lambda'(z - y) for y from 0 to ymax, with y = t^3 to remove the
/// endpoint singularity; the Gaussian is negligible beyond 12 sigma.
inline double tail_integral(double z, double sigma, double ymax) {
  const double y1 = std::min(ymax, std::max(0.0, z + 12.0 * sigma));
  const double y0 = std::max(0.0, z - 12.0 * sigma);
  if (y1 <= y0) return 0.0;
  const auto f = [&](double t) { return 3.0 * t * dlambda(z - t * t * t, sigma); };
  return integrate(f, std::cbrt(y0), std::cbrt(y1), 1e-12 / (sigma * sigma));
}

/// Steady state deep in a bend of radius r (Derbenev et al.; Saldin, Schneidmiller, Yurkov).
inline double w_steady(double z, double r, double sigma) {
  return 2.0 / std::cbrt(3.0 * r * r) * tail_integral(z, sigma, 1e300);
}

}  // namespace qv::test::csr_closed_forms
