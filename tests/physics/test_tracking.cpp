// Particle integration against closed forms: straight lines in drifts, circles in dipoles,
// cos / cosh orbits in a thick quadrupole, the focal length of a thin quadrupole, and crossing
// times along the design orbit of a chicane.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "../support/beamline.hpp"
#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/thin_element.hpp"
#include "beamline/track.hpp"

namespace qv::beamline {
namespace {

using test::beta_of;
using test::chicane;
using test::Coords;
using test::LineBuilder;
using test::Ray;
using test::ray_trace;
constexpr double pi = std::numbers::pi;

/// Tracks one particle from ct0 to ct1 without force; returns its region index.
int track(Coords& x, int region, double ct0, double ct1) {
  std::array<int, NIP> ip{region, 0};
  trck3d(1, x, ip, ct0, ct1, 0.0, 0.0, {}, {}, false);
  return ip[ip_region];
}

/// An angle wrapped into [-pi, pi].
double wrap_angle(double a) { return std::remainder(a, 2.0 * pi); }

/// The history points of one particle at the bunch time ct.
std::vector<double> history(const Coords& x, int region, double ct) {
  std::vector<double> h(7 * static_cast<std::size_t>(latcom.NFB));
  fbpts(x.data(), region, ct, h);
  return h;
}

// Straight motion is integrated exactly by Runge-Kutta and by the linear extrapolation onto a
// boundary; what is left is rounding in a few dozen steps of coordinates of order 1.
constexpr double drift_tol = 1e-13;

TEST(TrackingPhysics, DriftMovesByBetaTimesDct) {
  struct Case {
    const char* name;
    int boundaries;  // straight boundaries crossed on the way, lines tilted by 0.2 rad
  };
  for (const Case c : {Case{"no lattice", 0}, Case{"five crossings", 5}}) {
    SCOPED_TRACE(c.name);
    LineBuilder line(10.0);
    for (int k = 0; k < c.boundaries; ++k) (void)line.field(0.3, 0.0, k % 2 == 0 ? 0.2 : -0.2);
    const double p = 0.7, phi = 0.3, theta = 0.1, dct = 3.7;
    Coords x{0.2, -0.1, 0.05, p, phi, theta, 1.0};
    const Coords x0 = x;
    const int region = track(x, 1, 1.5, 1.5 + dct);
    const double b = beta_of(p);
    EXPECT_NEAR(x[ix_x], x0[ix_x] + b * std::cos(theta) * std::cos(phi) * dct, drift_tol);
    EXPECT_NEAR(x[ix_y], x0[ix_y] + b * std::cos(theta) * std::sin(phi) * dct, drift_tol);
    EXPECT_NEAR(x[ix_z], x0[ix_z] + b * std::sin(theta) * dct, drift_tol);
    EXPECT_EQ(x[ix_p], p);
    EXPECT_NEAR(x[ix_phi], phi, drift_tol);
    EXPECT_NEAR(x[ix_theta], theta, drift_tol);
    EXPECT_EQ(x[ix_q], 1.0);
    EXPECT_EQ(region, c.boundaries + 1);
  }
}

// A dipole of radius R = 2 m entered at (1, 0) heading +x; a particle of momentum p moves on the
// circle of radius R p cos(theta) / P0 about (1, -R p cos(theta) / P0). In a dipole only the
// deviation from that circle is integrated (it stays 0 to rounding), so the checks hold to 1e-12.
constexpr double circle_tol = 1e-12;

TEST(TrackingPhysics, DipoleOrbitIsTheParticlesOwnCircle) {
  const double p0 = 100.0, r = 2.0, arc = 1.5;
  for (const double rel : {1.0, 1.1, 0.9, 0.5}) {
    for (const double theta : {0.0, 0.05}) {
      SCOPED_TRACE(testing::Message() << "p/P0=" << rel << " theta=" << theta);
      LineBuilder line(p0);
      (void)line.field(1.0);     // entry face at x = 1
      (void)line.field(arc, r);  // exit face, normal to the design orbit
      (void)line.field(1.0);     // a drift behind
      const double p = rel * p0, b = beta_of(p);
      const double rho = r * rel * std::cos(theta);  // horizontal radius of the particle
      const double cx = 1.0, cy = -rho;
      const Coords start{0.0, 0.0, 0.0, p, 0.0, theta, 1.0};
      const double ct_in = 1.0 / (b * std::cos(theta));  // reaches the entry face

      // Half a metre of horizontal path inside the dipole.
      Coords x = start;
      const double ct1 = ct_in + 0.5 / (b * std::cos(theta));
      EXPECT_EQ(track(x, 1, 0.0, ct1), 2);
      const double phi = -0.5 / rho;
      EXPECT_NEAR(x[ix_x], cx - rho * std::sin(phi), circle_tol);
      EXPECT_NEAR(x[ix_y], cy + rho * std::cos(phi), circle_tol);
      EXPECT_NEAR(x[ix_phi], phi, circle_tol);
      EXPECT_NEAR(x[ix_z], b * std::sin(theta) * ct1, circle_tol);
      EXPECT_EQ(x[ix_p], p);

      // The exit crossing lies on the circle and on the exit line, with the circle's tangent
      // as heading, at the time the arc length gives.
      const auto h = history(start, 1, 0.0);
      const double* e = h.data() + 7;  // point of boundary 2
      const fbrow& fb = latcom.FB[1];
      EXPECT_NEAR(std::hypot(e[0] - cx, e[1] - cy), rho, circle_tol);
      EXPECT_NEAR((e[0] - fb[fb_x]) * fb[fb_nx] + (e[1] - fb[fb_y]) * fb[fb_ny], 0.0, circle_tol);
      EXPECT_NEAR(e[0], cx - rho * std::sin(e[4]), circle_tol);
      EXPECT_NEAR(e[1], cy + rho * std::cos(e[4]), circle_tol);
      EXPECT_NEAR(e[6], ct_in - rho * e[4] / (b * std::cos(theta)), circle_tol);
      EXPECT_NEAR(e[3], r * rel, circle_tol);  // own radius of the section: R p / P0
    }
  }
}

// Single bends of 80 to 270 degrees, turning either way, entered at x = 1 heading +x and
// followed by a drift. Tracked in steps that stop anywhere in the arc (0.2 m and 0.13 m of ct),
// the reference particle stays on its design circle (centre (1, -R)) to 1e-9 m while inside,
// leaves it with the arc's heading change, and crosses the exit at ct = (1 + |R| theta) / beta.
// Off-momentum particles leave where a ray trace of their circles says, at path / beta.
TEST(TrackingPhysics, BendsBeyondAQuarterTurn) {
  const double p0 = 200.0, b0 = beta_of(p0);
  for (const double deg : {80.0, 120.0, 170.0, 270.0}) {
    for (const double r : {1.0, -1.0, 2.5}) {
      SCOPED_TRACE(testing::Message() << deg << " degrees, R=" << r);
      const double theta = deg * pi / 180.0, arc = std::fabs(r) * theta;
      LineBuilder line(p0);
      (void)line.field(1.0);
      (void)line.field(arc, r);
      (void)line.field(1.0);
      const double ct_exit = (1.0 + arc) / b0;
      for (const double h : {0.2, 0.13}) {
        SCOPED_TRACE(testing::Message() << "steps of " << h);
        Coords x{0.0, 0.0, 0.0, p0, 0.0, 0.0, 1.0};
        int region = 1;
        double ct = 0.0;
        for (; ct < ct_exit + 1.0; ct += h) {
          region = track(x, region, ct, ct + h);
          const double path = b0 * (ct + h) - 1.0;  // of arc, once in the dipole
          if (path <= 1e-9 || path >= arc - 1e-9) continue;
          ASSERT_EQ(region, 2) << "at path " << path;
          EXPECT_NEAR(std::hypot(x[ix_x] - 1.0, x[ix_y] + r), std::fabs(r), 1e-9);
          EXPECT_NEAR(wrap_angle(x[ix_phi] + path / r), 0.0, 1e-9);
        }
        EXPECT_EQ(region, 4);
        EXPECT_NEAR(wrap_angle(x[ix_phi] + (r > 0 ? theta : -theta)), 0.0, 1e-9);
        // On the exit's straight continuation, at the distance the time gives.
        const fbrow& e = latcom.FB[1];
        const double along = b0 * ct - 1.0 - arc;
        EXPECT_NEAR(x[ix_x], e[fb_x] + along * e[fb_tx], 1e-9);
        EXPECT_NEAR(x[ix_y], e[fb_y] + along * e[fb_ty], 1e-9);
      }
      const auto hist = history({0.0, 0.0, 0.0, p0, 0.0, 0.0, 1.0}, 1, 0.0);
      EXPECT_NEAR(hist[7 + 6], ct_exit, 1e-9);
      EXPECT_NEAR(wrap_angle(hist[7 + 4] + (r > 0 ? theta : -theta)), 0.0, 1e-9);
      for (const double delta : {-0.01, 0.002, 0.01}) {
        SCOPED_TRACE(testing::Message() << "delta " << delta);
        const double p = p0 * (1.0 + delta);
        Coords x{0.0, 0.002, 0.0, p, 0.001, 0.0, 1.0};
        const Ray ray = ray_trace(p0, p, 0.002, 0.001);
        const auto hp = history(x, 1, 0.0);
        const double* e = hp.data() + 7 * 2;  // the drift's end
        EXPECT_NEAR(e[6], ray.path / beta_of(p), 1e-9);
        EXPECT_NEAR(e[0], ray.x, 1e-9);
        EXPECT_NEAR(e[1], ray.y, 1e-9);
        EXPECT_NEAR(wrap_angle(e[4] - ray.phi), 0.0, 1e-9);
      }
    }
  }
}

// Thick quadrupole of length L and strength K (1/m^2) behind a dipole that turns the orbit by
// -0.25 rad; a particle of momentum P0 enters it along the orbit with small offsets X0 (to the
// left) and Z0 (up) from the quadrupole's axis, which itself may be offset from the orbit.
// Paraxial orbits about the axis:
//   X(L) = X0 cos(sqrt(K) L), X'(L) = -X0 sqrt(K) sin(sqrt(K) L), vertically cosh / sinh.
// Tolerance: the fixed-step fourth-order integration (about 50 steps of 0.014 rad of betatron
// phase: below 1e-9 relative) and the terms of second order in the slopes (~1e-8 relative) that
// the paraxial solution leaves out.
TEST(TrackingPhysics, ThickQuadrupoleFollowsCosAndCosh) {
  const double p0 = 50.0, len = 0.5;
  struct Case {
    double k, hoff, voff;  // strength, axis offsets
    double x0, z0;         // particle offsets from the axis
  };
  const Case cases[] = {{2.0, 0.0, 0.0, 1e-4, 2e-4},
                        {-3.0, 0.0, 0.0, 1e-4, 2e-4},
                        {2.0, 1e-3, -5e-4, -1e-3, 5e-4}};  // particle on the design orbit
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.k << " offsets " << c.hoff << " " << c.voff);
    LineBuilder line(p0);
    (void)line.field(1.0);
    (void)line.field(0.5, 2.0);
    (void)line.field(0.3);
    (void)line.multipole(len, 2, c.k, 0.0, c.hoff, c.voff);
    const fbrow& a = latcom.FB[2];  // the quadrupole's entry
    const fbrow& b = latcom.FB[3];  // and exit
    const double orbit = std::atan2(a[fb_ty], a[fb_tx]);
    const double off = c.hoff + c.x0;
    const Coords start{
        a[fb_x] - off * a[fb_ty], a[fb_y] + off * a[fb_tx], c.voff + c.z0, p0, orbit, 0.0, 1.0};
    const auto h = history(start, 4, 0.0);
    const double* e = h.data() + 7 * 3;
    const double dx = e[0] - b[fb_x], dy = e[1] - b[fb_y];
    const double w = std::sqrt(std::fabs(c.k)), wl = w * len;
    // Focusing plane: cos / -sin; defocusing plane: cosh / sinh.
    const double fx = c.k > 0 ? std::cos(wl) : std::cosh(wl);
    const double fxp = c.k > 0 ? -w * std::sin(wl) : w * std::sinh(wl);
    const double fz = c.k > 0 ? std::cosh(wl) : std::cos(wl);
    const double fzp = c.k > 0 ? w * std::sinh(wl) : -w * std::sin(wl);
    EXPECT_NEAR(dx * b[fb_tx] + dy * b[fb_ty], 0.0, 1e-15);  // on the exit line
    EXPECT_NEAR((-dx * b[fb_ty] + dy * b[fb_tx] - c.hoff) / c.x0, fx, 1e-6);
    EXPECT_NEAR(std::tan(e[4] - orbit) / c.x0, fxp, 1e-6);
    EXPECT_NEAR((e[2] - c.voff) / c.z0, fz, 1e-6);
    EXPECT_NEAR(std::tan(e[5]) / std::cos(e[4] - orbit) / c.z0, fzp, 1e-6);
    EXPECT_EQ(e[3], 0.0);  // straight section
  }
}

