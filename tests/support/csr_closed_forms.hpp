#pragma once
// Closed forms of the ultrarelativistic CSR theory for a Gaussian line bunch, evaluated by our own
// adaptive quadrature (quadrature.hpp): the steady-state wake deep in a long bend and its pieces,
// with the constants the CSR checks share. z is the observer's position relative to the bunch
// centre, positive toward the head; lambda the unit Gaussian line density of rms sigma.
//
// Also the steady state between parallel shielding plates, as the free-space wake plus the image
// bunches at the heights k h (k = 1, 2, ...; h the full gap) on either side, of charge (-1)^k:
// the field of each image from Lienard-Wiechert on the exact circle, summed as an alternating
// series, all independent of the program's wake kernels.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "quadrature.hpp"

namespace qv::test::csr_closed_forms {

inline constexpr double pi = std::numbers::pi;
inline constexpr double eps0 = 8.8541878128e-12;  // CODATA 2018 [F/m]
inline constexpr double fourpieps0 = 4.0 * pi * eps0;

using test::dlambda;
using test::gk15;
using test::integrate;
using test::lambda;
using test::tail_integral;
using test::w_steady;

/// Entrance transient: the wake of the bunch at the angle phi into a bend of radius r after a
/// long straight (Saldin, Schneidmiller, Yurkov, NIM A 398 (1997) 373; Stupakov and Emma, EPAC
/// 2002), in the units of w_steady.
inline double w_entrance(double z, double phi, double r, double sigma) {
  const double l24 = r * phi * phi * phi / 24.0;
  const double l6 = r * phi * phi * phi / 6.0;
  return 4.0 / (r * phi) * (lambda(z - l24, sigma) - lambda(z - l6, sigma)) +
         2.0 / std::cbrt(3.0 * r * r) * tail_integral(z, sigma, l24);
}

/// Longitudinal field, in units of q/(4 pi eps0) [1/m^2], at an observer moving at c on a circle
/// of radius r, of a point charge q moving at c on the same circle lifted by the height y > 0,
/// which stands now the arc length x ahead of the observer (x < 0: behind). Lienard-Wiechert's
/// radiation field; the velocity field vanishes with 1/gamma^2 (no source point comes near the
/// observer when y > 0).
inline double e_image_point(double x, double y, double r) {
  // The charge emitted at the angle psi on the circle (negative: behind the observer) and has
  // run the distance D to the observer since: x = r psi + D(psi), increasing with psi.
  const auto dist = [&](double psi) {
    const double chord = 2.0 * r * std::sin(0.5 * psi);
    return std::sqrt(chord * chord + y * y);
  };
  double lo = (x - std::sqrt(4.0 * r * r + y * y)) / r;
  double hi = (x - y) / r;
  for (int it = 0; it < 200; ++it) {
    const double m = 0.5 * (lo + hi);
    if (m <= lo || m >= hi) break;
    (r * m + dist(m) < x ? lo : hi) = m;
  }
  const double psi = 0.5 * (lo + hi);
  const double s = std::sin(psi), c = std::cos(psi);
  // The observer at the origin moving along (1, 0, 0), the centre at (0, -r, 0).
  const std::array<double, 3> p = {r * s, -r * (1.0 - c), y};
  const double d = dist(psi);
  const std::array<double, 3> n = {-p[0] / d, -p[1] / d, -p[2] / d};  // source to observer
  const std::array<double, 3> b = {c, -s, 0.0};                       // velocity / c
  const std::array<double, 3> a = {-s / r, -c / r, 0.0};              // acceleration / c^2
  const double na = n[0] * a[0] + n[1] * a[1];
  const double k = 1.0 - (n[0] * b[0] + n[1] * b[1]);
  // n x ((n - beta) x a) = (n - beta)(n.a) - a (1 - n.beta), along the observer's motion.
  return ((n[0] - b[0]) * na - a[0] * k) / (k * k * k * d);
}

/// The images of plates of full gap h: sum over k >= 1 of 2 (-1)^k e_image_point(x, k h, r) (the
/// pair at +-k h), an alternating series; its partial sums from kmax - 12 on are averaged
/// pairwise twelve times over (Euler's transformation), which leaves the limit.
inline double image_series(double x, double h, double r, int kmax = 60) {
  std::vector<double> partial;
  double sum = 0.0;
  for (int k = 1; k <= kmax; ++k) {
    sum += 2.0 * (k % 2 == 0 ? 1.0 : -1.0) * e_image_point(x, k * h, r);
    if (k >= kmax - 12) partial.push_back(sum);
  }
  while (partial.size() > 1) {
    for (std::size_t i = 0; i + 1 < partial.size(); ++i)
      partial[i] = 0.5 * (partial[i] + partial[i + 1]);
    partial.pop_back();
  }
  return partial[0];
}

/// Mean and rms spread of the steady-state longitudinal field over a Gaussian bunch of rms sigb
/// whose particles each feel the field of a Gaussian line density of rms sigtot (the bunch
/// smoothed), deep in a bend of radius r; in units of q/(4 pi eps0) [1/m^2].
struct FieldMoments {
  double mean, rms;
};

/// The moments above in free space (h = 0) or between plates of full gap h. Simpson's rule on a
/// grid of step sigtot/16 over +-7 sigb for the bunch and +-8 sigtot for the line density.
inline FieldMoments steady_state_moments(double r, double sigb, double sigtot, double h) {
  const double step = sigtot / 16.0;
  const int nb = static_cast<int>(std::ceil(7.0 * sigb / step / 2.0)) * 2;  // even
  const int nl = 128;                                                       // 8 sigtot / step
  const auto simpson = [](int i, int n) { return (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0); };
  // The image kernel at the lag differences (i - j) step, |i - j| <= nb/2 + nl/2... tabulated.
  const int half = nb / 2 + nl / 2;
  std::vector<double> kern(static_cast<std::size_t>(2 * half + 1), 0.0);
  if (h > 0.0)
    for (int m = -half; m <= half; ++m)
      kern[static_cast<std::size_t>(m + half)] = image_series(m * step, h, r);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  for (int i = 0; i <= nb; ++i) {
    const double u = (i - nb / 2) * step;  // the observer's lag (positive behind the centre)
    double f = -w_steady(-u, r, sigtot);
    if (h > 0.0) {
      double img = 0.0;
      for (int j = 0; j <= nl; ++j) {
        const double v = (j - nl / 2) * step;  // the source's lag: ahead of the observer by u - v
        img += simpson(j, nl) * lambda(v, sigtot) *
               kern[static_cast<std::size_t>(i - nb / 2 - (j - nl / 2) + half)];
      }
      f += img * step / 3.0;
    }
    const double wgt = simpson(i, nb) * lambda(u, sigb) * step / 3.0;
    s0 += wgt;
    s1 += wgt * f;
    s2 += wgt * f * f;
  }
  const double mean = s1 / s0;
  return {mean, std::sqrt(std::max(0.0, s2 / s0 - mean * mean))};
}

}  // namespace qv::test::csr_closed_forms
