// Region steps, crossings, edge kicks, thin maps, the multipole field, titofb and fbpts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/thin_element.hpp"
#include "beamline/track.hpp"
#include "support/beamline.hpp"

namespace qv::beamline {
namespace {

using test::beta_of;
using test::Coords;
using test::LineBuilder;
constexpr double pi = std::numbers::pi;

/// One region step without force.
void step(Coords& x, int& region, bool& lcross, double& ct, double target) {
  cstrck(x.data(), region, lcross, ct, target, 0.0, 1.0, nullptr, nullptr, false);
}

/// Distance of (x, y) from the line of boundary k, positive downstream.
double off_line(const Coords& x, int k) {
  const fbrow& b = latcom.FB[boundary(k)];
  return (x[ix_x] - b[fb_x]) * b[fb_nx] + (x[ix_y] - b[fb_y]) * b[fb_ny];
}

TEST(Track, StepToItsOwnTimeChangesNothing) {
  LineBuilder line(10.0);
  (void)line.field(1.0);
  (void)line.field(1.0, 3.0);
  for (const bool flag : {false, true}) {
    Coords x{1.2, -0.01, 0.003, 9.0, -0.1, 0.01, 1.0};
    const Coords x0 = x;
    int region = 2;
    bool lcross = flag;
    double ct = 4.0;
    step(x, region, lcross, ct, 4.0);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(region, 2);
    EXPECT_EQ(lcross, flag);
    EXPECT_EQ(ct, 4.0);
  }
}

// Behind the last boundary forward, before the first backward: no boundary ahead, the step goes
// straight to the target.
TEST(Track, NoBoundaryAheadGoesStraightToTheTarget) {
  LineBuilder line(10.0);
  (void)line.field(1.0);
  (void)line.field(1.0);
  struct Case {
    int region;
    double x, target;
  };
  for (const Case c : {Case{3, 2.5, 7.0}, Case{1, 0.5, -3.0}}) {
    const double p = 2.0, phi = 0.2, dct = c.target - 1.0;
    Coords x{c.x, 0.0, 0.0, p, phi, 0.0, 1.0};
    int region = c.region;
    bool lcross = true;
    double ct = 1.0;
    step(x, region, lcross, ct, c.target);
    EXPECT_EQ(ct, c.target);
    EXPECT_FALSE(lcross);
    EXPECT_EQ(region, c.region);
    // Straight motion is integrated exactly; rounding over ~150 steps of a coordinate ~8 m.
    EXPECT_NEAR(x[ix_x], c.x + beta_of(p) * std::cos(phi) * dct, 1e-13);
    EXPECT_NEAR(x[ix_y], beta_of(p) * std::sin(phi) * dct, 1e-13);
  }
}

// Forward and backward, each step ends on the boundary line at the time the straight path
// gives, with the region index moved by one.
TEST(Track, CrossingEndsOnTheBoundaryLine) {
  LineBuilder line(10.0);
  (void)line.field(1.0, 0.0, 0.3);  // line through (1, 0), normal turned by 0.3 rad
  (void)line.field(2.0);
  const double p = 3.0, phi = 0.1, y0 = 0.2, b = beta_of(p);
  // Path from (0, y0) along phi to the line: solve ((r0 + s u) - (1, 0)) . n = 0.
  const double nx = std::cos(0.3), ny = std::sin(0.3);
  const double s = ((1.0 - 0.0) * nx + (0.0 - y0) * ny) / (std::cos(phi) * nx + std::sin(phi) * ny);
  Coords x{0.0, y0, 0.0, p, phi, 0.0, 1.0};
  int region = 1;
  bool lcross = false;
  double ct = 0.0;
  step(x, region, lcross, ct, 100.0);
  EXPECT_TRUE(lcross);
  EXPECT_EQ(region, 2);
  EXPECT_NEAR(ct, s / b, 1e-14);
  EXPECT_NEAR(off_line(x, 1), 0.0, 1e-15);
  // On into region 2, then back: the backward step crosses boundary 1 at the same time.
  step(x, region, lcross, ct, 1.5);
  EXPECT_EQ(region, 2);
  EXPECT_FALSE(lcross);
  step(x, region, lcross, ct, -100.0);
  EXPECT_TRUE(lcross);
  EXPECT_EQ(region, 1);
  EXPECT_NEAR(ct, s / b, 1e-14);
  EXPECT_NEAR(x[ix_y], y0 + s * std::sin(phi), 1e-14);
}

// The straight estimate follows the heading at the start of a step; in a strong quadrupole the
// orbit bends away from it and the crossing is found by the extrapolation. It still lands on
// the line.
TEST(Track, CrossingInAQuadrupoleLandsOnTheLine) {
  LineBuilder line(5.0);
  (void)line.field(1.0);
  (void)line.multipole(0.4, 2, 30.0);
  Coords x{1.0, 0.05, 0.0, 5.0, 0.0, 0.0, 1.0};
  int region = 2;
  bool lcross = false;
  double ct = 0.0;
  step(x, region, lcross, ct, 1e300);
  EXPECT_TRUE(lcross);
  EXPECT_EQ(region, 3);
  EXPECT_NEAR(off_line(x, 2), 0.0, 1e-15);
  EXPECT_LT(x[ix_y], 0.05 * std::cos(std::sqrt(30.0) * 0.4) + 1e-4);  // focused towards the axis
}

// A multipole of strength 0 is a drift; records the lattice layer never writes are drifts too,
// and say so at every region step.
TEST(Track, RegionFieldsOutsideTheTableAreDrifts) {
  struct Case {
    const char* name;
    int kind, order;
    double strength;
    const char* message;  // "" for none
  };
  const Case cases[] = {
      {"quadrupole of strength 0", kind_multipole, 2, 0.0, ""},
      {"order 0", kind_multipole, 0, 0.0, " multipole with invalid azimuthal order"},
      {"order 1", kind_multipole, 1, 0.0, ""},
      {"kind 2", 2, 2, 0.0, " nothing implemented for this case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuilder line(4.0);
    (void)line.field(1.0);
    if (c.kind == kind_multipole && c.order >= 2)
      (void)line.multipole(1.0, c.order, c.strength);
    else
      (void)line.raw(1.0, 1, c.kind, c.order);
    const double p = 4.0, phi = 0.05, b = beta_of(p);
    Coords x{1.0, 0.01, 0.02, p, phi, 0.01, 1.0};
    int region = 2;
    bool lcross = true;
    double ct = 0.0;
    testing::internal::CaptureStdout();
    step(x, region, lcross, ct, 0.3);
    step(x, region, lcross, ct, 0.6);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line1 = *c.message == '\0' ? "" : std::string(c.message) + "\n";
    EXPECT_EQ(out, line1 + line1);
    // A drift, exact to the rounding of a few dozen steps.
    EXPECT_NEAR(x[ix_x], 1.0 + b * std::cos(0.01) * std::cos(phi) * 0.6, 1e-14);
    EXPECT_NEAR(x[ix_y], 0.01 + b * std::cos(0.01) * std::sin(phi) * 0.6, 1e-14);
    EXPECT_NEAR(x[ix_z], 0.02 + b * std::sin(0.01) * 0.6, 1e-14);
  }
}

// The multipole field against the complex power and the factorial computed independently:
// (k / (n-1)!) (X + iZ)^(n-1) e^(-i n alpha), X across the axis (to its left), Z above it.
TEST(Track, MultipoleFieldOfAnyOrder) {
  for (int n = 2; n <= 6; ++n) {
    SCOPED_TRACE(n);
    TrackArr arr{};
    arr[arr_ctb] = 1.0;
    arr[arr_order] = n;
    arr[arr_x0] = 0.3;
    arr[arr_y0] = -0.2;
    arr[arr_z0] = 0.01;
    arr[arr_k] = 7.0;
    arr[arr_alpha] = 0.4;
    arr[arr_ax] = 0.25;
    const double p = 6.0, phi = 0.2, theta = 0.03;
    const double y[6] = {0.35, -0.17, 0.025, p, phi, theta};
    double dy[6];
    ctrder(0.0, y, dy, arr);
    const double ax = 0.25;
    const double bx = (y[1] + 0.2) * std::cos(ax) - (y[0] - 0.3) * std::sin(ax);
    const std::complex<double> w = 7.0 / std::tgamma(n) *
                                   std::pow(std::complex<double>(bx, y[2] - 0.01), n - 1) *
                                   std::exp(std::complex<double>(0.0, -n * 0.4));
    const double g = std::sqrt(p * p + 1.0);
    const double want_phi =
        -(w.real() * std::cos(theta) + w.imag() * std::sin(ax - phi) * std::sin(theta)) /
        (g * std::cos(theta));
    const double want_theta = w.imag() * std::cos(ax - phi) / g;
    EXPECT_NEAR(dy[ix_phi], want_phi, 1e-15 + 1e-12 * std::fabs(want_phi));
    EXPECT_NEAR(dy[ix_theta], want_theta, 1e-15 + 1e-12 * std::fabs(want_theta));
    EXPECT_EQ(dy[ix_p], 0.0);
    EXPECT_NEAR(dy[ix_x], beta_of(p) * std::cos(theta) * std::cos(phi), 1e-16);
  }
}

// The collective force varies linearly between set A at cta and set B at ctb; component 1 acts
// on p, 2 on the heading, 3 on the vertical angle.
TEST(Track, ForceInterpolatesBetweenTheTwoSets) {
  TrackArr arr{};
  arr[arr_cta] = 2.0;
  arr[arr_ctb] = 6.0;
  const double fa[3] = {1.0, 2.0, 3.0}, fb[3] = {5.0, -2.0, 7.0};
  for (std::size_t j = 0; j < 3; ++j) {
    arr[arr_fa + j] = fa[j];
    arr[arr_fb + j] = fb[j];
  }
  arr[arr_order] = 1.0;
  arr[arr_h] = 0.5;
  const double p = 2.0, theta = 0.1;
  const double y[6] = {0.0, 0.0, 0.0, p, 0.0, theta};
  double dy[6];
  ctrder(3.0, y, dy, arr);  // a quarter of the way: 0.75 A + 0.25 B
  EXPECT_DOUBLE_EQ(dy[ix_p], 2.0);
  EXPECT_DOUBLE_EQ(dy[ix_phi], 1.0 / (p * std::cos(theta)) - 0.5 / std::sqrt(p * p + 1.0));
  EXPECT_DOUBLE_EQ(dy[ix_theta], 4.0 / p);
}

// On the ideal circle without force the deviations u, v do not move; a force on the heading
// makes them grow as the circle of the present heading rate says.
TEST(Track, DipoleFrameKeepsTheIdealCircleAtRest) {
  TrackArr arr{};
  arr[arr_ctb] = 1.0;
  arr[arr_order] = 1.0;
  const double p = 3.0, theta = 0.2, h = 0.4;
  const double b = beta_of(p), g = std::sqrt(p * p + 1.0);
  arr[arr_h] = h;
  arr[arr_rho] = g * b * std::cos(theta) / h;
  const double y[6] = {0.0, 0.0, 0.0, p, 1.0, theta};
  double dy[6];
  ct2der(0.0, y, dy, arr);
  EXPECT_NEAR(dy[0], 0.0, 1e-15);
  EXPECT_EQ(dy[1], 0.0);
  EXPECT_DOUBLE_EQ(dy[ix_phi], -h / g);
  EXPECT_DOUBLE_EQ(dy[ix_z], b * std::sin(theta));
}

// Dipole faces turned against the orbit give vertical kicks: entering,
// theta -= h z tan(phi - psi) / p at the start of the next region step; leaving,
// theta += h z tan(phi - psi) / p at the crossing. Theta is constant in between.
TEST(Track, EdgeKicksAtDipoleFaces) {
  const double p0 = 10.0, r = 4.0, h = p0 / r;
  LineBuilder line(p0);
  (void)line.field(1.0, 0.0, 0.2);  // entry face
  (void)line.field(0.6, r, -0.15);  // exit face
  (void)line.field(1.0);
  const double p = 11.0, z = 0.01;
  Coords x{0.0, 0.0, z, p, 0.0, 0.0, 1.0};
  int region = 1;
  bool lcross = false;
  double ct = 0.0;
  step(x, region, lcross, ct, 1e300);
  ASSERT_TRUE(lcross);
  ASSERT_EQ(region, 2);
  EXPECT_EQ(x[ix_theta], 0.0);  // the entry kick comes with the next step
  const double kick_in = -h * z * std::tan(x[ix_phi] - 0.2) / p;
  step(x, region, lcross, ct, ct + 0.01);
  EXPECT_FALSE(lcross);
  EXPECT_DOUBLE_EQ(x[ix_theta], kick_in);
  step(x, region, lcross, ct, 1e300);
  ASSERT_TRUE(lcross);
  ASSERT_EQ(region, 3);
  const fbrow& e = latcom.FB[1];
  const double psi = std::atan2(e[fb_ny], e[fb_nx]);
  EXPECT_NEAR(x[ix_theta], kick_in + h * x[ix_z] * std::tan(x[ix_phi] - psi) / p, 1e-17);
  // In a drift the flag brings no kick.
  const double theta = x[ix_theta];
  step(x, region, lcross, ct, ct + 0.01);
  EXPECT_EQ(x[ix_theta], theta);
}

// trck3d: a dipole entered in mid-call gets its entry kick once; so does one entered exactly at
// the end of a call (the next call starts without the crossing flag).
TEST(Track, TrackCallGivesTheEntryKickOnce) {
  const double p = 1e9;  // beta == 1 in double precision: times equal paths exactly
  ASSERT_EQ(beta_of(p), 1.0);
  LineBuilder line(p);
  (void)line.field(1.0, 0.0, 0.1);
  (void)line.field(0.5, 1.0);
  const double z = 0.02, kick = -(p / 1.0) * z * std::tan(0.0 - 0.1) / p;
  // The particle reaches the entry face 0.9 ulp(ct) after ct0; the crossing time rounds to
  // ct1 = ct0 + 1 ulp, the end of the call.
  const double ct0 = 1e6, ct1 = std::nextafter(ct0, 2e6), u = ct1 - ct0;
  struct Case {
    const char* name;
    double x0, ct_end;
  };
  for (const Case c : {Case{"mid-call", 0.5, ct0 + 0.6}, Case{"end of call", 1.0 - 0.9 * u, ct1}}) {
    SCOPED_TRACE(c.name);
    std::array<double, NXP> x{c.x0, 0.0, z, p, 0.0, 0.0, 1.0};
    std::array<int, NIP> ip{1, 0};
    trck3d(1, x, ip, ct0, c.ct_end, 0.0, 0.0, {}, {}, false);
    EXPECT_EQ(ip[0], 2);
    EXPECT_DOUBLE_EQ(x[ix_theta], kick);
    trck3d(1, x, ip, c.ct_end, c.ct_end + 0.1, 0.0, 0.0, {}, {}, false);
    EXPECT_EQ(ip[0], 2);
    EXPECT_DOUBLE_EQ(x[ix_theta], kick);
  }
}

TEST(Track, NoTimeToTrackLeavesTheParticlesAlone) {
  LineBuilder line(5.0);
  (void)line.field(1.0);
  std::array<double, NXP * 2> xp{0.5, 0.0, 0.0, 5.0, 0.0, 0.0, 1.0,
                                 0.7, 0.1, 0.0, 4.0, 0.1, 0.0, 1.0};
  std::array<int, NIP * 2> ip{1, 0, 1, 0};
  const auto x0 = xp;
  for (const double ct1 : {2.0, 1.0}) {
    trck3d(2, xp, ip, 2.0, ct1, 0.0, 0.0, {}, {}, false);
    EXPECT_EQ(xp, x0);
    EXPECT_EQ(ip[0], 1);
  }
}

// A particle already past the line ahead by rounding (within a nanometre, on its far side and
// moving away from it) crosses it at once: a forward step never finds a crossing behind its
// start. In a dipole and in a drift alike, and also when the line lies a millimetre ahead.
TEST(Track, ParticleOnTheLineCrossesWithoutGoingBack) {
  const double p0 = 10.0, r = 2.0, b = beta_of(p0);
  for (const double rad : {r, 0.0}) {
    for (const double past : {-1e-3, -1e-12, 0.0, 1e-12, 5e-10}) {
      SCOPED_TRACE(testing::Message() << "radius " << rad << " past " << past);
      LineBuilder line(p0);
      (void)line.field(1.0);
      (void)line.field(0.8, rad);
      const fbrow& e = latcom.FB[1];
      const double phi = std::atan2(e[fb_ty], e[fb_tx]);
      Coords x{e[fb_x] + past * e[fb_tx], e[fb_y] + past * e[fb_ty], 0.0, p0, phi, 0.0, 1.0};
      int region = 2;
      bool lcross = false;
      double ct = 5.0;
      step(x, region, lcross, ct, 6.0);
      EXPECT_TRUE(lcross);
      EXPECT_EQ(region, 3);
      EXPECT_GE(ct, 5.0);
      EXPECT_NEAR(ct, 5.0 + std::max(-past, 0.0) / b, 1e-10);  // an arc, not a line, in the dipole
      EXPECT_NEAR(std::fabs(off_line(x, 2)), 0.0, 1e-9);
    }
  }
}

// The thin map acts on offset and slopes across the orbit and puts the particle on the line
// through the boundary point across the orbit. With the identity on a tilted boundary the
// particle only moves along the orbit, from the tilted line onto that line. A dipole before it
// turns the orbit away from +x.
TEST(Track, ThinMapOnATiltedBoundary) {
  std::array<double, nmap> identity{};
  for (std::size_t i = 0; i < 4; ++i) identity[5 * i] = 1.0;
  const double p = 7.0, psi = 0.3;
  std::array<Coords, 2> out{};
  for (const int type : {1, 2}) {  // type 2 carries data only: no map
    LineBuilder line(p);
    (void)line.field(1.0);
    (void)line.field(0.5, 2.0);  // the orbit turns by -0.25 rad
    (void)line.thin(1.0, identity, type, psi);
    (void)line.field(5.0);
    const fbrow& e = latcom.FB[1];
    // Off the orbit by 0.1 to its left, 0.05 rad steeper, climbing.
    Coords& x = out[static_cast<std::size_t>(type - 1)];
    x = {e[fb_x] - 0.1 * e[fb_ty],
         e[fb_y] + 0.1 * e[fb_tx],
         0.0,
         p,
         std::atan2(e[fb_ty], e[fb_tx]) + 0.05,
         0.02,
         1.0};
    std::array<int, NIP> ip{3, 0};
    trck3d(1, x, ip, 0.0, 3.0, 0.0, 0.0, {}, {}, false);
    EXPECT_EQ(ip[0], 4);
  }
  // Where the straight path meets the tilted line, and how far that is along the orbit from
  // the line across it.
  const fbrow& b = latcom.FB[2];
  const double tx = b[fb_tx], ty = b[fb_ty], nx = b[fb_nx], ny = b[fb_ny];
  const fbrow& e = latcom.FB[1];
  const double x0 = e[fb_x] - 0.1 * e[fb_ty], y0 = e[fb_y] + 0.1 * e[fb_tx];
  const double phi = std::atan2(e[fb_ty], e[fb_tx]) + 0.05;
  const double s =
      ((b[fb_x] - x0) * nx + (b[fb_y] - y0) * ny) / (std::cos(phi) * nx + std::sin(phi) * ny);
  const double along =
      (x0 + s * std::cos(phi) - b[fb_x]) * tx + (y0 + s * std::sin(phi) - b[fb_y]) * ty;
  ASSERT_GT(std::fabs(along), 0.01);
  EXPECT_NEAR(out[0][ix_x] - out[1][ix_x], -along * tx, 1e-14);
  EXPECT_NEAR(out[0][ix_y] - out[1][ix_y], -along * ty, 1e-14);
  for (const std::size_t j : {ix_z, ix_p, ix_phi, ix_theta})
    EXPECT_NEAR(out[0][j], out[1][j], 1e-15);
}

// The circle estimate takes the first meeting with the line ahead, also when the particle has
// to turn by more than half a circle to get there. Region 2 is a dipole of negative radius
// (anticlockwise); its end line is y = c with normal +y. A particle at the origin heading -y
// circles about (|rho|, 0) and meets the line going up after a turn of pi + asin(c / |rho|).
TEST(Track, CircleEstimateBeyondHalfATurn) {
  const double p0 = 10.0, r = -2.0, c = 0.5;
  (void)inilat();
  prtcls.P0 = p0;
  latcom.NFB = 2;
  latcom.FB[0] = {-1.0, 0.0, 0.0, -1.0, 0.0, -1.0, 0.0, 0.0};
  latcom.FB[1] = {2.0, c, 0.0, 1.0, 0.0, 1.0, 1.0, r};
  latcom.IFB[0] = {1, kind_dipole, 0, 0};
  latcom.IFB[1] = {1, kind_dipole, 0, 0};
  const double p = 6.0, rho = std::fabs(r) * p / p0, b = beta_of(p);
  Coords x{0.0, 0.0, 0.0, p, -pi / 2, 0.0, 1.0};
  int region = 2;
  bool lcross = false;
  double ct = 0.0;
  step(x, region, lcross, ct, 1e300);
  EXPECT_TRUE(lcross);
  EXPECT_EQ(region, 3);
  const double turn = pi + std::asin(c / rho);
  EXPECT_NEAR(ct, rho * turn / b, 1e-12);
  EXPECT_NEAR(x[ix_x], rho - rho * std::cos(turn), 1e-12);  // right of the centre
  EXPECT_NEAR(x[ix_y], c, 1e-12);
}

// M is read column by column: M(1,2) = L is a drift of length L for the offsets.
TEST(Track, ThinMapIsReadColumnByColumn) {
  std::array<double, nmap> m{};
  for (std::size_t i = 0; i < 4; ++i) m[5 * i] = 1.0;
  m[4] = 2.0;   // M(1,2)
  m[14] = 3.0;  // M(3,4)
  LineBuilder line(7.0);
  (void)line.thin(1.0, m);
  (void)line.field(5.0);
  const double sx = 0.01, sz = 0.02;  // slopes of the ray
  const double phi = std::atan(sx), theta = std::asin(sz / std::sqrt(1.0 + sx * sx + sz * sz));
  // Aimed at the boundary point (1, 0, 0): no offsets there before the map.
  std::array<double, NXP> x{0.0, -sx, -sz, 7.0, phi, theta, 1.0};
  std::array<int, NIP> ip{1, 0};
  trck3d(1, x, ip, 0.0, 2.0, 0.0, 0.0, {}, {}, false);
  // Back to x = 1 along the ray: the offsets there are 2 sx and 3 sz.
  const double back = x[ix_x] - 1.0;
  EXPECT_NEAR(x[ix_y] - back * std::tan(x[ix_phi]), 2.0 * sx, 1e-14);
  EXPECT_NEAR(x[ix_z] - back * std::tan(x[ix_theta]) / std::cos(x[ix_phi]), 3.0 * sz, 1e-14);
  EXPECT_NEAR(std::tan(x[ix_phi]), sx, 1e-15);
}

TEST(Track, LatgetFindsTheThinLinearMaps) {
  std::array<double, nmap> m{};
  for (std::size_t i = 0; i < nmap; ++i) m[i] = 1.0 + static_cast<double>(i);
  LineBuilder line(3.0);
  (void)line.field(1.0);
  (void)line.multipole(0.5, 2, 1.0);  // four reals before the map
  (void)line.thin(0.5, m);
  (void)line.thin(0.5, m, 2);
  std::array<double, 16> got{};
  std::array<double, 4> vec{};
  EXPECT_TRUE(latget(3, got, vec));
  EXPECT_EQ(got, m);
  const fbrow& b = latcom.FB[2];
  EXPECT_EQ(vec, (std::array<double, 4>{b[fb_x], b[fb_y], b[fb_tx], b[fb_ty]}));
  for (const int k : {0, 1, 2, 4, 5}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(latget(k, got, vec));
  }
}

TEST(Track, TitofbCrossingTime) {
  LineBuilder line(50.0);
  (void)line.field(1.0);
  (void)line.field(0.5, 0.2);  // a tight dipole
  (void)line.field(1.0);
  // Particle 1 on the axis; particle 2 already behind boundary 1; particle 3 far below P0
  // curls inside the dipole and never reaches its exit.
  std::array<double, NXP * 3> xp{0.25, 0.0, 0.0, 50.0, 0.0, 0.0, 1.0, 1.2, 0.0, 0.0, 50.0,
                                 0.0,  0.0, 1.0, 0.0,  0.0, 0.0, 5.0, 0.0, 0.0, 1.0};
  std::array<int, NIP * 3> ip{1, 0, 2, 0, 1, 0};
  double ctc = -7.0;
  bool found = false;
  titofb(xp, ip, 2.0, 1, 1, ctc, found);
  EXPECT_TRUE(found);
  EXPECT_NEAR(ctc, 2.0 + 0.75 / beta_of(50.0), 1e-14);
  titofb(xp, ip, 2.0, 1, 3, ctc, found);
  EXPECT_TRUE(found);
  EXPECT_NEAR(ctc, 2.0 + 2.25 / beta_of(50.0), 1e-12);
  struct Miss {
    int i, k;
  };
  for (const Miss c : {Miss{2, 1}, Miss{3, 2}, Miss{1, 4}}) {
    SCOPED_TRACE(testing::Message() << "particle " << c.i << " boundary " << c.k);
    ctc = -7.0;
    found = true;
    titofb(xp, ip, 2.0, c.i, c.k, ctc, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(ctc, -7.0);
  }
  EXPECT_EQ(xp[0], 0.25);  // the particle itself is not moved
}

// trck3d tracks particles side by side; each must come out bit for bit as tracked alone by
// region steps, through drifts, a dipole and a quadrupole, with a longitudinal force only
// (whose zero transverse quotients are not divided out) and with transverse forces too, in
// sets that do not fill the last group of lanes.
TEST(Track, ParticlesSideBySideAsOneByOne) {
  LineBuilder line(50.0);
  (void)line.field(1.0);
  (void)line.field(0.5, 4.0);
  (void)line.field(0.3);
  (void)line.multipole(0.4, 2, 3.0);
  (void)line.field(0.5, -6.0, 0.05);
  constexpr std::size_t n = 19;
  std::vector<double> xp(NXP * n), fa(3 * n), fb(3 * n);
  std::vector<int> ip(NIP * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(i);
    const Coords c{0.9 + 0.07 * u, 1e-3 * std::sin(u), 2e-4 * std::cos(u), 50.0 + 0.3 * u,
                   0.01 * std::sin(3.0 * u), 1e-3 * std::cos(2.0 * u), 1.0};
    std::copy(c.begin(), c.end(), xp.begin() + static_cast<std::ptrdiff_t>(NXP * i));
    ip[NIP * i] = c[ix_x] < 1.0 ? 1 : (c[ix_x] < 1.5 ? 2 : 3);
    fa[3 * i] = -0.01 * u;
    fb[3 * i] = 0.02 - 0.003 * u;
  }
  for (const bool transverse : {false, true}) {
    SCOPED_TRACE(transverse ? "transverse forces" : "longitudinal force");
    if (transverse)
      for (std::size_t i = 0; i < n; ++i) {
        fa[3 * i + 1] = 1e-3 * static_cast<double>(i % 3);
        fb[3 * i + 2] = -2e-3 * static_cast<double>(i % 4);
      }
    auto xs = xp;
    auto is = ip;
    trck3d(static_cast<int>(n), xs, is, 0.2, 1.7, 0.2, 1.7, fa, fb, true);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "particle " << i + 1);
      Coords x;
      std::copy_n(xp.begin() + static_cast<std::ptrdiff_t>(NXP * i), NXP, x.begin());
      int region = ip[NIP * i];
      bool lcross = false;
      double t = 0.2;
      while (t < 1.7)
        cstrck(x.data(), region, lcross, t, 1.7, 0.2, 1.7, &fa[3 * i], &fb[3 * i], true);
      EXPECT_EQ(is[NIP * i], region);
      for (std::size_t j = 0; j < NXP; ++j) EXPECT_EQ(xs[NXP * i + j], x[j]) << "coordinate " << j;
    }
  }
}

// The estimate of the crossing of the next boundary from a drift lies on the straight line and
// within far less than its margin of titofb's crossing; where the path is not a straight line
// to that boundary, or grazes it, there is no estimate.
TEST(Track, ArrivalEstimateOfAStraightPath) {
  LineBuilder line(50.0);
  (void)line.field(1.0, 0.0, 0.2);  // a tilted line
  (void)line.field(0.5, 4.0);
  (void)line.field(3.0);
  struct Case {
    double x, y, phi;
    int region, k;
    bool estimate;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, 1, 1, true},         {0.2, 0.01, 0.3, 1, 1, true},
      {-2.0, -0.1, -0.6, 1, 1, true},      {1.6, 0.02, -0.01, 3, 3, true},
      {0.0, 0.0, pi, 1, 1, false},         // heading away
      {0.0, 0.0, pi / 2 + 0.205, 1, 1, false},  // grazing the tilted line
      {1.2, 0.0, 0.0, 2, 2, false},        // in the dipole
      {0.0, 0.0, 0.0, 1, 3, false},        // boundaries between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " phi " << c.phi << " k " << c.k);
    const Coords x{c.x, c.y, 1e-3, 50.0, c.phi, 2e-3, 1.0};
    const std::array<int, NIP> ip{c.region, 0};
    double est = 0.0;
    ASSERT_EQ(arrival_estimate(x, ip, 3.0, 1, c.k, est), c.estimate);
    if (!c.estimate) continue;
    double ctc = 0.0;
    bool found = false;
    titofb(x, ip, 3.0, 1, c.k, ctc, found);
    ASSERT_TRUE(found);
    EXPECT_NEAR(est, ctc, 1e-12);
    // On the straight line: distance to the line over the speed along its normal.
    const fbrow& b = latcom.FB[boundary(c.k)];
    const double dn = (c.x - b[fb_x]) * b[fb_nx] + (c.y - b[fb_y]) * b[fb_ny];
    const double un = std::cos(c.phi) * b[fb_nx] + std::sin(c.phi) * b[fb_ny];
    EXPECT_NEAR(est, 3.0 - dn / (un * beta_of(50.0) * std::cos(2e-3)), 1e-12);
  }
}

TEST(Track, HistoryOfAStraightLattice) {
  LineBuilder line(2.0);
  for (int k = 0; k < 4; ++k) (void)line.field(0.5);
  const double p = 2.0, b = beta_of(p), phi = 0.01;
  Coords x{1.1, 0.0, 0.0, p, phi, 0.0, 1.0};  // between boundaries 2 and 3
  std::vector<double> h(7 * 4, -1.0);
  fbpts(x.data(), 3, 10.0, h);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const double* e = h.data() + 7 * (k - 1);
    const double path = (0.5 * k - 1.1) / std::cos(phi);
    EXPECT_NEAR(e[0], 0.5 * k, 1e-15);
    EXPECT_NEAR(e[1], path * std::sin(phi), 1e-15);
    EXPECT_EQ(e[3], 0.0);
    EXPECT_EQ(e[4], phi);
    EXPECT_NEAR(e[6], 10.0 + path / b, 1e-14);
  }
  EXPECT_EQ(x[ix_x], 1.1);
}

