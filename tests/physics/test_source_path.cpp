// The source path of the field library and its retardation geometry against closed forms: a
// drift is a straight line passed at s/(beta c); a dipole arc is a circle of radius R with unit
// tangent and curvature 1/R; a quarter and a half turn land where the circle does; a lattice
// particle's path goes through its tracked crossings; the retarded interval of an observer of a
// straight path solves the retardation condition exactly; the nearest point of an observer near
// an arc lies on the radius through it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "../support/beamline.hpp"
#include "../support/source_path.hpp"
#include "beamline/lattice.hpp"
#include "beamline/track.hpp"
#include "fieldlib/internal.hpp"

namespace qv::fieldlib {
namespace {

using test::clight;
using test::Orbit;
using test::OrbitState;
using test::SyntheticSource;

constexpr double pi = std::numbers::pi;

class SourcePath : public testing::Test {
 protected:
  void SetUp() override { reset_fieldlib(); }
};

/// Every 0.01 m of the source's path from s_lo to s_hi against the orbit's closed form:
/// position, unit tangent, the tangent's derivative (curvature vector of the orbit) and the time.
void expect_on_orbit(const SyntheticSource& src, double s_lo, double s_hi, double tol_r) {
  const double beta = src.beta();
  pthpnt p{};
  for (double s = s_lo; s <= s_hi; s += 0.01) {
    path(s, 31, p);
    const OrbitState o = src.in_source_frame(s);
    EXPECT_NEAR(p.r[0], o.x, tol_r) << s;
    EXPECT_NEAR(p.r[1], o.y, tol_r) << s;
    EXPECT_NEAR(p.e[0], std::cos(o.phi), 1e-12) << s;
    EXPECT_NEAR(p.e[1], std::sin(o.phi), 1e-12) << s;
    EXPECT_EQ(p.r[2], 0.0);
    EXPECT_NEAR(p.t, s / (beta * clight), 1e-22) << s;
  }
}

TEST_F(SourcePath, DriftIsAStraightLinePassedAtItsSpeed) {
  const Orbit line(3.0, -1.0, 0.7);
  const SyntheticSource src{line, 2.0, 4.0};  // a slow source: beta = 0.894
  src.build(std::vector<double>{0.0, 1.5, 3.0, 6.0, 7.0});
  expect_on_orbit(src, -12.0, 8.0, 1e-13);
  pthpnt p{};
  path(2.5, 31, p);
  EXPECT_NEAR(p.r[0], 2.5, 1e-14);  // the source frame: along +x from the source
  EXPECT_EQ(p.k, (Vec3{0.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(p.gamma, std::sqrt(5.0));
}

TEST_F(SourcePath, DipoleArcIsACircleOfItsRadius) {
  for (const double radius : {1.5, -4.0}) {  // clockwise and anticlockwise
    SCOPED_TRACE(radius);
    reset_fieldlib();
    // Drift, a long arc in five sections (60 degrees each... for R = 1.5), drift.
    const double curv = -1.0 / radius;  // a positive radius bends clockwise
    const Orbit orbit = Orbit(0.0, 0.0, 0.2)
                            .section(1.0, 0.0)
                            .section(1.5, curv)
                            .section(1.5, curv)
                            .section(1.5, curv)
                            .section(1.0, 0.0);
    const SyntheticSource src{orbit, 50.0, 3.2};
    src.build(orbit.ends());
    expect_on_orbit(src, -5.0, 6.0, 1e-12);
    // On the arc: every point on the circle, its tangent a unit vector, its curvature 1/R
    // toward the centre.
    const OrbitState start = src.in_source_frame(1.0 - 3.2);
    const double r = std::abs(radius);
    const double sense = curv > 0.0 ? 1.0 : -1.0;  // the centre lies to the left when positive
    const double cx = start.x - sense * r * std::sin(start.phi);
    const double cy = start.y + sense * r * std::cos(start.phi);
    pthpnt p{};
    for (double s = 1.0 - 3.2 + 0.005; s < 5.5 - 3.2; s += 0.05) {
      path(s, 31, p);
      EXPECT_NEAR(std::hypot(p.r[0] - cx, p.r[1] - cy), r, 1e-12) << s;
      EXPECT_NEAR(norm(p.e), 1.0, 1e-14) << s;
      EXPECT_NEAR(norm(p.k), 1.0 / r, 1e-12) << s;
      EXPECT_NEAR(dot(p.k, p.e), 0.0, 1e-12) << s;
      EXPECT_NEAR(p.k[0] * (cx - p.r[0]) + p.k[1] * (cy - p.r[1]), 1.0, 1e-10) << s;
    }
  }
}

TEST_F(SourcePath, QuarterTurnLandsWhereTheCircleDoes) {
  // Radius 2 m, clockwise, a quarter turn from the present point: one arc segment with
  // kappa L = pi/2 and 1/sin(kappa L) = 1.
  const double R = 2.0;
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(pi * R / 2.0, -1.0 / R);
  const SyntheticSource src{orbit, 1000.0, 0.0};
  src.build(std::vector<double>{0.0, pi * R / 2.0});
  const auto& P = pthcom;
  ASSERT_EQ(P.NPTS, 2);
  EXPECT_NEAR(P.SEG[0][seg_curv], 0.5, 1e-15);
  EXPECT_NEAR(P.SEG[0][seg_isin], 1.0, 1e-15);
  EXPECT_NEAR(P.POS2[1][0], R, 1e-14);
  EXPECT_NEAR(P.POS2[1][1], -R, 1e-14);
  // Half way: 45 degrees round, at R (sin 45, -(1 - cos 45)), heading -45 degrees.
  PthCoef c{};
  pthcof(pi * R / 4.0, P.SEG[0], c, false, false, false);
  const double h = std::sqrt(0.5);
  // Basis: start tangent (1, 0) and end tangent (0, -1).
  EXPECT_NEAR(c[0], R * h, 1e-14);            // x from the start
  EXPECT_NEAR(-c[1], -R * (1.0 - h), 1e-14);  // y from the start
  EXPECT_NEAR(c[2], R * h - R, 1e-14);        // x from the end (R, -R)
  EXPECT_NEAR(-c[3], -R * (1.0 - h) + R, 1e-14);
  EXPECT_NEAR(c[4], h, 1e-15);
  EXPECT_NEAR(c[5], h, 1e-15);
  EXPECT_NEAR(c[6], -h / R, 1e-15);  // derivative of the tangent: (-sin, -cos)/R at -45 deg
  EXPECT_NEAR(c[7], h / R, 1e-15);
  expect_on_orbit(src, -1.0, pi * R / 2.0 + 1.0, 1e-14);
}

TEST_F(SourcePath, HalfTurnInOneSectionIsASemicircle) {
  // The end tangents are opposite: the arc is spanned by the start tangent and the sense of the
  // turn, for either sense.
  for (const double curv : {0.5, -0.5}) {
    SCOPED_TRACE(curv);
    reset_fieldlib();
    const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(pi / std::abs(curv), curv);
    const SyntheticSource src{orbit, 1000.0, -1.0};  // the present point before the turn
    src.build(std::vector<double>{0.0, pi / std::abs(curv)});
    ASSERT_TRUE(pthcom.LHALF[1]);
    expect_on_orbit(src, -3.0, 9.0, 1e-13);
    EXPECT_NEAR(pthcom.POS2[2][1], src.in_source_frame(2.0 * pi + 1.0).y, 1e-13);
  }
}

TEST_F(SourcePath, TurnsNearAHalfOrAWholeTurnLandWhereTheCircleDoes) {
  // A section turning by nearly pi or 2 pi has nearly (anti)parallel end tangents, which span
  // the arc only through 1/sin(kappa L): placed from them, points of a 2 m circle were off by up
  // to 3e-8 m. Through pi and 2 pi, either side, with the present point before the turn (placed
  // forward from the start) and after it (placed back from the end).
  const double R = 2.0;
  for (const double turn : {pi - 1e-7, pi + 1e-5, pi - 1e-3, 2.0 * pi - 1e-6, 2.0 * pi + 1e-4}) {
    for (const double after : {false, true}) {
      SCOPED_TRACE(testing::Message() << "turn - pi " << turn - pi << " present after " << after);
      reset_fieldlib();
      const double len = turn * R;
      const Orbit orbit = Orbit(0.0, 0.0, 0.3).section(len, -1.0 / R);
      const SyntheticSource src{orbit, 1000.0, after ? len + 1.0 : -1.0};
      src.build(std::vector<double>{0.0, len});
      expect_on_orbit(src, -src.s_now - 0.5, len - src.s_now + 0.5, 1e-13);
    }
  }
}

TEST_F(SourcePath, NearlyStraightSectionFollowsItsCircle) {
  // A turn of 1e-8 rad over 2 m: the parabolic form deviates from the circle by ~ kappa^3 L^4.
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(2.0, 0.5e-8).section(2.0, 0.0);
  const SyntheticSource src{orbit, 100.0, 1.0};
  src.build(orbit.ends());
  ASSERT_TRUE(pthcom.LSMALL[1]);
  expect_on_orbit(src, -2.0, 4.0, 1e-15);
  pthpnt p{};
  path(0.0, 31, p);
  EXPECT_NEAR(p.k[1], 0.5e-8, 1e-16);
}

TEST_F(SourcePath, LatticeParticlePathGoesThroughItsCrossings) {
  // A particle on the design orbit of drift - dipole (R = 3 m, 0.6 m) - drift - dipole back.
  test::LineBuilder line(200.0);
  (void)line.field(1.0);
  (void)line.field(0.6, 3.0);
  (void)line.field(0.8);
  (void)line.field(0.6, -3.0);
  (void)line.field(1.0);
  const auto& fb = beamline::latcom.FB;
  // In the second drift, 0.3 m after its start, at the bunch time 2.0 m.
  const auto& b2 = fb[1];
  const double phi = std::atan2(b2[beamline::fb_ty], b2[beamline::fb_tx]);
  const std::array<double, 7> x = {b2[beamline::fb_x] + 0.3 * std::cos(phi),
                                   b2[beamline::fb_y] + 0.3 * std::sin(phi),
                                   0.0,
                                   200.0,
                                   phi,
                                   0.0,
                                   1.0};
  const std::array<int, 2> ip = {3, 0};  // next boundary ahead: the third
  const double ct = 2.0;
  setpth(x.data(), ip.data(), beamline::latcom.NFB, ct);
  std::vector<double> hist(7 * 5);
  beamline::fbpts(x.data(), ip[0], ct, hist);
  const auto& P = pthcom;
  ASSERT_EQ(P.NPTS, 6);
  EXPECT_EQ(P.ICUR, 2);
  Vec3 pos{};
  Vec3 dir{};
  double t = 0.0;
  pthpnt p{};
  for (int k = 0; k < 5; ++k) {
    const double* h = &hist[7 * static_cast<std::size_t>(k)];
    pthtr1(h[0], h[1], 0.0, h[4], 0.0, h[6], pos, dir, t);
    path(P.BETAC * t, 31, p);  // the crossing's arc length from its time
    EXPECT_NEAR(p.r[0], pos[0], 1e-9) << k;
    EXPECT_NEAR(p.r[1], pos[1], 1e-9) << k;
    EXPECT_NEAR(p.e[0], dir[0], 1e-9) << k;
    EXPECT_NEAR(p.e[1], dir[1], 1e-9) << k;
  }
  // Inside the first dipole (between the first two boundaries) the path bends with 1/R.
  path(P.SPT[0] + 0.3, 31, p);
  EXPECT_NEAR(norm(p.k), 1.0 / 3.0, 1e-9);
}

/// Root of the retardation condition (t + dt) - s/(beta c) = |r_obs - (s, 0, 0)|/c of a source
/// moving along +x through the origin at t = 0, by bisection.
double retarded_s(double t, double dt, const Vec3& r, double beta) {
  auto g = [&](double s) {
    return (t + dt) - s / (beta * clight) -
           std::sqrt((r[0] - s) * (r[0] - s) + r[1] * r[1] + r[2] * r[2]) / clight;
  };
  double lo = -1e6;
  double hi = 1e6;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (g(mid) > 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST_F(SourcePath, RetardedIntervalSolvesTheRetardationCondition) {
  // A straight path through crossings from -3 m to +1 m, the source at 0 now; a sub-bunch of
  // rms 1 ps cut at 5 sigma, so the half width is 5.1 ps.
  const Orbit line(0.0, 0.0, 0.0);
  const SyntheticSource src{line, 20.0, 0.0};
  src.build(std::vector<double>{-3.0, -2.0, -1.0, 1.0});
  const double beta = src.beta();
  const double sigmat = 1e-12;
  const double thalf = 5.1 * sigmat;
  const double a = acclim.Slow - acclim.Rintma;
  const double b = acclim.Shigh + clight * sigmat * 5.0;
  const struct {
    const char* where;
    Vec3 r;
    double t;
  } cases[] = {
      {"abeam, now", {0.0, 0.01, 0.0}, 0.0},
      {"ahead, later", {0.5, -0.002, 0.001}, 1e-9},
      {"behind, now", {-0.4, 0.003, 0.0}, 0.0},
      {"far to the side (root on the backward extension)", {0.0, 30.0, 0.0}, 0.0},
      {"on the path inside the bunch", {1e-4, 0.0, 0.0}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // Accuracy asked much finer than the mesh needs, to see the root itself.
    f12ini(c.t, c.r, a, b, thalf, 0.0, 1e-13);
    double s1 = 0.0;
    double s2 = 0.0;
    f12get(s1, s2);
    // A root before a comes from the straight backward extension, one beyond b gives b.
    const double e1 = std::min(retarded_s(c.t, -thalf, c.r, beta), b);
    const double e2 = std::min(retarded_s(c.t, thalf, c.r, beta), b);
    EXPECT_NEAR(s1, e1, 1e-11 * std::max(1.0, std::abs(e1)));
    EXPECT_NEAR(s2, e2, 1e-11 * std::max(1.0, std::abs(e2)));
    // With the accuracy the integration uses, within that accuracy.
    f12ini(c.t, c.r, a, b, thalf, 0.0, 0.05 * clight * sigmat);
    f12get(s1, s2);
    EXPECT_NEAR(s1, e1, 0.05 * clight * sigmat);
    EXPECT_NEAR(s2, e2, 0.05 * clight * sigmat);
  }
  // An observer whose field comes from beyond the upper end: the window is empty at b.
  f12ini(1e-6, {0.0, 0.01, 0.0}, a, b, thalf, 0.0, 1e-13);
  double s1 = 0.0;
  double s2 = 0.0;
  f12get(s1, s2);
  EXPECT_EQ(s1, b);
  EXPECT_EQ(s2, b);
}

TEST_F(SourcePath, NearestPointNearAnArcLiesOnTheRadiusThroughTheObserver) {
  // An arc of radius 5 m over 2 rad in eight sections, the source at its middle.
  const double R = 5.0;
  Orbit orbit(0.0, 0.0, 0.0);
  for (int i = 0; i < 8; ++i) orbit.section(1.25, 1.0 / R);
  const SyntheticSource src{orbit, 500.0, 5.0};
  src.build(orbit.ends());
  // In the source frame the centre lies at (0, R); a point at angle u of the arc from the
  // source is (R sin u, R (1 - cos u)), at arc length R u.
  const struct {
    double u;
    double d;  // distance from the arc: positive outward, negative toward the centre
  } cases[] = {{0.0, 0.01}, {0.3, -0.2}, {-0.7, 1e-3}, {0.9, -1.0}, {-0.2, 1e-7}, {0.5, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    const double rho = R + c.d;
    const Vec3 obs = {rho * std::sin(c.u), R - rho * std::cos(c.u), 0.02};
    // The search range of the field entry ends 1 m ahead of the source; here it takes the
    // whole arc.
    fsmini(obs, acclim.Slow, 6.0, 1e-4 * 1e-12);
    double smin = 0.0;
    double dist = 0.0;
    double beta = 0.0;
    pthpnt p{};
    fsmget(smin, dist, p, beta);
    EXPECT_NEAR(smin, R * c.u, 1e-8);
    EXPECT_NEAR(dist, std::hypot(c.d, 0.02), 1e-9);
    EXPECT_NEAR(beta, src.beta(), 1e-15);
  }
  // Beyond the arc's end the path goes on straight: the foot of the perpendicular.
  const OrbitState end = src.in_source_frame(5.0);
  const Vec3 obs = {end.x + 2.0 * std::cos(end.phi) - 0.5 * std::sin(end.phi),
                    end.y + 2.0 * std::sin(end.phi) + 0.5 * std::cos(end.phi), 0.0};
  fsmini(obs, acclim.Slow, acclim.Shigh + 10.0, 1e-16);
  EXPECT_NEAR(fsdata.SMIN, 7.0, 1e-8);
  EXPECT_NEAR(fsdata.DIST, 0.5, 1e-9);
}

}  // namespace
}  // namespace qv::fieldlib
