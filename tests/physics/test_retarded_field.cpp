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
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "../support/quadrature.hpp"
#include "../support/source_path.hpp"
#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"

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
          // The time derivatives of the potentials of a slow bunch seen from many bunch lengths
          // away are what is left of a cancellation between its head and its tail by that
          // factor: Boole's rule on steps of one sigma leaves a few 1e-3 of them.
          const bool residual = gamma < 2.0 && rho > 10.0 * ref.sig;
          const double tol = residual ? 5e-3 : 1e-3;
          EXPECT_LT(rel3(word3(w, fw_da), word3(c, fw_da)), tol);
          EXPECT_NEAR(w[fw_dphi], c[fw_dphi], tol * std::abs(c[fw_dphi]));
        }
      }
    }
  }
}

TEST(RetardedFieldPhysics, LongBunchesAndHighEnergiesEndAndGiveTheBoostedCoulombField) {
  // Sub-bunches of 1 km and 100 km and Lorentz factors up to 1e7 on a straight path whose
  // crossings lie as little as 10 um apart: the retarded windows span up to 2 gamma^2 times a
  // bunch length of arc, and the mesh finds the magnet edges between two of its points among
  // the path's change points (here there are none) instead of stepping from crossing to
  // crossing along the whole span.
  struct Case {
    double gamma;
    double sig;  // rms length [m]
    double x;    // observer's lead over the centre, in rms lengths
    double rho;  // its distance from the line [m]
  };
  const Orbit line(0.0, 0.0, 0.0);
  const std::vector<double> crossings = {-5.0, -2.0, -2.0 + 1e-5, 1.0, 4.0};
  auto field_of = [&](const Case& k) {
    const SyntheticSource src{line, std::sqrt(k.gamma * k.gamma - 1.0), 0.0};
    reset_fieldlib();
    test::give_field_settings(k.sig / (src.beta() * clight), 5.0);
    src.build(crossings);
    return field_at(0.0, {k.x * k.sig, k.rho, 0.0});
  };
  for (const Case& k : {Case{10.0, 1e3, 0.7, 10.0}, Case{10.0, 1e5, 0.7, 1e3},
                        Case{1e4, 1e3, 0.7, 1.0}, Case{1e7, 1.0, 0.7, 1e-3}}) {
    SCOPED_TRACE(testing::Message() << "gamma " << k.gamma << " sigma " << k.sig);
    const fldvec w = field_of(k);
    const fldvec c = UniformLine{k.gamma, k.sig}.at(k.x * k.sig, k.rho);
    EXPECT_LT(rel3(word3(w, fw_force), word3(c, fw_force)), 1e-3);
    EXPECT_LT(rel3(word3(w, fw_cb), word3(c, fw_cb)), 1e-3);
    EXPECT_NEAR(w[fw_phi], c[fw_phi], 1e-3 * std::abs(c[fw_phi]));
  }
  // A momentum of 1e19 eV/c: beta rounds to 1, and the retarded geometry to its rounding; the
  // call ends with finite words.
  for (const double v : field_of(Case{1e19 / 510998.95, 1.0, 0.7, 1e-2}))
    EXPECT_TRUE(std::isfinite(v));
}

/// What run_ends hands over when a test catches it instead of ending the job.
struct RunEnded {
  std::string line;
};
[[noreturn]] void throw_run_end(std::string_view line) { throw RunEnded{std::string(line)}; }

TEST(RetardedFieldPhysics, FarRetardedWindowOnTheStraightBeforeABendIsTheBoostedCoulombField) {
  // An observer that leads the sub-bunch by n of its rms lengths sees charge emitted about
  // 2 gamma^2 n sigma behind (up to 2e9 m here), where the retarded time offset is known only to
  // the rounding of times of that size: the mesh must still advance at every step, and the field
  // is that of the uniformly moving line as long as the window lies on the straight (the bend
  // ahead is never seen). The observer is at rest, 0.1 mm off the path, as a neighbour in a
  // bunch; the cases cover every gamma, lead, straight and length of the table.
  run::set_run_ends_handler(throw_run_end);
  const double rho = 1e-4;
  int cases = 0;
  for (const double gamma : {10.0, 1e3, 1e4, 1e5}) {
    for (const double straight : {1.0, 10.0, 100.0}) {
      Orbit orbit(0.0, 0.0, 0.0);
      orbit.section(straight, 0.0).section(1.0, 1.0 / 10.35);
      const SyntheticSource src{orbit, std::sqrt(gamma * gamma - 1.0), 0.0};
      for (const double sig : {5e-6, 20e-6, 100e-6}) {
        reset_fieldlib();
        test::give_field_settings(sig / (src.beta() * clight), 5.0);
        src.build(std::vector<double>{straight, straight + 1.0});
        const UniformLine ref{gamma, sig};
        for (const double n : {1.0, 25.0, 100.0, 1000.0, -1.0, -25.0, -100.0, -1000.0}) {
          // Observers before the bend entrance only: beyond it the path is no longer straight.
          if (n * sig > straight) continue;
          SCOPED_TRACE(testing::Message() << "gamma " << gamma << " straight " << straight
                                          << " sigma " << sig << " lead " << n);
          ++cases;
          fldvec w{};
          try {
            w = field_at(0.0, {n * sig, rho, 0.0});
          } catch (const RunEnded& e) {
            ADD_FAILURE() << "the field call ended the run: " << e.line;
            continue;
          }
          const fldvec c = ref.at(n * sig, rho);
          // 1e-3 of the field, along and across the path, as for the bunch seen from nearby.
          // Far ahead the time offset of a charge 2 gamma^2 n sigma back is the difference of
          // times 2 gamma^2 n sigma / c; behind and ahead the field is 1/gamma^2 of its
          // elements' (R/c) d(lambda)/dt terms, R/sigma times the Coulomb field at rest: neither
          // leaves more than 1e-3 here.
          const double tol = 1e-3;
          const Vec3 f = word3(w, fw_force);
          const Vec3 fc = word3(c, fw_force);
          EXPECT_NEAR(f[0], fc[0], tol * norm(fc));
          EXPECT_NEAR(f[1], fc[1], tol * norm(fc));
          EXPECT_NEAR(f[2], fc[2], tol * norm(fc));
          EXPECT_NEAR(w[fw_phi], c[fw_phi], tol * std::abs(c[fw_phi]));
        }
      }
    }
  }
  run::set_run_ends_handler(nullptr);
  EXPECT_EQ(cases, 288);
}