/// A boundary the copy cannot reach ends the run with its line; standard output is sent to
/// standard error inside the dying process so the line can be matched.
void history_dies(const Coords& x, int region) {
  ::dup2(2, 1);
  std::vector<double> h(7 * static_cast<std::size_t>(latcom.NFB));
  fbpts(x.data(), region, 0.0, h);
}

// A particle far below P0 curls inside the dipole on a circle of 0.02 m that meets neither
// face: forward it never reaches the exit, backward (from behind the lattice) never the entry.
TEST(TrackDeathTest, HistoryWithoutTheCrossingEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LineBuilder line(50.0);
  (void)line.field(1.0);
  (void)line.field(0.1, 0.2);
  (void)line.field(1.0);
  const fbrow& e = latcom.FB[2];
  const Coords before{0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 1.0};
  const Coords behind{e[fb_x] + 0.3 * e[fb_tx],
                      e[fb_y] + 0.3 * e[fb_ty],
                      0.0,
                      5.0,
                      std::atan2(e[fb_ty], e[fb_tx]),
                      0.0,
                      1.0};
  EXPECT_EXIT(history_dies(before, 1), testing::ExitedWithCode(1), "error in fbpts \\(1\\)");
  EXPECT_EXIT(history_dies(behind, 4), testing::ExitedWithCode(1), "error in fbpts \\(2\\)");
}

}  // namespace
}  // namespace qv::beamline