// A thin quadrupole of integrated strength kL at x = 1: a ray parallel to the axis at height X0
// crosses the axis a focal length f = 1 / kL behind it; vertically the ray leaves as if from a
// point f before it. The map and the drifts are exact: rounding only.
TEST(TrackingPhysics, ThinQuadrupoleFocusesAtOneOverKL) {
  const double kl = 0.5, f = 1.0 / kl;
  std::array<double, nthinq> maps{};
  thin_quadrupole_maps(kl, maps);
  std::array<double, nmap> m{};
  std::copy_n(maps.begin(), nmap, m.begin());
  LineBuilder line(20.0);
  (void)line.thin(1.0, m);
  (void)line.field(9.0);
  const double p = 20.0, x0 = 1e-3, z0 = 2e-3;
  Coords x{0.0, x0, z0, p, 0.0, 0.0, 1.0};
  EXPECT_EQ(track(x, 1, 0.0, 4.0), 2);
  const double slope_x = std::tan(x[ix_phi]);
  const double slope_z = std::tan(x[ix_theta]) / std::cos(x[ix_phi]);
  EXPECT_NEAR(slope_x, -kl * x0, 1e-15);
  EXPECT_NEAR(slope_z, kl * z0, 1e-15);
  EXPECT_NEAR(x[ix_x] - x[ix_y] / slope_x, 1.0 + f, 1e-12);
  EXPECT_NEAR(x[ix_x] - x[ix_z] / slope_z, 1.0 - f, 1e-12);
  EXPECT_EQ(x[ix_p], p);
}