TEST(RetardedFieldPhysics, ObserverBehindAndBesideAFastBunchSeesTheBoostedCoulombField) {
  // Observers up to decimetres behind and beside the bunch on a straight, among them at 45
  // degrees behind, where the retarded window lies around the observer's nearest point: the
  // field there is 1/gamma^2 of what its elements' terms are, on every side.
  Orbit orbit(0.0, 0.0, 0.0);
  orbit.section(3.0, 0.0).section(1.0, 1.0 / 10.35);
  for (const double gamma : {10.0, 1e4}) {
    const SyntheticSource src{orbit, std::sqrt(gamma * gamma - 1.0), 0.0};
    for (const double sig : {20e-6, 1e-3}) {
      reset_fieldlib();
      test::give_field_settings(sig / (src.beta() * clight), 5.0);
      src.build(std::vector<double>{3.0, 4.0});
      const UniformLine ref{gamma, sig};
      for (const auto& [x, rho] : std::vector<std::array<double, 2>>{
               {-0.3, 0.3}, {-0.1, 0.1}, {-0.01, 0.01}, {-0.3, 0.01}, {0.1, 0.1}}) {
        SCOPED_TRACE(testing::Message()
                     << "gamma " << gamma << " sigma " << sig << " x " << x << " rho " << rho);
        const fldvec w = field_at(0.0, {x, rho, 0.0});
        const fldvec c = ref.at(x, rho);
        const Vec3 fc = word3(c, fw_force);
        EXPECT_NEAR(w[fw_force], fc[0], 1e-3 * norm(fc));
        EXPECT_NEAR(w[fw_force + 1], fc[1], 1e-3 * norm(fc));
      }
    }
  }
}

