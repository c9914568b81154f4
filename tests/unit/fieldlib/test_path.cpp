// The source path: how it is built from crossings and the present state (present point,
// segment kinds, bucket index, the settings it hands on), its evaluation at any arc length, the
// observer's frame transforms and the change points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "fieldlib/internal.hpp"
#include "support/source_path.hpp"

namespace qv::fieldlib {
namespace {

using test::Orbit;
using test::SyntheticSource;

constexpr double p_src = 100.0;  // momentum of the test sources [m_e c]

class Path : public testing::Test {
 protected:
  void SetUp() override { reset_fieldlib(); }

  /// A path through crossings at arc lengths s_cross of a straight orbit along +x, now at s_now.
  static void straight(std::vector<double> s_cross, double s_now) {
    static const Orbit line(0.0, 0.0, 0.0);
    SyntheticSource{line, p_src, s_now}.build(s_cross);
  }
};

TEST_F(Path, PresentStateIsInsertedInTimeOrder) {
  straight({-2.0, -1.0, 1.0, 2.5}, 0.0);
  const auto& P = pthcom;
  ASSERT_EQ(P.NPTS, 5);
  EXPECT_EQ(P.ICUR, 2);
  const std::array<double, 5> spt = {-2.0, -1.0, 0.0, 1.0, 2.5};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(P.SPT[i], spt[i], 1e-14) << i;
  EXPECT_EQ(P.POS2[2], (Vec2{0.0, 0.0}));
  // The settings the path hands on.
  EXPECT_NEAR(acclim.Slow, -3.0, 1e-14);
  EXPECT_NEAR(acclim.Shigh, 1.0, 1e-14);
  EXPECT_NEAR(acclim.sstpma, 1.0, 1e-14);  // the shortest step between crossings, 2.5 - 1 not
  EXPECT_NEAR(acclim.Rintma, 2.25, 1e-14);
  EXPECT_TRUE(fincom.LSET[set_Slow] && fincom.LSET[set_Shigh] && fincom.LSET[set_sstpma] &&
              fincom.LSET[set_Rintma]);
}

TEST_F(Path, PresentPointAtEitherEnd) {
  straight({-2.0, -1.0}, 0.5);  // later than every crossing
  EXPECT_EQ(pthcom.NPTS, 3);
  EXPECT_EQ(pthcom.ICUR, 2);
  EXPECT_NEAR(acclim.Slow, -3.5, 1e-14);
  straight({1.0, 2.0}, 0.0);  // earlier than every crossing
  EXPECT_EQ(pthcom.NPTS, 3);
  EXPECT_EQ(pthcom.ICUR, 0);
  EXPECT_NEAR(acclim.Slow, -1.0, 1e-14);
  EXPECT_NEAR(acclim.Shigh, 1.0, 1e-14);
}

TEST_F(Path, CrossingWithinTheSlackServesAsThePresentPoint) {
  straight({-1.0, 5e-10, 1.0}, 0.0);
  EXPECT_EQ(pthcom.NPTS, 3);
  EXPECT_EQ(pthcom.ICUR, 1);
  EXPECT_NEAR(pthcom.SPT[1], 5e-10, 1e-20);  // not 0: the crossing keeps its own place
  EXPECT_NEAR(pthcom.POS2[1][0], 5e-10, 1e-20);
  // Two crossings equally near: the earlier one.
  straight({-1.0, -4e-10, 4e-10, 1.0}, 0.0);
  EXPECT_EQ(pthcom.NPTS, 4);
  EXPECT_EQ(pthcom.ICUR, 1);
  // Just outside the slack (1e-9 m of path): inserted.
  straight({-1.0, 1.5e-9, 1.0}, 0.0);
  EXPECT_EQ(pthcom.NPTS, 4);
}

TEST_F(Path, OneBoundary) {
  straight({-1.0}, 0.0);
  EXPECT_EQ(pthcom.NPTS, 2);
  EXPECT_EQ(acclim.sstpma, 1e300);
  EXPECT_NEAR(acclim.Rintma, 0.5, 1e-15);
  // The source on its only crossing: one point, and a half-length of 0, not above Rintmi,
  // gives an outer radius of 1 m instead of failing the check.
  finit("Rintmi", 1e-6);
  straight({0.0}, 0.0);
  EXPECT_EQ(pthcom.NPTS, 1);
  EXPECT_EQ(acclim.Rintma, 1.0);
  pthpnt p{};
  for (double s : {-3.0, 0.0, 2.0}) {
    path(s, 31, p);
    EXPECT_NEAR(p.r[0], s, 1e-15);
    EXPECT_EQ(p.r[1], 0.0);
    EXPECT_EQ(p.k, (Vec3{0.0, 0.0, 0.0}));
  }
}

TEST_F(Path, NoBoundaryAtAll) {
  // A lattice without boundaries: the path is the present point alone, a straight line, whatever
  // the crossing store held before (here a crossing at the very time of the present).
  straight({0.0}, 0.0);
  const std::array<double, 7> x = {1.0, 2.0, 0.0, p_src, 0.3, 0.0, 0.0};
  build_path(x.data(), std::span<const double>(), 0, 0.0);
  EXPECT_EQ(pthcom.NPTS, 1);
  EXPECT_EQ(pthcom.ICUR, 0);
  pthpnt p{};
  path(-2.0, 31, p);
  EXPECT_NEAR(p.r[0], -2.0, 1e-15);
  EXPECT_EQ(p.r[1], 0.0);
}

TEST_F(Path, SectionOfZeroLengthIsSkipped) {
  straight({-2.0, -1.0, -1.0, 1.0}, 0.0);
  EXPECT_EQ(pthcom.NPTS, 4);  // the repeated crossing is dropped, the present point added
  EXPECT_EQ(pthcom.ICUR, 2);
  for (int i = 0; i + 1 < pthcom.NPTS; ++i) EXPECT_LT(pthcom.SPT[i], pthcom.SPT[i + 1]);
  EXPECT_NEAR(acclim.sstpma, 1.0, 1e-14);  // the zero step does not count
  pthpnt p{};
  path(-1.5, 31, p);
  EXPECT_NEAR(p.r[0], -1.5, 1e-14);
}

TEST_F(Path, SegmentKindsFollowTheTurn) {
  // Straight, then a turn of 1e-9 rad over 1 m (nearly straight), then a real arc.
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(1.0, 0.0).section(1.0, 1e-9).section(1.0, 0.5);
  SyntheticSource{orbit, p_src, 0.0}.build(std::vector<double>{0.0, 1.0, 2.0, 3.0});
  const auto& P = pthcom;
  ASSERT_EQ(P.NPTS, 4);
  EXPECT_TRUE(P.LSTRAI[0]);
  EXPECT_FALSE(P.LSTRAI[1]);
  EXPECT_TRUE(P.LSMALL[1]);
  EXPECT_FALSE(P.LSTRAI[2] || P.LSMALL[2] || P.LHALF[2]);
  EXPECT_NEAR(P.SEG[2][seg_curv], 0.5, 1e-12);
  EXPECT_NEAR(P.SEG[2][seg_isin], 1.0 / std::sin(0.5), 1e-11);
  EXPECT_NEAR(P.SEG[1][seg_curv], 1e-9, 1e-17);
}

TEST_F(Path, BucketIndexStartsEverySearchBeforeItsSegment) {
  // Uneven crossings: dense at one end, sparse at the other.
  std::vector<double> s_cross;
  for (int i = 0; i < 300; ++i) s_cross.push_back(-50.0 + 0.01 * i * i / 9.0);
  straight(s_cross, -20.0);
  const auto& P = pthcom;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(P.SPT[0], P.SPT[static_cast<std::size_t>(P.NPTS - 1)]);
  for (int n = 0; n < 2000; ++n) {
    const double s = u(gen);
    const double span = P.SPT[static_cast<std::size_t>(P.NPTS - 1)] - P.SPT[0];
    const auto k = static_cast<std::size_t>(99.0 * (s - P.SPT[0]) / span);
    const int j = P.IPBUCK[k];
    if (j > 0) {
      EXPECT_LT(P.SPT[static_cast<std::size_t>(j - 1)], s);
    }
  }
  EXPECT_EQ(P.IPBUCK[NBUCK - 1], P.NPTS - 1);
  for (std::size_t m = 1; m < NBUCK; ++m) EXPECT_LE(P.IPBUCK[m - 1], P.IPBUCK[m]);
}

TEST_F(Path, BucketIndexStaysInsideItsTable) {
  // The last step so short against the span that 99 (s - s_first) / span rounds to 99 for the
  // point before it.
  straight({-2.0, 1e-3, 1e-3 + 1e-16}, 0.0);
  const auto& P = pthcom;
  ASSERT_EQ(P.NPTS, 4);
  EXPECT_EQ(99.0 * (P.SPT[2] - P.SPT[0]) / (P.SPT[3] - P.SPT[0]), 99.0);
  EXPECT_EQ(P.IPBUCK[NBUCK - 1], 3);
  pthpnt p{};
  path(1e-3 + 0.5e-16, 31, p);
  EXPECT_NEAR(p.r[0], 1e-3 + 0.5e-16, 1e-18);
  path(-0.5, 31, p);
  EXPECT_NEAR(p.r[0], -0.5, 1e-15);
}

TEST_F(Path, EndsGoOnStraight) {
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(2.0, -0.5);
  SyntheticSource{orbit, p_src, 1.0}.build(std::vector<double>{0.0, 2.0});
  const auto& P = pthcom;
  pthpnt p{};
  path(P.SPT[0], 31, p);  // exactly the first point: on the backward extension
  EXPECT_EQ(p.k, (Vec3{0.0, 0.0, 0.0}));
  EXPECT_EQ(p.r[0], P.POS2[0][0]);
  EXPECT_EQ(p.e[1], P.DIR2[0][1]);
  path(P.SPT[2] + 3.0, 7, p);  // beyond the last point
  EXPECT_EQ(p.k, (Vec3{0.0, 0.0, 0.0}));
  EXPECT_NEAR(p.r[0], P.POS2[2][0] + 3.0 * P.DIR2[2][0], 1e-14);
  EXPECT_NEAR(p.r[1], P.POS2[2][1] + 3.0 * P.DIR2[2][1], 1e-14);
  EXPECT_EQ(p.gamma, std::sqrt(p_src * p_src + 1.0));
}

TEST_F(Path, IsC1AtEveryInteriorPoint) {
  // Crossings with headings and spacings at random: the path must still be continuous with a
  // continuous tangent through every point, placed outward from the present point.
  std::mt19937 gen(99);
  std::uniform_real_distribution<double> step(0.05, 2.0);
  std::uniform_real_distribution<double> turn(-0.8, 0.8);
  std::vector<double> hist;
  const double beta = p_src / std::sqrt(p_src * p_src + 1.0);
  double ct = -20.0;
  double phi = 0.3;
  for (int i = 0; i < 40; ++i) {
    hist.insert(hist.end(), {0.0, 0.0, 0.0, 0.0, phi, 0.0, ct});
    ct += step(gen) / beta;
    phi += turn(gen);
  }
  const std::array<double, 7> x = {1.0, 2.0, 0.0, p_src, 0.1, 0.0, 1.0};
  build_path(x.data(), hist, 40, 0.0);
  const auto& P = pthcom;
  ASSERT_EQ(P.NPTS, 41);
  pthpnt lo{};
  pthpnt hi{};
  for (int i = 1; i + 1 < P.NPTS; ++i) {
    const double s = P.SPT[static_cast<std::size_t>(i)];
    const double h = 1e-9;
    path(s - h, 31, lo);
    path(s + h, 31, hi);
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_NEAR(lo.r[c], P.POS2[static_cast<std::size_t>(i)][c], 2e-9) << i;
      EXPECT_NEAR(hi.r[c], P.POS2[static_cast<std::size_t>(i)][c], 2e-9) << i;
      EXPECT_NEAR(lo.e[c], P.DIR2[static_cast<std::size_t>(i)][c], 1e-8) << i;
      EXPECT_NEAR(hi.e[c], P.DIR2[static_cast<std::size_t>(i)][c], 1e-8) << i;
    }
    EXPECT_NEAR(std::hypot(lo.e[0], lo.e[1]), 1.0, 1e-12) << i;
  }
  // The present point lies at the origin of the source frame, heading along +x.
  path(0.0, 31, lo);
  EXPECT_NEAR(lo.r[0], 0.0, 1e-15);
  EXPECT_NEAR(lo.r[1], 0.0, 1e-15);
  EXPECT_NEAR(lo.e[0], 1.0, 1e-15);
}

TEST_F(Path, ObserverFrameTransforms) {
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(1.0, 0.3);
  const SyntheticSource src{orbit, p_src, 0.7};
  src.build(std::vector<double>{0.0, 1.0});
  const auto x = src.coords();
  const double ct = src.ct_now();
  Vec3 pos{};
  Vec3 dir{};
  double t = 1.0;
  // The source's own place and time, heading along its heading.
  pthtr1(x[0], x[1], 0.25, x[4], 0.0, ct, pos, dir, t);
  EXPECT_NEAR(pos[0], 0.0, 1e-15);
  EXPECT_NEAR(pos[1], 0.0, 1e-15);
  EXPECT_EQ(pos[2], 0.25);
  EXPECT_EQ(t, 0.0);
  EXPECT_NEAR(dir[0], 1.0, 1e-15);
  EXPECT_NEAR(dir[1], 0.0, 1e-15);
  EXPECT_EQ(dir[2], 0.0);
  // A vertical angle tilts the direction out of the plane.
  pthtr1(x[0], x[1], 0.0, x[4] + 0.5, 0.2, ct + 3.0, pos, dir, t);
  EXPECT_NEAR(dir[0], std::cos(0.5) * std::cos(0.2), 1e-15);
  EXPECT_NEAR(dir[1], std::sin(0.5) * std::cos(0.2), 1e-15);
  EXPECT_NEAR(dir[2], std::sin(0.2), 1e-15);
  EXPECT_NEAR(t, 3.0 / test::clight, 1e-24);
  // Round trip: a lab offset taken into the source frame and back by pthtr2.
  const Vec2 lab = {0.3, -1.1};
  pthtr1(x[0] + lab[0], x[1] + lab[1], 0.0, 0.0, 0.0, ct, pos, dir, t);
  fldvec w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = 10.0 + static_cast<double>(i);
  w[0] = pos[0];
  w[1] = pos[1];
  pthtr2(w);
  EXPECT_NEAR(w[0], lab[0], 1e-15);
  EXPECT_NEAR(w[1], lab[1], 1e-15);
  for (std::size_t i = 2; i < w.size(); ++i) EXPECT_EQ(w[i], 10.0 + static_cast<double>(i));
}

TEST_F(Path, ChangePoints) {
  std::array<chgpnt, MAXCHG> out{};
  int count = -1;
  const double beta = p_src / std::sqrt(p_src * p_src + 1.0);
  // One curvature throughout, begun in the past: the lead point, the start of the arc, its end.
  const Orbit arc = Orbit(0.0, 0.0, 0.0).section(1.0, -0.2).section(1.0, -0.2).section(1.0, -0.2);
  SyntheticSource{arc, p_src, 3.5}.build(std::vector<double>{0.0, 1.0, 2.0, 3.0});
  pthchg(out, count);
  ASSERT_EQ(count, 3);
  const auto& P = pthcom;
  EXPECT_NEAR(out[0].ct, (P.SPT[0] - 10.0) / beta, 1e-12);
  EXPECT_NEAR(out[0].x, P.POS2[0][0] - 10.0 * P.DIR2[0][0], 1e-12);
  EXPECT_EQ(out[0].curv, 0.0);
  EXPECT_NEAR(out[1].ct, P.SPT[0] / beta, 1e-12);
  EXPECT_NEAR(out[1].curv, 0.2, 1e-12);
  EXPECT_NEAR(out[2].ct, P.SPT[3] / beta, 1e-12);
  EXPECT_NEAR(out[2].y, P.POS2[3][1], 1e-15);
  EXPECT_EQ(out[2].curv, 0.0);
  // Straight throughout and starting now: nothing counted (the last point still written).
  straight({0.0, 1.0, 2.0}, 0.0);
  pthchg(out, count);
  EXPECT_EQ(count, 0);
  EXPECT_NEAR(out[0].ct, 2.0 / beta, 1e-12);
  // Starting in the future with a straight piece, then an arc: no record marks the start.
  const Orbit bend = Orbit(0.0, 0.0, 0.0).section(1.0, 0.0).section(1.0, 0.4);
  SyntheticSource{bend, p_src, -0.5}.build(std::vector<double>{0.0, 1.0, 2.0});
  pthchg(out, count);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(out[0].ct, pthcom.SPT[2] / beta, 1e-12);
  EXPECT_NEAR(out[0].curv, 0.4, 1e-12);
  EXPECT_EQ(out[1].curv, 0.0);
}

TEST_F(Path, MagnetEdgesAreThePointsWhereTheCurvatureChanges) {
  // Straight, an arc, one of other curvature and sense, one of other curvature only, straight,
  // a nearly straight piece (curved), straight; the present point inside the first arc is no
  // edge: the two arcs it splits it into have one curvature to the rounding.
  const Orbit orbit = Orbit(0.0, 0.0, 0.0)
                          .section(1.0, 0.0)
                          .section(0.5, 0.4)
                          .section(0.5, -0.3)
                          .section(0.5, -0.6)
                          .section(1.0, 0.0)
                          .section(1.0, 1e-9)
                          .section(1.0, 0.0);
  const double now = 1.2;
  SyntheticSource{orbit, p_src, now}.build(orbit.ends());
  const std::vector<double> want = {1.0, 1.5, 2.0, 2.5, 3.5, 4.5};
  const auto edges = pthedges();
  ASSERT_EQ(edges.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(edges[i], want[i] - now, 1e-12) << i;
    // Exactly where the path's evaluation changes its tangent derivative.
    pthpnt below{};
    pthpnt above{};
    path(std::nextafter(edges[i], -1e300), 31, below);
    path(std::nextafter(edges[i], 1e300), 31, above);
    const Vec3 jump = {above.k[0] - below.k[0], above.k[1] - below.k[1], 0.0};
    EXPECT_GT(norm(jump), 1e-10) << i;
  }
  // Two arcs of one sense whose curvatures differ by 1e-3 meet at an edge.
  const Orbit near_equal = Orbit(0.0, 0.0, 0.0).section(1.0, 0.5).section(1.0, 0.5005);
  SyntheticSource{near_equal, p_src, 0.5}.build(near_equal.ends());
  ASSERT_EQ(pthedges().size(), 3u);
  EXPECT_NEAR(pthedges()[1], 0.5, 1e-12);
  // A path that begins and ends curved: its end points are edges (straight extensions).
  const Orbit arc = Orbit(0.0, 0.0, 0.0).section(1.0, 0.5).section(1.0, 0.5);
  SyntheticSource{arc, p_src, 1.0}.build(std::vector<double>{0.0, 2.0});
  ASSERT_EQ(pthedges().size(), 2u);
  EXPECT_NEAR(pthedges()[0], -1.0, 1e-12);
  EXPECT_NEAR(pthedges()[1], 1.0, 1e-12);
  // Straight throughout: none.
  straight({-1.0, 0.5, 2.0}, 0.0);
  EXPECT_TRUE(pthedges().empty());
}

TEST_F(Path, ArcTurningBackStartsARunOfCurvature) {
  // Radius 10 m, then -10 m: one curvature, the other sense. The turn back is a change point,
  // and the runs before and after it are the two arcs.
  std::array<chgpnt, MAXCHG> out{};
  int count = 0;
  const Orbit s_bend = Orbit(0.0, 0.0, 0.0).section(1.0, 0.1).section(1.0, -0.1);
  SyntheticSource{s_bend, p_src, 0.0}.build(s_bend.ends());
  pthchg(out, count);
  ASSERT_EQ(count, 3);
  const double beta = pthcom.BETAC / test::clight;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[i].ct, pthcom.SPT[i] / beta, 1e-12) << i;
    EXPECT_EQ(out[i].x, pthcom.POS2[i][0]) << i;
    EXPECT_EQ(out[i].y, pthcom.POS2[i][1]) << i;
  }
  EXPECT_NEAR(out[0].curv, 0.1, 1e-12);
  EXPECT_NEAR(out[1].curv, 0.1, 1e-12);
  EXPECT_EQ(out[2].curv, 0.0);
  // The path through both arcs is the orbit's own: the junction, the second arc's midpoint and
  // its end where the circles put them (tangents too).
  for (const double s : {1.0, 1.5, 2.0}) {
    const auto want = s_bend.at(s);
    pthpnt p{};
    path(s, 31, p);
    EXPECT_NEAR(p.r[0], want.x, 1e-14) << s;
    EXPECT_NEAR(p.r[1], want.y, 1e-14) << s;
    EXPECT_NEAR(std::atan2(p.e[1], p.e[0]), want.phi, 1e-14) << s;
  }
}

TEST_F(Path, CurvaturesWithin1em12CountAsEqual) {
  std::array<chgpnt, MAXCHG> out{};
  int count = 0;
  const Orbit arc = Orbit(0.0, 0.0, 0.0).section(1.0, 0.2).section(1.0, 0.2);
  SyntheticSource{arc, p_src, 0.0}.build(std::vector<double>{0.0, 1.0, 2.0});
  pthcom.SEG[1][seg_curv] = pthcom.SEG[0][seg_curv] * (1.0 + 0.5e-12);
  pthchg(out, count);
  EXPECT_EQ(count, 2);  // one run of curvature: its start and its end
  pthcom.SEG[1][seg_curv] = pthcom.SEG[0][seg_curv] * (1.0 + 4e-12);
  pthchg(out, count);
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace qv::fieldlib