// The reference particle follows the design orbit: it crosses boundary k at FB(1..2, k) with
// the orbit's heading at ct = s_k / beta, forward from the start, backward from behind the end
// and both ways from the middle. The dipole arcs are followed to rounding.
TEST(TrackingPhysics, ChicaneCrossingTimesAreSOverBeta) {
  const double p0 = 80.0, b = beta_of(p0);
  LineBuilder line(p0);
  chicane(line);
  const int nfb = latcom.NFB;
  const Coords start{0.0, 0.0, 0.0, p0, 0.0, 0.0, 1.0};
  const auto ref = history(start, 1, 0.0);

  Coords mid = start;  // in the drift between the second and third dipole
  const double ctm = (latcom.FB[4][fb_s] + 0.3) / b;
  const int midreg = track(mid, 1, 0.0, ctm);
  EXPECT_EQ(midreg, 6);
  Coords end = start;
  const double cte = (latcom.FB[8][fb_s] + 0.7) / b;
  EXPECT_EQ(track(end, 1, 0.0, cte), nfb + 1);

  const std::vector<double> hists[] = {ref, history(mid, midreg, ctm), history(end, nfb + 1, cte)};
  for (std::size_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(testing::Message() << "history " << j);
    for (int k = 1; k <= nfb; ++k) {
      SCOPED_TRACE(testing::Message() << "boundary " << k);
      const double* e = hists[j].data() + 7 * (k - 1);
      const fbrow& fb = latcom.FB[boundary(k)];
      EXPECT_NEAR(e[6], fb[fb_s] / b, 1e-12);
      EXPECT_NEAR(e[0], fb[fb_x], 1e-12);
      EXPECT_NEAR(e[1], fb[fb_y], 1e-12);
      EXPECT_NEAR(e[2], 0.0, 1e-15);
      EXPECT_NEAR(e[3], fb[fb_r], 1e-12);
      EXPECT_NEAR(e[4], std::atan2(fb[fb_ty], fb[fb_tx]), 1e-12);
      EXPECT_EQ(e[5], 0.0);
    }
  }
  // Back on the axis, heading +x, at the end.
  EXPECT_NEAR(end[ix_y], latcom.FB[8][fb_y], 1e-12);
  EXPECT_NEAR(end[ix_phi], 0.0, 1e-12);
}

