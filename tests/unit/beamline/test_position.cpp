// Field-boundary placement: the geometry against circle and line closed forms, the position
// sub-block and the appending of boundaries to the store.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/position.hpp"
#include "run/parser.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180.0;
constexpr double unset = run::rundef;
// Placements are a handful of rounded sine, cosine and products of numbers of order 1..10:
// a few ulps of the largest coordinate.
constexpr double tol = 1e-13;

/// A previous boundary: point, heading angle w (the orbit direction), path length.
fbrow at(double x, double y, double w, double s) {
  return {x, y, std::cos(w), std::sin(w), std::cos(w), std::sin(w), s, 0.0};
}

PositionValues pos(double rho, double psi_deg, double ds, double dpsi_deg) {
  return {rho, psi_deg == unset ? unset : psi_deg * deg, ds,
          dpsi_deg == unset ? unset : dpsi_deg * deg};
}

/// Where the circle of radius r (positive: clockwise) leaving (x, y) with heading w is after a
/// turn through the angle l/r, computed about its centre: the centre lies r to the right of the
/// heading, and the radius vector turns by -l/r.
struct ArcEnd {
  double x, y, heading;
};
ArcEnd on_circle(double x, double y, double w, double r, double l) {
  const double cx = x + r * std::sin(w);
  const double cy = y - r * std::cos(w);
  const double a0 = std::atan2(y - cy, x - cx);  // angle of the radius vector at the start
  const double a = a0 - l / r;
  const double R = std::fabs(r);
  return {cx + R * std::cos(a), cy + R * std::sin(a), w - l / r};
}

void expect_record(const fbrow& fb, double x, double y, double heading, double nx, double ny,
                   double s, double r) {
  EXPECT_NEAR(fb[fb_x], x, tol);
  EXPECT_NEAR(fb[fb_y], y, tol);
  EXPECT_NEAR(fb[fb_tx], std::cos(heading), tol);
  EXPECT_NEAR(fb[fb_ty], std::sin(heading), tol);
  EXPECT_NEAR(fb[fb_nx], nx, tol);
  EXPECT_NEAR(fb[fb_ny], ny, tol);
  EXPECT_NEAR(fb[fb_s], s, tol);
  EXPECT_EQ(fb[fb_r], r);
}

