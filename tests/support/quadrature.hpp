#pragma once
// Closed forms the physics checks evaluate on their own, never through the code under test: an
// adaptive Gauss-Kronrod (7, 15) quadrature, the unit Gaussian line density, and the steady-state
// CSR loss of a Gaussian line bunch deep in a long bend in the ultrarelativistic theory.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace qv::test {

/// The arithmetic the quadrature needs of its values: plain numbers, or arrays of them (a vector
/// integrand, its error the largest of its components').
inline void add_scaled(double& y, double a, double x) { y += a * x; }
template <std::size_t N>
inline void add_scaled(std::array<double, N>& y, double a, const std::array<double, N>& x) {
  for (std::size_t i = 0; i < N; ++i) y[i] += a * x[i];
}
inline double largest(double x) { return std::abs(x); }
template <std::size_t N>
inline double largest(const std::array<double, N>& x) {
  double m = 0.0;
  for (const double v : x) m = std::max(m, std::abs(v));
  return m;
}

/// One Gauss-Kronrod (7, 15) panel of f on [a, b]; err receives |Kronrod - Gauss|.
template <class F>
inline auto gk15(const F& f, double a, double b, double& err) {
  using V = std::decay_t<decltype(f(a))>;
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
  const V fc = f(c);
  V kron{};
  V gauss{};
  add_scaled(kron, wk[7], fc);
  add_scaled(gauss, wg[3], fc);
  for (std::size_t j = 0; j < 7; ++j) {
    V pair = f(c - h * xk[j]);
    add_scaled(pair, 1.0, f(c + h * xk[j]));
    add_scaled(kron, wk[j], pair);
    if (j % 2 == 1) add_scaled(gauss, wg[j / 2], pair);
  }
  add_scaled(gauss, -1.0, kron);
  err = largest(gauss) * std::abs(h);
  V out{};
  add_scaled(out, h, kron);
  return out;
}

/// f integrated over [a, b] to the absolute tolerance tol by bisecting the panels.
template <class F>
inline auto integrate(const F& f, double a, double b, double tol, int depth = 0) {
  double err = 0.0;
  auto v = gk15(f, a, b, err);
  if (err <= tol || depth > 40) return v;
  const double m = 0.5 * (a + b);
  v = integrate(f, a, m, 0.5 * tol, depth + 1);
  add_scaled(v, 1.0, integrate(f, m, b, 0.5 * tol, depth + 1));
  return v;
}

/// Unit Gaussian line density of rms sigma at z, and its derivative.
inline double lambda(double z, double sigma) {
  return std::exp(-0.5 * z * z / (sigma * sigma)) / (std::sqrt(2.0 * std::numbers::pi) * sigma);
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

}  // namespace qv::test
