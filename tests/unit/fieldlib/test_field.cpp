// The field entry and the longitudinal profile: the truncated Gaussian's normalisation and cut,
// the line density on a path, the profile queries, the version line, the path cache, the
// minimiser and its start values, and the chain one field call runs.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fieldlib/internal.hpp"
#include "support/dying.hpp"
#include "support/source_path.hpp"

namespace qv::fieldlib {
namespace {

using test::clight;
using test::exact;
using test::Orbit;
using test::SyntheticSource;
using test::with_stdout_on_stderr;

class Field : public testing::Test {
 protected:
  void SetUp() override { reset_fieldlib(); }

  /// A straight source path along +x, the source now at its middle.
  static const SyntheticSource& straight_source() {
    static const Orbit line(0.0, 0.0, 0.0);
    static const SyntheticSource src{line, 20.0, 0.0};
    src.build(std::vector<double>{-3.0, -1.0, 1.0, 3.0});
    return src;
  }
};

/// The profile rho(tau) of the last lamini.
double rho(double tau) {
  const double x = tau / fbdata.sigmat;
  if (fbdata.xnsigt > 0.0 && std::abs(x) >= fbdata.xnsigt) return 0.0;
  return fbdata.A * std::exp(-x * x / 2.0) - fbdata.B + fbdata.C * tau * tau;
}

/// Composite Simpson rule of rho over [-L, L] with n (even) intervals.
double integral(double L, int n) {
  const double h = 2.0 * L / n;
  double sum = rho(-L) + rho(L);
  for (int i = 1; i < n; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * rho(-L + i * h);
  return sum * h / 3.0;
}

TEST_F(Field, TruncatedProfileCarriesTheChargeAndEndsSmoothly) {
  const double sigmat = 2e-12;
  lamini(3.0, sigmat, 5.0);
  // The integral over the cut is q0/c, to the accuracy of the single-precision erf (the
  // normalisation's only approximate input: 1e-6 relative).
  EXPECT_NEAR(integral(5.0 * sigmat, 4000) * clight / 3.0, 1.0, 1e-6);
  // Density and slope vanish at the cut, from the inside.
  const double cut = 5.0 * sigmat;
  const double x = 5.0;
  const double e = std::exp(-x * x / 2.0);
  EXPECT_NEAR(fbdata.A * e - fbdata.B + fbdata.C * cut * cut, 0.0, 1e-12 * fbdata.A);
  EXPECT_NEAR(-fbdata.A * e * cut / (sigmat * sigmat) + 2.0 * fbdata.C * cut, 0.0,
              1e-12 * fbdata.A / sigmat);
  // No truncation: the plain Gaussian.
  lamini(3.0, sigmat, 0.0);
  EXPECT_EQ(fbdata.B, 0.0);
  EXPECT_EQ(fbdata.C, 0.0);
  EXPECT_DOUBLE_EQ(fbdata.A, 3.0 / clight / (std::sqrt(2.0 * std::numbers::pi) * sigmat));
}

TEST_F(Field, LineDensityFollowsTheProfileAlongThePath) {
  const SyntheticSource& src = straight_source();
  const double beta = src.beta();
  const double sigmat = 1e-12;
  lamini(1.0, sigmat, 5.0);
  pthini();
  double lam = 0.0;
  double dlam = 0.0;
  // At s and t the density is rho(t - s/(beta c)) / beta.
  for (double s : {-0.002, 0.0, 0.0007}) {
    for (double t : {-3e-12, 0.0, 4e-12}) {
      lambda(s, t, lam, dlam);
      const double tau = t - s / (beta * clight);
      EXPECT_NEAR(lam, rho(tau) / beta, 1e-12 * fbdata.A) << s << " " << t;
      const double h = 1e-17;
      EXPECT_NEAR(dlam, (rho(tau + h) - rho(tau - h)) / (2.0 * h) / beta, 1e-6 * fbdata.A / sigmat)
          << s << " " << t;
    }
  }
  // Exactly at the cut (|tau| = 5 sigmat, exact in binary with sigmat = 0.5 s) and beyond:
  // nothing.
  lamini(1.0, 0.5, 5.0);
  for (double t : {2.5, -2.5, 3.0}) {
    lambda(0.0, t, lam, dlam);
    EXPECT_EQ(lam, 0.0) << t;
    EXPECT_EQ(dlam, 0.0) << t;
  }
  // Untruncated, the density never vanishes within double range.
  lamini(1.0, 0.5, 0.0);
  lambda(0.0, 2.5, lam, dlam);
  EXPECT_GT(lam, 0.0);
}

TEST_F(Field, ProfileQueriesAndVersionLine) {
  lamini(1.0, 2e-12, 5.0);
  double v = 0.0;
  fbinfo("sigmat", v);
  EXPECT_EQ(v, 2e-12);
  fbinfo("sigmas", v);
  EXPECT_EQ(v, clight * 2e-12);
  fbinfo("t_length", v);
  EXPECT_EQ(v, 5.0 * 2e-12);
  fbinfo("s_length", v);
  EXPECT_EQ(v, clight * 5.0 * 2e-12);
  std::string line;
  int count = 0;
  verfld(line, 1, count);
  EXPECT_EQ(line, "fld_version = fld3f3_13_no_wint2  from 17.03.05");
  EXPECT_EQ(count, 1);
  verfld(line, 2, count);
  EXPECT_EQ(line, "");
  EXPECT_EQ(count, 1);
}

TEST_F(Field, PathCacheReturnsTheStoredPointUntilInvalidated) {
  straight_source();
  pthpnt p{};
  double beta = 0.0;
  pthget(0.5, 3, p, beta);
  EXPECT_EQ(fpdata.LEVEL, 3);
  const double gamma = pthcom.GAMSRC;
  pthcom.GAMSRC = 2.0 * gamma;  // a changed path shows only when the path is evaluated again
  pthget(0.5, 3, p, beta);
  EXPECT_EQ(p.gamma, gamma);
  pthget(0.5, 7, p, beta);  // a higher level than cached: evaluated again
  EXPECT_EQ(p.gamma, 2.0 * gamma);
  EXPECT_EQ(fpdata.LEVEL, 7);
  pthcom.GAMSRC = gamma;
  pthget(0.5, 5, p, beta);  // not above the cached level: the cache
  EXPECT_EQ(p.gamma, 2.0 * gamma);
  pthini();
  pthget(0.5, 1, p, beta);
  EXPECT_EQ(p.gamma, gamma);
  EXPECT_DOUBLE_EQ(beta, std::sqrt(1.0 - 1.0 / (gamma * gamma)));
  for (const auto& [asked, stored] : {std::pair{8, 15}, {16, 31}, {99, 31}, {0, 3}}) {
    ptcall(0.25, asked);
    EXPECT_EQ(fpdata.LEVEL, stored) << asked;
  }
}

TEST_F(Field, MinimiserFindsTheMinimumWithDerivatives) {
  // (x - 0.3)^2 + 1 with its derivative.
  auto f = [](double x, double& v, double& d) {
    v = (x - 0.3) * (x - 0.3) + 1.0;
    d = 2.0 * (x - 0.3);
  };
  auto tol = [](double, double v, double) { return 1e-10 * v; };
  double x = 0.0;
  double v = 0.0;
  fminim(-2.0, -1.5, 5.0, f, tol, x, v);
  EXPECT_NEAR(x, 0.3, 1e-9);
  EXPECT_NEAR(v, 1.0, 1e-15);
  // The interval may come in either order.
  fminim(5.0, 4.0, -2.0, f, tol, x, v);
  EXPECT_NEAR(x, 0.3, 1e-9);
  // A minimum at an end of the interval.
  fminim(0.5, 1.0, 2.0, f, tol, x, v);
  EXPECT_NEAR(x, 0.5, 1e-9);
}

TEST_F(Field, NearestPointSearchStartsFromTheLastOneInsideTheRange) {
  straight_source();
  // The first search of a process starts at the midpoint, which it keeps as the next start.
  EXPECT_FALSE(fsmkeep.LSMITT);
  fsmini({0.4, 0.01, 0.0}, -4.0, 1.0, 1e-16);
  EXPECT_NEAR(fsdata.SMIN, 0.4, 1e-12);
  EXPECT_NEAR(fsdata.DIST, 0.01, 1e-12);
  EXPECT_EQ(fsmkeep.SMITTE, fsdata.SMIN);
  // A start on an end of the range is not inside it: the midpoint again.
  fsmkeep.SMITTE = 1.0;
  fsmini({-0.2, 0.01, 0.0}, -4.0, 1.0, 1e-16);
  EXPECT_NEAR(fsdata.SMIN, -0.2, 1e-12);
  // A moved observer keeps the point and gets its new distance.
  fsmin2({-0.2, 0.01, 0.5});
  EXPECT_NEAR(fsdata.SMIN, -0.2, 1e-12);
  EXPECT_NEAR(fsdata.DIST, std::hypot(0.01, 0.5), 1e-12);
  // An observer on the path: a distance near 0, the search ended by its bracket.
  fsmini({0.1, 0.0, 0.0}, -4.0, 1.0, 1e-16);
  EXPECT_NEAR(fsdata.SMIN, 0.1, 1e-12);
  EXPECT_LT(fsdata.DIST, 1e-12);
}

TEST_F(Field, NearestPointSearchRecoversFromAStartOnTheRangeEnd) {
  // An arc of radius 5 m, the source now at its end; the search range is [-3, 3].
  const double R = 5.0;
  Orbit orbit(0.0, 0.0, 0.0);
  for (int i = 0; i < 4; ++i) orbit.section(1.0, 1.0 / R);
  const SyntheticSource src{orbit, 100.0, 2.0};
  src.build(orbit.ends());
  auto beside = [&](double s, double off) {
    const auto st = src.in_source_frame(s);
    return Vec3{st.x - off * std::sin(st.phi), st.y + off * std::cos(st.phi), 0.0};
  };
  // An observer more than 1 m ahead leaves its nearest point within rounding of the upper end;
  // from there the first step of the next search cannot shrink the bracket in floating point,
  // yet the next observer's nearest point lies far inside the range.
  fsmini(beside(4.5, 0.01), -3.0, 3.0, 1e-16);
  EXPECT_NEAR(fsdata.SMIN, 3.0, 1e-12);
  for (const double s : {0.3, -1.7, 2.2}) {
    fsmkeep.SMITTE = std::nextafter(3.0, 0.0);
    fsmini(beside(s, 0.01), -3.0, 3.0, 1e-16);
    EXPECT_NEAR(fsdata.SMIN, s, 1e-9) << s;
    EXPECT_NEAR(fsdata.DIST, 0.01, 1e-9) << s;
  }
  // The same from just above the lower end.
  fsmkeep.SMITTE = std::nextafter(-3.0, 0.0);
  fsmini(beside(0.6, -0.02), -3.0, 3.0, 1e-16);
  EXPECT_NEAR(fsdata.SMIN, 0.6, 1e-9);
}

TEST_F(Field, NearestPointCorrectionOnlyWhereItIsSafe) {
  // An observer at the centre of a circle: every point of the arc is equally near, and the
  // correction's denominator 1 + 2 k.D = 1 - 2 is negative: the minimiser's point stands.
  const double R = 2.0;
  Orbit orbit(0.0, 0.0, 0.0);
  for (int i = 0; i < 4; ++i) orbit.section(1.0, 1.0 / R);
  const SyntheticSource src{orbit, 100.0, 2.0};
  src.build(orbit.ends());
  fsmini({0.0, R, 0.0}, -2.5, 1.0, 1e-16);
  EXPECT_GE(fsdata.SMIN, -2.5);
  EXPECT_LE(fsdata.SMIN, 1.0);
  EXPECT_NEAR(fsdata.DIST, R, 1e-9);
}

TEST_F(Field, FieldRunsItsChain) {
  const SyntheticSource& src = straight_source();
  test::give_field_settings();
  Vec3 pos{};
  Vec3 dir{};
  double t = 0.0;
  pthtr1(0.3, 0.001, 0.0, 0.05, 0.0, src.ct_now(), pos, dir, t);
  fldvec w{};
  w.fill(7.0);
  field(t, pos, 20.0, dir, w);
  for (double v : w) EXPECT_TRUE(std::isfinite(v));
  EXPECT_GT(w[fw_phi], 0.0);
  // The chain ran: the profile, the nearest point, the switches.
  EXPECT_GT(fbdata.A, 0.0);
  EXPECT_NEAR(fsdata.SMIN, 0.3, 1e-9);
  EXPECT_NEAR(fsdata.DIST, 0.001, 1e-9);
  EXPECT_FALSE(fznear.LEXTR);
  finit("1dpoleex", 1.0);
  finit("notalman", 1.0);
  field(t, pos, 20.0, dir, w);
  EXPECT_TRUE(fznear.LEXTR);
  EXPECT_TRUE(fzdata.LNOTAL);
  EXPECT_FALSE(fzdata.LNOG2);
}

TEST(FieldDeathTest, FailuresEndTheRunWithTheirLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  double v = 0.0;
  EXPECT_EXIT(with_stdout_on_stderr([&] { fbinfo("length", v); }), testing::ExitedWithCode(1),
              exact(" error in fldbunch/_lainfo: unknown action, action=\n length\n"));
  EXPECT_EXIT(with_stdout_on_stderr([] { lamini(1.0, 0.0, 5.0); }), testing::ExitedWithCode(1),
              exact(" error in fld_bunch/lamini: sigmat.eq.0\n"));
  EXPECT_EXIT(with_stdout_on_stderr([] {
                reset_fieldlib();
                finit("q0", 1.0);
                fldvec w{};
                field(0.0, {0.0, 0.0, 0.0}, 10.0, {1.0, 0.0, 0.0}, w);
              }),
              testing::ExitedWithCode(1), "error in finit: undefined setings\n");
  EXPECT_EXIT(with_stdout_on_stderr([] { (void)gammp(0.0f, 1.0f); }), testing::ExitedWithCode(1),
              exact(" error in fld_math/gammp\n"));
  EXPECT_EXIT(with_stdout_on_stderr([] {
                float gln = 0.0f;
                (void)gammp2(1.0f, -1.0f, gln);
              }),
              testing::ExitedWithCode(1), exact(" error in fld_math/gammp2\n"));
}

}  // namespace
}  // namespace qv::fieldlib