// Without force the momentum is not touched anywhere: drifts, dipoles (with edge kicks), a
// quadrupole and a thin map.
TEST(TrackingPhysics, MomentumIsConservedWithoutForce) {
  LineBuilder line(30.0);
  chicane(line);
  (void)line.multipole(0.3, 2, 4.0);
  (void)line.multipole(0.3, 3, -20.0, 0.1, 0.001, -0.002);
  std::array<double, nthinq> maps{};
  thin_quadrupole_maps(0.3, maps);
  std::array<double, nmap> m{};
  std::copy_n(maps.begin(), nmap, m.begin());
  (void)line.thin(0.5, m);
  (void)line.field(1.0);
  std::array<double, NXP * 3> xp{0.0,  0.001,  0.002,  29.0, 0.01,  0.003,  1.0,
                                 0.0,  -0.002, 0.0,    31.0, -0.02, 0.0,    1.0,
                                 -0.5, 0.0,    -0.001, 30.0, 0.0,   -0.004, 1.0};
  std::array<int, NIP * 3> ip{1, 0, 1, 0, 1, 0};
  trck3d(3, xp, ip, 0.0, 12.0, 0.0, 0.0, {}, {}, false);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ip[NIP * i], latcom.NFB + 1);
  EXPECT_EQ(xp[3], 29.0);
  EXPECT_EQ(xp[10], 31.0);
  EXPECT_EQ(xp[17], 30.0);
}

}  // namespace
}  // namespace qv::beamline
