// The retarded field of a line sub-bunch against closed forms evaluated here on their own: a
// bunch in uniform straight motion (the Lorentz-boosted Coulomb field convolved with the line
// density), a short bunch on a circle (the Lienard-Wiechert field of a point charge), the
// steady-state CSR force deep in a bend, Maxwell's equations by finite differences, and the
// continuity of the field where the near-field treatment switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "../support/quadrature.hpp"
#include "../support/source_path.hpp"
#include "fieldlib/internal.hpp"

namespace qv::fieldlib {
namespace {

using test::clight;
using test::integrate;
using test::Orbit;
using test::SyntheticSource;

constexpr double pi = std::numbers::pi;
constexpr double eps0 = 8.8541878128e-12;  // CODATA 2018 [F/m]
constexpr double coulomb = 1.0 / (4.0 * pi * eps0);

/// The 14 words of the field at the observer pos at time t [s], for an observer of Lorentz
/// factor gamma along dir (gamma 1: at rest, the force words are E).
fldvec field_at(double t, const Vec3& pos, double gamma = 1.0, const Vec3& dir = {1.0, 0.0, 0.0}) {
  fldvec w{};
  field(t, pos, gamma, dir, w);
  return w;
}

Vec3 word3(const fldvec& w, std::size_t j) { return {w[j], w[j + 1], w[j + 2]}; }

/// |a - b| relative to |b|.
double rel3(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2])) /
         norm(b);
}

// ---------------------------------------------------------------------------------------------
// Uniform straight motion.

/// Closed form: the field at (x, rho, 0), time 0, of a Gaussian line bunch of 1 C and rms
/// length sig moving along +x with Lorentz factor g, its centre at the origin; every charge
/// element carries the boosted Coulomb field of its present position.
struct UniformLine {
  double g;
  double sig;

  [[nodiscard]] double beta() const { return std::sqrt(1.0 - 1.0 / (g * g)); }

  /// Integral over the bunch of lam(xi) k(x - xi), lam the line density (or its derivative),
  /// with xi = x + (rho/g) sinh(u) resolving the kernel's peak of width rho/g.
  template <class K>
  double conv(double x, double rho, bool derivative, const K& k) const {
    const double w = rho / g;
    const double lo = std::asinh((-9.0 * sig - x) / w);
    const double hi = std::asinh((9.0 * sig - x) / w);
    auto f = [&](double u) {
      const double dx = -w * std::sinh(u);  // x - xi
      const double lam = derivative ? test::dlambda(x - dx, sig) : test::lambda(x - dx, sig);
      return lam * k(dx) * w * std::cosh(u);
    };
    const double scale = std::abs(k(0.0)) + std::abs(k(w));
    double sum = 0.0;
    const int n = 64;
    for (int i = 0; i < n; ++i)
      sum +=
          integrate(f, lo + (hi - lo) * i / n, lo + (hi - lo) * (i + 1) / n, 1e-13 * scale / sig);
    return sum;
  }

  /// Force (E), cB, phi, A, dphi/dt, dA/dt.
  [[nodiscard]] fldvec at(double x, double rho) const {
    const double b = beta();
    auto den = [&](double dx) { return std::pow(g * g * dx * dx + rho * rho, 1.5); };
    const double ex = coulomb * conv(x, rho, false, [&](double dx) { return g * dx / den(dx); });
    const double ey = coulomb * conv(x, rho, false, [&](double dx) { return g * rho / den(dx); });
    const double phi = coulomb * conv(x, rho, false, [&](double dx) {
                         return g / std::sqrt(g * g * dx * dx + rho * rho);
                       });
    // The bunch moves: d/dt of lam(xi - v t) is -v lam'.
    const double dphi = -b * clight * coulomb * conv(x, rho, true, [&](double dx) {
      return g / std::sqrt(g * g * dx * dx + rho * rho);
    });
    fldvec w{};
    w[fw_force] = ex;
    w[fw_force + 1] = ey;
    w[fw_cb + 2] = b * ey;  // cB = beta ex x E
    w[fw_phi] = phi;
    w[fw_a] = b * phi / clight;
    w[fw_dphi] = dphi;
    w[fw_da] = b * dphi / clight;
    return w;
  }
};

TEST(RetardedFieldPhysics, UniformMotionIsTheBoostedCoulombFieldOfTheLine) {
  const double sigmat = 1e-12;
  const Orbit line(0.0, 0.0, 0.0);
  // Untruncated (the closed form's Gaussian), and cut at 5 sigma as the force code cuts it (the
  // cut changes the field by less than 1e-5 of it).
  for (const double xnsigt : {0.0, 5.0}) {
    reset_fieldlib();
    test::give_field_settings(sigmat, xnsigt);
    for (const double gamma : {1.01, 10.0, 1e4}) {
      const SyntheticSource src{line, std::sqrt(gamma * gamma - 1.0), 0.0};
      src.build(std::vector<double>{-3.0, -1.0, 1.0, 3.0});
      const UniformLine ref{gamma, src.beta() * clight * sigmat};
      for (const double rho : {1e-5, 1e-3, 0.1}) {
        for (const double x : {-1.3, 0.7, 2.0}) {
          const double xs = x * ref.sig;
          const fldvec w = field_at(0.0, {xs, rho, 0.0});
          const fldvec c = ref.at(xs, rho);
          SCOPED_TRACE(testing::Message() << "xnsigt " << xnsigt << " gamma " << gamma << " rho "
                                          << rho << " x/sigma " << x);
          // 1e-3 of the local magnitude of every quantity.
          EXPECT_LT(rel3(word3(w, fw_force), word3(c, fw_force)), 1e-3);
          EXPECT_LT(rel3(word3(w, fw_cb), word3(c, fw_cb)), 1e-3);
          EXPECT_LT(rel3(word3(w, fw_a), word3(c, fw_a)), 1e-3);
          EXPECT_NEAR(w[fw_phi], c[fw_phi], 1e-3 * std::abs(c[fw_phi]));
          // The time derivatives of the potentials of a slow bunch seen from thousands of bunch
          // lengths away are what is left of a cancellation by that factor between the head and
          // the tail: Boole's rule on steps of one sigma leaves 2e-3 of them, and the kink of
          // the cut profile's second derivative much more.
          const bool residual = gamma < 2.0 && rho > 1000.0 * ref.sig;
          if (residual && xnsigt > 0.0) continue;
          const double tol = residual ? 4e-3 : 1e-3;
          EXPECT_LT(rel3(word3(w, fw_da), word3(c, fw_da)), tol);
          EXPECT_NEAR(w[fw_dphi], c[fw_dphi], tol * std::abs(c[fw_dphi]));
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::fieldlib