namespace qv::beamline {
namespace {

/// Tracks one particle of the set xp (two particles) from 0 to ct1 in a dying process.
void track_dies(std::array<double, NXP * 2> xp, std::array<int, NIP * 2> ip, double ct1) {
  ::dup2(2, 1);
  trck3d(2, xp, ip, 0.0, ct1, 0.0, 0.0, {}, {}, false);
}

/// The arrival of particle 1 at boundary k in a dying process.
void arrival_dies(const Coords& x, int k) {
  ::dup2(2, 1);
  std::array<int, NIP> ip{1, 0};
  double ct = 0.0;
  bool found = false;
  titofb(x, ip, 0.0, 1, k, ct, found);
}

// Work without bound ends the run with a line instead of running for hours: a particle nearly
// parallel to a boundary line that it meets only after 1e7 m, a quadrupole so strong that one
// step of 1 m needs 5e7 integration steps, and coordinates that are or become non-finite (an
// octupole's field 1e80 m off its axis) name their particle.
TEST(TrackDeathTest, UnboundedWorkAndNonFiniteParticlesEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LineBuilder line(50.0);
  (void)line.field(1.0);
  (void)line.multipole(1.0, 2, 1e6);
  (void)line.multipole(1.0, 5, 1.0);
  (void)line.field(1.0);
  const double grazing = 1e-7;  // heading: the line x = 1 is met 1e7 m away
  const Coords slant{0.0, 0.0, 0.0, 50.0, pi / 2 - grazing, 0.0, 1.0};
  EXPECT_EXIT(history_dies(slant, 1), testing::ExitedWithCode(1), "error in fbpts \\(1\\)");
  EXPECT_EXIT(arrival_dies(slant, 1), testing::ExitedWithCode(1), "error in titofb");
  const Coords ok{0.0, 0.0, 0.0, 50.0, 0.0, 0.0, 1.0};
  std::array<double, NXP * 2> two{};
  std::copy_n(ok.begin(), NXP, two.begin());
  std::copy_n(ok.begin(), NXP, two.begin() + NXP);
  EXPECT_EXIT(track_dies(two, {1, 0, 1, 0}, 2.5), testing::ExitedWithCode(1),
              "error in trck3d: region step too long, particle 1");
  two[NXP + ix_theta] = std::numeric_limits<double>::infinity();
  EXPECT_EXIT(track_dies(two, {1, 0, 1, 0}, 0.5), testing::ExitedWithCode(1),
              "error in trck3d: coordinates not finite, particle 2");
  two[NXP + ix_theta] = 0.0;
  two[NXP + ix_x] = 2.5;
  two[NXP + ix_y] = 1e80;
  EXPECT_EXIT(track_dies(two, {1, 0, 3, 0}, 0.1), testing::ExitedWithCode(1),
              "error in trck3d: coordinates not finite, particle 2");
}

}  // namespace
}  // namespace qv::beamline