TEST(Placement, FirstBoundaryLiesOnTheXAxis) {
  const double h = std::sqrt(3.0) / 2.0;
  struct Case {
    const char* what;
    PositionValues v;
    double x, nx, ny;
  } cases[] = {
      {"rho 1, psi 60: the line x/2 + y sqrt3/2 = 1 meets the axis at 2", pos(1, 60, unset, unset),
       2.0, 0.5, h},
      {"delta_s wins over rho", pos(5, unset, 3, unset), 3.0, 1.0, 0.0},
      {"delta_psi gives the normal when psi is absent", pos(1, unset, unset, -30), 1.0 / h, h,
       -0.5},
      {"psi wins over delta_psi", pos(1, 60, unset, 10), 2.0, 0.5, h},
      {"rho alone: the line x = rho", pos(2.5, unset, unset, unset), 2.5, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fbrow fb{};
    ASSERT_EQ(place(nullptr, 0.0, c.v, fb), Placement::placed);
    expect_record(fb, c.x, 0.0, 0.0, c.nx, c.ny, c.x, 0.0);
  }
}

TEST(Placement, StraightSections) {
  struct Case {
    const char* what;
    fbrow prev;
    PositionValues v;
    double x, y, nx, ny, s;
  } cases[] = {
      {"rho 4 from (1,0): L = 3, normal = t", at(1, 0, 0, 2), pos(4, unset, unset, unset), 4, 0, 1,
       0, 5},
      {"delta_s along a 30 degree heading", at(1, 1, 30 * deg, 0), pos(unset, unset, 2, unset),
       1 + std::sqrt(3.0), 2, std::sqrt(3.0) / 2, 0.5, 2},
      {"delta_psi 90 turns the normal anticlockwise off t", at(0, 0, 30 * deg, 0),
       pos(unset, unset, 1, 90), std::sqrt(3.0) / 2, 0.5, -0.5, std::sqrt(3.0) / 2, 1},
      // The line x = 5 reached from (1, 1) with heading 30 degrees: run 4, rise 4 tan 30.
      {"the line x = 5 (psi 0, rho 5)", at(1, 1, 30 * deg, 10), pos(5, 0, unset, unset), 5,
       1 + 4 / std::sqrt(3.0), 1, 0, 10 + 8 / std::sqrt(3.0)},
      {"a line behind the boundary gives a negative length", at(3, 0, 0, 3),
       pos(1, unset, unset, unset), 1, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fbrow fb{};
    ASSERT_EQ(place(&c.prev, 0.0, c.v, fb), Placement::placed);
    expect_record(fb, c.x, c.y, std::atan2(c.prev[fb_ty], c.prev[fb_tx]), c.nx, c.ny, c.s, 0.0);
  }
}

TEST(Placement, RelativeArcsFollowTheCircle) {
  // The quarter turns of the edge cases, then turns of every size, both senses, from a tilted
  // start: the point agrees with the rotation about the centre, the chord is 2|R| sin(l/2|R|),
  // the heading turns by -l/R and s grows by l = R * angle.
  {
    const fbrow origin = at(0, 0, 0, 0);
    fbrow fb{};
    ASSERT_EQ(place(&origin, 1.0, pos(unset, unset, pi / 2, unset), fb), Placement::placed);
    expect_record(fb, 1, -1, -pi / 2, 0, -1, pi / 2, 1.0);
    ASSERT_EQ(place(&origin, -1.0, pos(unset, unset, pi / 2, unset), fb), Placement::placed);
    expect_record(fb, 1, 1, pi / 2, 0, 1, pi / 2, -1.0);
  }
  for (const double r : {10.0, -10.0, 0.7, -2.5}) {
    for (const double turn : {0.0, 0.1, 1.0, pi, 1.5 * pi, 1.9 * pi}) {
      SCOPED_TRACE("r=" + std::to_string(r) + " turn=" + std::to_string(turn));
      const double w = 0.4;
      const fbrow prev = at(2, -1, w, 7);
      const double l = std::fabs(r) * turn;
      fbrow fb{};
      ASSERT_EQ(place(&prev, r, pos(unset, unset, l, unset), fb), Placement::placed);
      const ArcEnd e = on_circle(2, -1, w, r, l);
      expect_record(fb, e.x, e.y, e.heading, std::cos(e.heading), std::sin(e.heading), 7 + l, r);
      EXPECT_NEAR(std::hypot(fb[fb_x] - 2, fb[fb_y] + 1), 2 * std::fabs(r) * std::sin(turn / 2),
                  tol);
    }
  }
}

TEST(Placement, ArcNormals) {
  const fbrow prev = at(0, 0, 0, 0);
  fbrow fb{};
  // psi alone sets the normal of a relative arc; rho is then ignored.
  ASSERT_EQ(place(&prev, 2.0, pos(9, unset, 1, unset), fb), Placement::placed);
  EXPECT_NEAR(fb[fb_nx], std::cos(-0.5), tol);
  ASSERT_EQ(place(&prev, 2.0, pos(unset, 120, 1, unset), fb), Placement::placed);
  EXPECT_NEAR(fb[fb_nx], -0.5, tol);
  EXPECT_NEAR(fb[fb_ny], std::sqrt(3.0) / 2, tol);
  // delta_psi turns the new direction (heading -0.5 after 1 m on radius 2).
  ASSERT_EQ(place(&prev, 2.0, pos(unset, unset, 1, 20), fb), Placement::placed);
  EXPECT_NEAR(fb[fb_nx], std::cos(-0.5 + 20 * deg), tol);
  EXPECT_NEAR(fb[fb_ny], std::sin(-0.5 + 20 * deg), tol);
}

TEST(Placement, AbsoluteArcsTakeTheFirstCrossingAhead) {
  const double q = std::sqrt(3.75);
  struct Case {
    const char* what;
    fbrow prev;
    double r;
    PositionValues v;
    double l;  // path length to the first crossing, from the circle and the line
    double x, y;
  } cases[] = {
      // The line y = -1 is touched once, after a quarter turn (not after three quarters).
      {"R 1 to y = -1", at(0, 0, 0, 0), 1.0, pos(1, -90, unset, unset), pi / 2, 1, -1},
      {"R -1 to y = 1", at(0, 0, 0, 0), -1.0, pos(1, 90, unset, unset), pi / 2, 1, 1},
      // The circle about (0, -2) meets x = -0.5 at y = -2 -+ q; clockwise the lower point comes
      // first, after half a turn and asin(1/4) more.
      {"R 2 to x = -0.5, past half a turn", at(0, 0, 0, 0), 2.0, pos(-0.5, 0, unset, unset),
       2 * (pi + std::asin(0.25)), -0.5, -2 - q},
      {"the same line written with the opposite normal", at(0, 0, 0, 0), 2.0,
       pos(0.5, 180, unset, unset), 2 * (pi + std::asin(0.25)), -0.5, -2 - q},
      {"R -2 to x = -0.5: the upper point", at(0, 0, 0, 0), -2.0, pos(-0.5, 0, unset, unset),
       2 * (pi + std::asin(0.25)), -0.5, 2 + q},
      // Ahead on the first pass: x = 1 after asin(1/2) on radius 2, delta_s is ignored.
      {"R 2 to x = 1", at(0, 0, 0, 0), 2.0, pos(1, 0, 99, unset), 2 * std::asin(0.5), 1,
       -2 + std::sqrt(3.0)},
      // From a tilted start at s = 3: the circle of radius 1 about (1 + sin w, 1 - cos w).
      {"R 1 from a tilted start to y = 1 - cos w - 0.5", at(1, 1, 0.3, 3), 1.0,
       pos(-(1 - std::cos(0.3) - 0.5), -90, unset, unset), 1.0 * (0.3 + pi / 2 + std::asin(0.5)),
       1 + std::sin(0.3) + std::sqrt(0.75), 1 - std::cos(0.3) - 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fbrow fb{};
    ASSERT_EQ(place(&c.prev, c.r, c.v, fb), Placement::placed);
    const double w = std::atan2(c.prev[fb_ty], c.prev[fb_tx]);
    const ArcEnd e = on_circle(c.prev[fb_x], c.prev[fb_y], w, c.r, c.l);
    EXPECT_NEAR(e.x, c.x, tol);  // the test's own two closed forms agree
    EXPECT_NEAR(e.y, c.y, tol);
    expect_record(fb, c.x, c.y, e.heading, std::cos(c.v.psi), std::sin(c.v.psi), c.prev[fb_s] + c.l,
                  c.r);
  }
}

TEST(Placement, Failures) {
  const fbrow prev = at(1, 0, 0, 1);
  const fbrow far = at(1, 0, 0, 1.7e308);
  struct Case {
    const char* what;
    const fbrow* prev;
    double r;
    PositionValues v;
    Placement want;
  } cases[] = {
      {"first without rho and delta_s, psi given", nullptr, 0, pos(unset, 30, unset, unset),
       Placement::first_boundary},
      {"first by rho with psi 90", nullptr, 0, pos(1, 90, unset, unset), Placement::no_crossing},
      {"first by rho with psi -90", nullptr, 0, pos(1, -90, unset, unset), Placement::no_crossing},
      {"later without rho and delta_s", &prev, 0, pos(unset, 10, unset, 5), Placement::no_length},
      {"straight line parallel to the orbit", &prev, 0, pos(1, 90, unset, unset),
       Placement::no_crossing},
      {"straight normal turned by 90 off the orbit", &prev, 0, pos(1, unset, unset, 90),
       Placement::no_crossing},
      {"a path length beyond any double", &far, 0, pos(unset, unset, 1.7e308, unset),
       Placement::no_crossing},
      {"arc with rho but no psi and no delta_s", &prev, 1, pos(1, unset, unset, unset),
       Placement::arc},
      {"arc with psi only: the missing length comes first", &prev, 1, pos(unset, 30, unset, unset),
       Placement::no_length},
      {"arc with negative delta_s", &prev, -1, pos(unset, unset, -0.1, unset),
       Placement::relative_arc},
      {"absolute arc that misses the line", &prev, 1, pos(-3, 90, unset, unset),
       Placement::absolute_arc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fbrow fb;
    fb.fill(42.0);
    EXPECT_EQ(place(c.prev, c.r, c.v, fb), c.want);
    for (const double x : fb) EXPECT_EQ(x, 42.0);  // nothing written
  }
  // A zero-length arc is a placement (run preparation rejects it).
  fbrow fb{};
  EXPECT_EQ(place(&prev, 1, pos(unset, unset, 0, unset), fb), Placement::placed);
  EXPECT_EQ(fb[fb_s], 1.0);
}

class Position : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
  }
};

TEST_F(Position, ReadsTheSubBlock) {
  open_deck(
      "{ rho = 1.5 psi = 45 delta_s = 2D0 delta_psi = -90 marker = M1 duty = yes }\n"
      "{ }\n"
      "{ duty = YES }\n"
      "{ duty = no marker = "
      "a_marker_name_longer_than_eighty_characters_is_stored_as_its_first_eighty_characters_only "
      "}\n");
  PositionValues v;
  std::string marker;
  bool duty = false;
  ASSERT_EQ(lyposi(v, marker, duty), 0);
  EXPECT_EQ(v.rho, 1.5);
  EXPECT_DOUBLE_EQ(v.psi, pi / 4);
  EXPECT_EQ(v.delta_s, 2.0);
  EXPECT_DOUBLE_EQ(v.delta_psi, -pi / 2);
  EXPECT_EQ(marker, "M1");
  EXPECT_TRUE(duty);
  // An empty block: every value unset, marker "undefined", the duty preset kept.
  ASSERT_EQ(lyposi(v, marker, duty), 0);
  EXPECT_EQ(v.rho, unset);
  EXPECT_EQ(v.psi, unset);
  EXPECT_EQ(v.delta_s, unset);
  EXPECT_EQ(v.delta_psi, unset);
  EXPECT_EQ(marker, "undefined");
  EXPECT_TRUE(duty);
  ASSERT_EQ(lyposi(v, marker, duty), 0);
  EXPECT_FALSE(duty);  // only "yes" sets the flag
  duty = true;
  ASSERT_EQ(lyposi(v, marker, duty), 0);
  EXPECT_FALSE(duty);
  EXPECT_EQ(marker.size(), 80u);
}

TEST_F(Position, ReadFailuresLogNoLineOfTheirOwn) {
  for (const char* deck : {"{ rho = one }", "{ psi = = }", "{ delta_s = 1.0.0 }"}) {
    SCOPED_TRACE(deck);
    open_deck(deck);
    PositionValues v;
    std::string marker;
    bool duty = false;
    capture();
    EXPECT_NE(lyposi(v, marker, duty), 0);
    EXPECT_EQ(lines(), V{});
    next_case();
  }
  open_deck("{ angle = 5 }");
  PositionValues v;
  std::string marker;
  bool duty = false;
  capture();
  EXPECT_NE(lyposi(v, marker, duty), 0);
  EXPECT_EQ(lines(), V{" error in assign: unknown identifyer"});
}

TEST_F(Position, AppendsBoundaries) {
  capture();
  ASSERT_EQ(positi(0.0, pos(1, unset, unset, unset), "first", true), 0);
  ASSERT_EQ(positi(3.0, pos(unset, unset, 0.5, unset), "second", false), 0);
  EXPECT_EQ(lines(), V{});
  EXPECT_EQ(latcom.NFB, 2);
  EXPECT_EQ(latmks.MARKER[0], "first");
  EXPECT_EQ(latmks.MARKER[1], "second");
  EXPECT_TRUE(latcom.LDUTY[0]);
  EXPECT_FALSE(latcom.LDUTY[1]);
  const ArcEnd e = on_circle(1, 0, 0, 3.0, 0.5);
  expect_record(latcom.FB[1], e.x, e.y, e.heading, std::cos(e.heading), std::sin(e.heading), 1.5,
                3.0);
}

TEST_F(Position, AFailedPlacementCountsTheBoundaryAndKeepsItsMarker) {
  struct Case {
    double r;
    PositionValues v;
    const char* line;
  } cases[] = {
      {0, pos(unset, unset, unset, unset), " error in position"},
      {0, pos(5, 90, unset, unset), " error in position"},
      {2, pos(unset, unset, unset, unset), " error in position"},
      {2, pos(7, unset, unset, unset), " error in position, arc definition"},
      {2, pos(unset, unset, -1, unset), " error in position, relative arc definition"},
      {2, pos(9, 90, unset, unset), " error in position, absolute arc definition"},
  };
  for (const auto& c : cases) {
    (void)inilat();
    ASSERT_EQ(positi(0.0, pos(unset, unset, 1, unset), "a", true), 0);
    latcom.FB[1].fill(42.0);
    capture();
    EXPECT_EQ(positi(c.r, c.v, "b", true), 1);
    EXPECT_EQ(lines(), V{c.line});
    EXPECT_EQ(latcom.NFB, 2);
    EXPECT_EQ(latmks.MARKER[1], "b");
    EXPECT_TRUE(latcom.LDUTY[1]);
    EXPECT_EQ(latcom.FB[1][fb_s], 42.0);
  }
  (void)inilat();
  capture();
  EXPECT_EQ(positi(0.0, pos(unset, 10, unset, unset), "c", false), 1);
  EXPECT_EQ(lines(), V{" error in position: first field boundary"});
  EXPECT_EQ(latcom.NFB, 1);
  EXPECT_EQ(latmks.MARKER[0], "c");
}

TEST_F(Position, The1001stBoundaryLeavesTheStoreAsItWas) {
  for (int k = 0; k < maxlat; ++k)
    ASSERT_EQ(positi(0.0, pos(unset, unset, 1, unset), "m" + std::to_string(k + 1), true), 0);
  ASSERT_EQ(latcom.NFB, maxlat);
  EXPECT_EQ(latcom.FB[maxlat - 1][fb_s], 1000.0);
  capture();
  EXPECT_EQ(positi(0.0, pos(unset, unset, 1, unset), "late", false), 1);
  EXPECT_EQ(lines(), V{" error in position: increase maxlat (latcom)"});
  EXPECT_EQ(latcom.NFB, maxlat);
  EXPECT_EQ(latmks.MARKER[maxlat - 1], "m1000");
  EXPECT_TRUE(latcom.LDUTY[maxlat - 1]);
}

}  // namespace
}  // namespace qv::beamline