TEST(RetardedFieldPhysics, FarWindowOnALongPathIsFoundToItsRounding) {
  // A path that is straight for 10^4 km behind the source: the window of an observer leading by
  // 25 rms lengths at gamma 1e5 (2.5e3 km back) lies on the path, where its ends are solved by
  // Newton's method on a retardation function known only to its rounding there (about 10 m of
  // arc length against an accuracy of 0.05 sigma). The search ends silently at that rounding.
  for (const double gamma : {1e4, 1e5}) {
    const double sig = 5e-6;
    const double len = 1e7;
    Orbit orbit(0.0, 0.0, 0.0);
    orbit.section(len, 0.0).section(1.0, 1.0 / 10.35);
    const SyntheticSource src{orbit, std::sqrt(gamma * gamma - 1.0), len - 1.0};
    reset_fieldlib();
    test::give_field_settings(sig / (src.beta() * clight), 5.0);
    src.build(std::vector<double>{0.0, len, len + 1.0});
    const UniformLine ref{gamma, sig};
    for (const double n : {25.0, 1000.0}) {
      SCOPED_TRACE(testing::Message() << "gamma " << gamma << " lead " << n);
      testing::internal::CaptureStdout();
      const fldvec w = field_at(0.0, {n * sig, 1e-4, 0.0});
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      const fldvec c = ref.at(n * sig, 1e-4);
      EXPECT_LT(rel3(word3(w, fw_force), word3(c, fw_force)), 1e-3);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A circle.

/// A source on a circle of radius r (anticlockwise, from the orbit's start) with Lorentz factor
/// gamma, now 2 rad into an arc of 3 rad; before and after the arc the orbit is straight.
struct CircleSource {
  double r;
  double gamma;
  Orbit orbit{0.0, 0.0, 0.0};
  double s_now;

  CircleSource(double radius, double g) : r(radius), gamma(g), s_now(2.0 * radius) {
    orbit.section(3.0 * radius, 1.0 / radius);
  }
  [[nodiscard]] SyntheticSource source() const {
    return {orbit, std::sqrt(gamma * gamma - 1.0), s_now};
  }
};

/// Path arc length at which the charge u ahead of the source's centre emits what reaches the
/// observer at time t: t - (s - u)/(beta c) = |obs - r(s)|/c, the left side less the right
/// decreasing in s; by bisection on the orbit's own geometry.
double emission_point(const SyntheticSource& src, const Vec3& obs, double t, double u) {
  const double bc = src.beta() * clight;
  auto late = [&](double s) {
    const auto st = src.in_source_frame(s);
    const Vec3 d = {obs[0] - st.x, obs[1] - st.y, obs[2]};
    return t - (s - u) / bc - norm(d) / clight < 0.0;
  };
  double hi = u + bc * t;  // where the charge is at t: too late by the light time
  double lo = hi - 1.0;
  while (late(lo)) lo = hi - 2.0 * (hi - lo);
  for (int i = 0; i < 300; ++i) {
    const double m = 0.5 * (lo + hi);
    if (m <= lo || m >= hi) break;
    (late(m) ? hi : lo) = m;
  }
  return 0.5 * (lo + hi);
}

/// 1 - beta n.e for the unit vectors n and e, as (1 - beta) + beta |n - e|^2 / 2 with
/// 1 - beta = 1 / (gamma^2 (1 + beta)): without the rounding of 1 - n.e, which for a fast charge
/// seen along its motion would be near the whole of the difference.
double doppler(const SyntheticSource& src, const Vec3& n, const Vec3& e) {
  const double b = src.beta();
  const Vec3 ne = {n[0] - e[0], n[1] - e[1], n[2] - e[2]};
  return 1.0 / ((src.p * src.p + 1.0) * (1.0 + b)) + 0.5 * b * dot(ne, ne);
}

/// Lienard-Wiechert field (force words E for an observer at rest, cB, phi, A) of a point charge
/// of 1 C moving on the source's orbit, at the observer when what the charge sent from the path
/// arc length s arrives there.
fldvec lienard_wiechert_from(const SyntheticSource& src, const Vec3& obs, double s) {
  const double b = src.beta();
  const double gamma = std::sqrt(src.p * src.p + 1.0);
  const auto st = src.in_source_frame(s);
  const Vec3 d = {obs[0] - st.x, obs[1] - st.y, obs[2]};
  const double R = norm(d);
  const Vec3 n = {d[0] / R, d[1] / R, d[2] / R};
  const Vec3 bv = {b * std::cos(st.phi), b * std::sin(st.phi), 0.0};
  const double kap = src.orbit.curvature(src.s_now + s);
  // d(beta)/dt = beta^2 c kappa times the unit normal toward the centre.
  const double acc = b * b * clight * kap;
  const Vec3 bdot = {-acc * std::sin(st.phi), acc * std::cos(st.phi), 0.0};
  const double k = doppler(src, n, {std::cos(st.phi), std::sin(st.phi), 0.0});
  const Vec3 nb = {n[0] - bv[0], n[1] - bv[1], n[2] - bv[2]};
  const Vec3 rad = cross(n, cross(nb, bdot));
  fldvec w{};
  for (std::size_t i = 0; i < 3; ++i) {
    w[fw_force + i] =
        coulomb * (nb[i] / (gamma * gamma * k * k * k * R * R) + rad[i] / (clight * k * k * k * R));
  }
  const Vec3 cb = cross(n, word3(w, fw_force));
  const double phi = coulomb / (k * R);
  for (std::size_t i = 0; i < 3; ++i) {
    w[fw_cb + i] = cb[i];
    w[fw_a + i] = bv[i] * phi / clight;
  }
  w[fw_phi] = phi;
  return w;
}

/// The same for the charge u ahead of the source's centre (at path arc length u at time 0), at
/// the observer at time t.
fldvec lienard_wiechert(const SyntheticSource& src, const Vec3& obs, double t, double u = 0.0) {
  return lienard_wiechert_from(src, obs, emission_point(src, obs, t, u));
}

TEST(RetardedFieldPhysics, ShortBunchOnACircleIsALienardWiechertCharge) {
  for (const double gamma : {5.0, 30.0}) {
    reset_fieldlib();
    const double sigmat = 3e-15;  // 1 um: point-like against every scale of the field below
    test::give_field_settings(sigmat, 5.0);
    const CircleSource c(2.0, gamma);
    const SyntheticSource src = c.source();
    src.build(c.orbit.ends());
    auto off = [&](double s, double out, double z) {
      const auto st = src.in_source_frame(s);
      return Vec3{st.x + out * std::sin(st.phi), st.y - out * std::cos(st.phi), z};
    };
    // Ahead (on the tangent and beyond the bend's chord), abeam outside and inside, behind.
    for (const Vec3& obs : {Vec3{0.3, 0.02, 0.0}, Vec3{0.5, -0.05, 0.03}, off(0.0, 0.2, 0.0),
                            off(0.0, -0.3, 0.05), off(-0.5, 0.05, 0.0), off(-1.5, 0.1, -0.02)}) {
      SCOPED_TRACE(testing::Message() << "gamma " << gamma << " observer " << obs[0] << " "
                                      << obs[1] << " " << obs[2]);
      const fldvec w = field_at(0.0, obs);
      const fldvec l = lienard_wiechert(src, obs, 0.0);
      // 1e-3 of the local magnitude (the bunch's length corrects it by (sigma/scale)^2 < 1e-6).
      EXPECT_LT(rel3(word3(w, fw_force), word3(l, fw_force)), 1e-3);
      EXPECT_LT(rel3(word3(w, fw_cb), word3(l, fw_cb)), 1e-3);
      EXPECT_LT(rel3(word3(w, fw_a), word3(l, fw_a)), 1e-3);
      EXPECT_NEAR(w[fw_phi], l[fw_phi], 1e-3 * l[fw_phi]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Steady state in a bend.

/// The longitudinal force on a particle riding with a bunch of rms length sig deep in a bend of
/// radius r, at the offsets z (in units of sig, positive toward the head).
std::vector<double> steady_force(double r, double sig, const std::vector<double>& zs) {
  reset_fieldlib();
  const double gamma = 1e4;
  const double sigmat = sig / (std::sqrt(1.0 - 1.0 / (gamma * gamma)) * clight);
  test::give_field_settings(sigmat, 5.0);
  Orbit orbit(0.0, 0.0, 0.0);
  orbit.section(1.5, 1.0 / r).section(0.5, 1.0 / r);
  const SyntheticSource src{orbit, std::sqrt(gamma * gamma - 1.0), 1.5};
  src.build(orbit.ends());
  std::vector<double> f;
  for (const double z : zs) {
    // On the path, along its tangent.
    pthpnt p{};
    path(z * sig, 31, p);
    const fldvec w = field_at(0.0, p.r, gamma, p.e);
    f.push_back(dot(word3(w, fw_force), p.e));
  }
  return f;
}

TEST(RetardedFieldPhysics, SteadyStateForceDeepInABendFollowsThePublishedLaw) {
  const std::vector<double> zs = {-2.5, -1.5, -0.8, 0.0, 0.5, 1.0, 1.5, 2.5};
  const double r = 1.0;
  const double sig = 2e-4;
  const std::vector<double> f = steady_force(r, sig, zs);
  // The law for the energy loss w(z); the force is -w / (4 pi eps0) per coulomb. Shape and size
  // within 2 % of its peak (the law is the limit sigma >> R / gamma^3 and of a bunch deep in a
  // bend: 1.5 m of arc is 8 overtaking lengths (24 sigma R^2)^(1/3)).
  double peak = 0.0;
  std::vector<double> law;
  for (const double z : zs) {
    law.push_back(-coulomb * test::w_steady(z * sig, r, sig));
    peak = std::max(peak, std::abs(law.back()));
  }
  for (std::size_t i = 0; i < zs.size(); ++i)
    EXPECT_NEAR(f[i], law[i], 0.02 * peak) << "z/sigma " << zs[i];
  // Its scaling, R^(-2/3) and sigma^(-4/3), within 1 % at the offsets where the force is large.
  const std::vector<double> f2r = steady_force(2.0 * r, sig, zs);
  const std::vector<double> f2s = steady_force(r, 2.0 * sig, zs);
  for (std::size_t i = 0; i < zs.size(); ++i) {
    if (std::abs(law[i]) < 0.3 * peak) continue;
    EXPECT_NEAR(f2r[i] / f[i], std::pow(2.0, -2.0 / 3.0), 0.01 * std::pow(2.0, -2.0 / 3.0))
        << "z/sigma " << zs[i];
    EXPECT_NEAR(f2s[i] / f[i], std::pow(2.0, -4.0 / 3.0), 0.01 * std::pow(2.0, -4.0 / 3.0))
        << "z/sigma " << zs[i];
  }
}

// ---------------------------------------------------------------------------------------------
// A short stretch of the path inside the retarded windows.

/// The fields of a source of 5 GeV/c (a sub-bunch of 20 um rms) on the orbit, now at s_now,
/// at observers on its path (leads of -20 to 2 rms lengths) and 0.1 mm to either side of its
/// centre: the force along the observer's heading and across it, and the mesh points of each
/// field call.
struct StretchFields {
  std::vector<double> along;
  std::vector<double> across;
  std::vector<int> points;
};

StretchFields stretch_fields(const Orbit& orbit, double s_now) {
  const double p0 = 5e9 / 510998.95;
  const double sig = 20e-6;
  const SyntheticSource src{orbit, p0, s_now};
  reset_fieldlib();
  test::give_field_settings(sig / (src.beta() * clight), 5.0);
  src.build(orbit.ends());
  const double gamma = std::sqrt(p0 * p0 + 1.0);
  StretchFields f;
  auto observe = [&](const Vec3& r, const Vec3& e) {
    const Vec3 force = word3(field_at(0.0, r, gamma, e), fw_force);
    f.along.push_back(dot(force, e));
    f.across.push_back(force[1] * e[0] - force[0] * e[1]);
    f.points.push_back(fsidat.ipnt);
  };
  // Behind the sub-bunch (short windows around the observer) and within it (windows reaching
  // back over the bend and along the straight before it). Not at the centre itself, where the
  // force across the path turns on the rounding of the observer's offset from it.
  for (const double z : {-20.0, -8.0, -2.0, -1.0, 0.5, 1.0, 2.0}) {
    pthpnt p{};
    path(z * sig, 31, p);
    observe(p.r, p.e);
  }
  for (const double side : {-1e-4, 1e-4}) observe({0.0, side, 0.0}, {1.0, 0.0, 0.0});
  return f;
}

TEST(RetardedFieldPhysics, ShortStretchOfThePathChangesNeitherTheForceNorTheCost) {
  // A bend of R = 10.35 m and 0.3 m after a straight of 1 m, at 5 GeV/c: the windows of
  // observers in the sub-bunch reach back over the bend and the straight. Written as two halves
  // with a drift of g between them, the source 0.1 m past the drift (0.25 m into the bend either
  // way), against the bend in one piece; and the bend followed by a magnet of length g that
  // leaves the path straight (a quadrupole passed on its axis), the source 0.1 m past it,
  // against the bend alone with the source as far past its exit: the same path, its crossings
  // g apart.
  const double k = 1.0 / 10.35;
  Orbit bend(0.0, 0.0, 0.0);
  bend.section(1.0, 0.0).section(0.3, k).section(1.0, 0.0);
  const StretchFields one = stretch_fields(bend, 1.25);
  for (const double g : {1e-12, 1e-9, 1e-6, 1e-4, 1e-3}) {
    Orbit halves(0.0, 0.0, 0.0);
    halves.section(1.0, 0.0).section(0.15, k).section(g, 0.0).section(0.15, k).section(1.0, 0.0);
    Orbit magnet(0.0, 0.0, 0.0);
    magnet.section(1.0, 0.0).section(0.3, k).section(g, 0.0).section(1.0, 0.0);
    const StretchFields alone = stretch_fields(bend, 1.4 + g);
    for (const auto& [what, f, ref] :
         {std::tuple{"two halves", stretch_fields(halves, 1.25 + g), one},
          std::tuple{"magnet", stretch_fields(magnet, 1.4 + g), alone}}) {
      SCOPED_TRACE(testing::Message() << what << ", stretch of " << g << " m");
      double peak = 0.0;
      for (const double v : ref.along) peak = std::max(peak, std::abs(v));
      ASSERT_GT(peak, 0.0);
      // Up to 1 um the two halves' path differs from the whole bend's by less than g (its
      // heading by g / R) and the forces by about g over the windows' 0.4 m, 4e-6 of the peak
      // at 1 um: within 1e-4 of the largest force along. Longer drifts change the path itself
      // (by 4.4e-3 of the peak at 1 mm): finite, and within 2 % of the peak. Past the magnet
      // the path is the same whatever g: 1e-4 of the peak.
      const double tol = std::string_view(what) == "magnet" || g <= 1e-6 ? 1e-4 : 2e-2;
      for (std::size_t i = 0; i < f.along.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "observer " << i);
        EXPECT_TRUE(std::isfinite(f.along[i]) && std::isfinite(f.across[i]));
        EXPECT_NEAR(f.along[i], ref.along[i], tol * peak);
        EXPECT_NEAR(f.across[i], ref.across[i], tol * peak);
        // The cost follows the window: the points the path without the stretch needs and the
        // two points on either side of each magnet edge the stretch adds. The mesh once
        // stepped at most four times the shortest distance between crossings, or filled its
        // 10^4 points: up to 9945 here.
        EXPECT_LE(f.points[i], ref.points[i] + 4);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Maxwell's equations.

TEST(RetardedFieldPhysics, FieldsAndPotentialsSatisfyMaxwellsEquations) {
  reset_fieldlib();
  const double sigmat = 1e-12;
  test::give_field_settings(sigmat, 5.0);
  const CircleSource c(1.0, 10.0);
  const SyntheticSource src = c.source();
  src.build(c.orbit.ends());
  for (const Vec3& obs :
       {Vec3{0.0005, -0.004, 0.002}, Vec3{0.02, 0.01, 0.0}, Vec3{-0.3, -0.05, 0.01}}) {
    SCOPED_TRACE(testing::Message() << "observer " << obs[0] << " " << obs[1] << " " << obs[2]);
    const fldvec w = field_at(0.0, obs);
    // Fourth-order central differences with a step of 1e-5 m (the field varies on the bunch
    // length, 3e-4 m, and the distance): their error is below 1e-6.
    const double h = 1e-5;
    const double ht = h / clight;
    auto diff = [&](std::size_t axis, std::size_t word) {
      auto at = [&](double m) {
        Vec3 p = obs;
        p[axis] += m * h;
        return field_at(0.0, p)[word];
      };
      return (8.0 * (at(1) - at(-1)) - (at(2) - at(-2))) / (12.0 * h);
    };
    auto tdiff = [&](std::size_t word) {
      auto at = [&](double m) { return field_at(m * ht, obs)[word]; };
      return (8.0 * (at(1) - at(-1)) - (at(2) - at(-2))) / (12.0 * ht);
    };
    // E = -grad phi - dA/dt.
    const Vec3 e = word3(w, fw_force);
    Vec3 emax{};
    for (std::size_t i = 0; i < 3; ++i) emax[i] = -diff(i, fw_phi) - w[fw_da + i];
    EXPECT_LT(rel3(emax, e), 1e-3);
    // cB = c curl A.
    const Vec3 cb = word3(w, fw_cb);
    const Vec3 curl = {clight * (diff(1, fw_a + 2) - diff(2, fw_a + 1)),
                       clight * (diff(2, fw_a) - diff(0, fw_a + 2)),
                       clight * (diff(0, fw_a + 1) - diff(1, fw_a))};
    EXPECT_LT(rel3(curl, cb), 1e-3);
    // The time derivatives are those of the potentials.
    EXPECT_NEAR(tdiff(fw_phi), w[fw_dphi], 1e-3 * std::abs(w[fw_dphi]));
    Vec3 da{};
    for (std::size_t i = 0; i < 3; ++i) da[i] = tdiff(fw_a + i);
    EXPECT_LT(rel3(da, word3(w, fw_da)), 1e-3);
    // Lorenz gauge: div A = -dphi/dt / c^2.
    const double div = diff(0, fw_a) + diff(1, fw_a + 1) + diff(2, fw_a + 2);
    const double dphi = w[fw_dphi] / (clight * clight);
    EXPECT_NEAR(div, -dphi, 1e-3 * std::abs(dphi));
  }
}

// ---------------------------------------------------------------------------------------------
// Switches of the near-field treatment.

/// Largest jump of the 14 words between two fields, each word group relative to its magnitude.
double jump(const fldvec& a, const fldvec& b) {
  double j = 0.0;
  for (const std::size_t w : {fw_force, fw_cb, fw_a, fw_da})
    j = std::max(j, rel3(word3(a, w), word3(b, w)));
  for (const std::size_t w : {fw_phi, fw_dphi})
    j = std::max(j, std::abs(a[w] - b[w]) / std::abs(b[w]));
  return j;
}

TEST(RetardedFieldPhysics, FieldIsContinuousWhereTheNearFieldTreatmentSwitches) {
  const double sigmat = 1e-12;
  const CircleSource c(1.0, 50.0);
  const double sigs = c.source().beta() * clight * sigmat;
  auto beside = [&](double d) {
    pthpnt p{};
    path(0.3 * sigs, 31, p);
    return Vec3{p.r[0] - d * p.e[1], p.r[1] + d * p.e[0], 0.0};
  };
  auto setup = [&](bool extract) {
    reset_fieldlib();
    test::give_field_settings(sigmat, 5.0);
    finit("1dpoleex", extract ? 1.0 : 0.0);
    c.source().build(c.orbit.ends());
  };
  // The near range appears where the distance falls below its radius, relacc^(1/3) sigma.
  setup(false);
  const double m = sigs * std::cbrt(1e-4);
  EXPECT_LT(jump(field_at(0.0, beside(m * (1.0 - 1e-7))), field_at(0.0, beside(m * (1.0 + 1e-7)))),
            1e-4);
  // With extraction, the series in d/c of the line-charge differences takes over at 1e-3 sigma;
  // to third order it meets the direct differences within 4e-8 inside the bunch (1.6e-6 where
  // the field nearly vanishes, 3.9 sigma behind the centre).
  setup(true);
  const double ds = 1e-3 * sigs;
  EXPECT_LT(
      jump(field_at(0.0, beside(ds * (1.0 - 1e-9))), field_at(0.0, beside(ds * (1.0 + 1e-9)))),
      1e-6);
  for (const double along : {-3.9, -2.0, 1.7}) {
    auto at = [&](double d) {
      pthpnt p{};
      path(along * sigs, 31, p);
      return Vec3{p.r[0] - d * p.e[1], p.r[1] + d * p.e[0], 0.0};
    };
    EXPECT_LT(jump(field_at(0.0, at(ds * (1.0 - 1e-9))), field_at(0.0, at(ds * (1.0 + 1e-9)))),
              1e-5)
        << along;
  }
  // The velocity factors switch to their series at gamma 20.
  fldvec f[2];
  for (int i = 0; i < 2; ++i) {
    reset_fieldlib();
    test::give_field_settings(sigmat, 5.0);
    const double g = 20.0 * (i == 0 ? 1.0 - 1e-12 : 1.0 + 1e-12);
    const test::SyntheticSource src{c.orbit, std::sqrt(g * g - 1.0), c.s_now};
    src.build(c.orbit.ends());
    f[i] = field_at(0.0, {0.001, 0.002, 0.0}, g, {1.0, 0.0, 0.0});
  }
  EXPECT_LT(jump(f[0], f[1]), 1e-4);
}

// ---------------------------------------------------------------------------------------------
// A magnet edge inside a finite bunch's retarded window.

/// The truncated Gaussian of the library's bunch, of 1 C: rho(tau) = A exp(-x^2/2) - B + C tau^2
/// for |x| = |tau|/sigmat < X, its value and slope zero at the cut, its integral 1/c.
struct TruncatedGaussian {
  double sigmat;
  double X;
  double A, B, C;
  TruncatedGaussian(double st, double cut) : sigmat(st), X(cut) {
    const double e = std::exp(-0.5 * X * X);
    const double T = X * st;
    // C = A e / (2 sigmat^2), B = A e (1 + X^2/2); the integral fixes A.
    const double per_a = st * std::sqrt(2.0 * pi) * std::erf(X / std::sqrt(2.0)) -
                         2.0 * T * e * (1.0 + 0.5 * X * X) + 2.0 * T * T * T * e / (6.0 * st * st);
    A = 1.0 / clight / per_a;
    B = A * e * (1.0 + 0.5 * X * X);
    C = A * e / (2.0 * st * st);
  }
  [[nodiscard]] double operator()(double tau) const {
    const double x = tau / sigmat;
    return std::abs(x) >= X ? 0.0 : A * std::exp(-0.5 * x * x) - B + C * tau * tau;
  }
};

/// E and cB at the observer (at rest) at time 0 of the source's sub-bunch: the Lienard-Wiechert
/// fields of its charge elements, summed by adaptive quadrature over the path arc length s from
/// which they reach the observer. The element u ahead of the centre sends from s where
/// u = s + beta R(s), R the distance from r(s) to the observer, so the sum over u is one over s
/// with the weight du/ds = 1 - beta n.e (n the direction to the observer, e the orbit's tangent)
/// and needs the retarded times of the window's ends alone. Over s it is smooth between the
/// magnet edges (at the orbit arc lengths edges), where it is split. Over u it would peak within
/// 1/(2 gamma^2) of the window where the line of sight runs along the orbit, as it does past the
/// inflection of an S-bend, with every retarded time solved to a rounding 2 gamma^2 times that
/// of the times themselves. For an observer moving with velocity bobs c, the first three words
/// are instead the force per unit charge E + bobs x cB, summed (to its own accuracy) in place of
/// E and cB: near a fast bunch the two cancel to far below either. The sum is good to rtol of
/// its largest word. For a moving observer each piece is bisected at most 20 times: where the
/// line of sight runs along the orbit, E and bobs x cB are 2 gamma^2 times the force (and more),
/// and their rounding would keep the panels there from ever meeting the tolerance; with 40
/// bisections the sum is the same to 1e-9.
std::array<double, 6> bunch_lienard_wiechert(const SyntheticSource& src, const Vec3& obs,
                                             const TruncatedGaussian& prof,
                                             const std::vector<double>& edges,
                                             const Vec3& bobs = {0.0, 0.0, 0.0},
                                             double rtol = 1e-7) {
  const double b = src.beta();
  const double bc = b * clight;
  const double half = prof.X * prof.sigmat * bc;
  const bool moving = norm(bobs) > 0.0;
  // Charge per unit s: the profile at the time offset -u/(beta c) of the element, over beta,
  // times du/ds.
  auto f = [&](double s) {
    const auto st = src.in_source_frame(s);
    const Vec3 d = {obs[0] - st.x, obs[1] - st.y, obs[2]};
    const double r = norm(d);
    const double u = s + b * r;
    const double dud =
        doppler(src, {d[0] / r, d[1] / r, d[2] / r}, {std::cos(st.phi), std::sin(st.phi), 0.0});
    const double q = prof(-u / bc) / b * dud;
    const fldvec w = lienard_wiechert_from(src, obs, s);
    const Vec3 vb = cross(bobs, word3(w, fw_cb));
    std::array<double, 6> v{};
    for (std::size_t i = 0; i < 3; ++i) {
      v[i] = q * (w[fw_force + i] + vb[i]);
      v[3 + i] = moving ? 0.0 : q * w[fw_cb + i];
    }
    return v;
  };
  const double lo = emission_point(src, obs, 0.0, -half);
  const double hi = emission_point(src, obs, 0.0, half);
  std::vector<double> cuts = {lo, hi};
  for (const double e : edges)
    if (lo < e - src.s_now && e - src.s_now < hi) cuts.push_back(e - src.s_now);
  std::sort(cuts.begin(), cuts.end());
  auto sum = [&](double tol) {
    std::array<double, 6> v{};
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
      test::add_scaled(v, 1.0, integrate(f, cuts[i], cuts[i + 1], tol, moving ? 20 : 0));
    return v;
  };
  const double rough = test::largest(sum(std::numeric_limits<double>::infinity()));
  return sum(rtol * test::largest(sum(1e-3 * rough)));
}

TEST(RetardedFieldPhysics, BunchAcrossAMagnetEdgeIsTheSumOfItsLienardWiechertCharges) {
  using Sections = std::vector<std::array<double, 2>>;  // length [m], signed curvature [1/m]
  struct Case {
    const char* what;
    Sections sections;  // of the orbit, which comes in along +x through the origin
    double gamma;
    double sigmat;  // [s]
    double s_now;   // orbit arc length of the bunch centre now [m]
    Vec3 obs;       // laboratory observer [m]
    double edge;    // orbit arc length of an edge inside the observer's window [m]
    bool moving;    // the observer moves with the bunch: its force is compared, not E and cB
  };
  // A bend of 1 m radius turning toward +y. Off-path observers 2 m from its entrance at angles
  // from its tangent, the bunch 2 m of light time past the entrance (and 0.4 mm, about a sigma,
  // more); observers behind and beside a bunch just past the entrance; an observer 5 cm above a
  // short bunch at gamma 1000, 0.414 m into the bend, where the first images of plates 10 cm
  // apart observe it. Each window holds the entrance, where the integrand jumps and its large
  // terms (R/sigma_s times the field) cancel only over the whole window.
  std::vector<Case> cases;
  const Sections bend = {{2.5, 1.0}};
  const double b5 = std::sqrt(1.0 - 1.0 / 25.0);
  for (const double angle : {0.3, 1.0, 1.8, 2.5})
    cases.push_back({"2 m outside the bend", bend, 5.0, 1e-12, 2.0 * b5 + 4e-4,
                     {2.0 * std::cos(angle), -2.0 * std::sin(angle), 0.0}, 0.0, false});
  for (const double angle : {0.3, 1.0})
    cases.push_back({"2 m inside the bend", bend, 5.0, 1e-12, 2.0 * b5 + 4e-4,
                     {2.0 * std::cos(angle), 2.0 * std::sin(angle), 0.0}, 0.0, false});
  // A longer bunch at gamma 20, 1.5 m of light time past the entrance, seen from 10 cm above
  // the plane.
  const double b20 = std::sqrt(1.0 - 1.0 / 400.0);
  for (const double angle : {0.6, 1.4, 2.2})
    cases.push_back({"1.5 m outside the bend, above", bend, 20.0, 3e-12, 1.5 * b20 + 2e-4,
                     {1.5 * std::cos(angle), -1.5 * std::sin(angle), 0.1}, 0.0, false});
  cases.push_back({"behind", bend, 5.0, 1e-12, 0.005, {-0.005, 0.001, 0.0}, 0.0, false});
  cases.push_back({"beside, above", bend, 5.0, 1e-12, 0.01, {0.01, -0.002, 0.001}, 0.0, false});
  cases.push_back({"5 cm above", bend, 1000.0, 1e-13, 0.414,
                   {std::sin(0.414), 1.0 - std::cos(0.414), 0.05}, 0.0, false});
  // Two arcs meeting without a straight between them: 2 m of radius 10 m, then 2 m of radius
  // 5 m or of -10 m (turning back). The bunch is a formation length (24 sigma_s R^2)^(1/3)
  // or less past the junction, where the radiation of the first arc still makes much of its
  // force, and observers moving with it 1 sigma_s above the plane, over its centre and 2 sigma_s
  // ahead of and behind it, feel that force.
  for (const double k2 : {0.2, -0.1}) {
    const Sections arcs = {{2.0, 0.1}, {2.0, k2}};
    const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(2.0, 0.1).section(2.0, k2);
    for (const double gamma : {1e3, 1e4}) {
      const double beta = std::sqrt(1.0 - 1.0 / (gamma * gamma));
      for (const double sig : {2e-5, 1e-4}) {
        const double s_now = 2.0 + (sig < 5e-5 ? 0.15 : 0.3);
        // The lab point ahead of the centre along the orbit, to the left of its heading and up,
        // all in units of sigma_s.
        auto near = [&](double ahead, double left, double up) {
          const auto o = orbit.at(s_now + ahead * sig);
          return Vec3{o.x - left * sig * std::sin(o.phi), o.y + left * sig * std::cos(o.phi),
                      up * sig};
        };
        const double st = sig / (beta * clight);
        const char* what = k2 > 0.0 ? "radius 10 m then 5 m" : "radius 10 m then -10 m";
        for (const Vec3& obs : {near(2.0, 0.0, 1.0), near(-2.0, 0.0, 1.0), near(0.0, 0.0, 1.0)})
          cases.push_back({what, arcs, gamma, st, s_now, obs, 2.0, true});
      }
    }
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.what << ", gamma " << k.gamma << ", sigmat " << k.sigmat
                                    << ", observer " << k.obs[0] << " " << k.obs[1] << " "
                                    << k.obs[2]);
    reset_fieldlib();
    test::give_field_settings(k.sigmat, 5.0);
    Orbit orbit(0.0, 0.0, 0.0);
    for (const auto& [len, curv] : k.sections) orbit.section(len, curv);
    const SyntheticSource src{orbit, std::sqrt(k.gamma * k.gamma - 1.0), k.s_now};
    src.build(orbit.ends());
    Vec3 pos{};
    Vec3 dir{};
    double t = 0.0;
    pthtr1(k.obs[0], k.obs[1], k.obs[2], 0.0, 0.0, src.ct_now(), pos, dir, t);
    // A moving observer runs along the path's tangent at its own arc length.
    Vec3 bobs{};
    if (k.moving) {
      pthpnt p{};
      path(pos[0], 31, p);
      for (std::size_t i = 0; i < 3; ++i) bobs[i] = src.beta() * p.e[i];
    }
    const fldvec w = k.moving ? field_at(t, pos, k.gamma, {bobs[0] / src.beta(),
                                                           bobs[1] / src.beta(), 0.0})
                              : field_at(t, pos);
    // The edge lies inside the observer's retarded window.
    double s1 = 0.0;
    double s2 = 0.0;
    f12get(s1, s2);
    EXPECT_LT(s1, k.edge - k.s_now);
    EXPECT_GT(s2, k.edge - k.s_now);
    // The force of a moving observer to 1e-4 of it, enough against the tolerance below.
    const auto l = bunch_lienard_wiechert(src, pos, TruncatedGaussian(k.sigmat, 5.0),
                                          orbit.ends(), bobs, k.moving ? 1e-4 : 1e-7);
    const Vec3 e = {l[0], l[1], l[2]};
    const Vec3 cb = {l[3], l[4], l[5]};
    if (k.moving) {
      // 1e-3 of the force, as E and cB below (the reference's sum is good to 1e-4 of it).
      EXPECT_LT(rel3(word3(w, fw_force), e), 1e-3);
      continue;
    }
    const double scale = std::max(norm(e), norm(cb));
    EXPECT_LT(rel3(word3(w, fw_force), e) * norm(e) / scale, 1e-3);
    EXPECT_LT(rel3(word3(w, fw_cb), cb) * norm(cb) / scale, 1e-3);
  }
}

}  // namespace
}  // namespace qv::fieldlib
