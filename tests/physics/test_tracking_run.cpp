// Whole tracking runs without collective force: the time of flight of off-momentum particles
// through a chicane against a ray trace of straight lines and circles, and a bunch's end state,
// which must not depend on how the run is cut into steps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "../support/beamline.hpp"
#include "../support/deck.hpp"
#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "beamline/step.hpp"
#include "beamline/track.hpp"
#include "beamline/tracker.hpp"

namespace qv::beamline {
namespace {

using test::beta_of;
using test::LineBuilder;
using test::Ray;
using test::ray_trace;

constexpr double p0 = 200.0;

// A particle of momentum p(1 + delta) leaves the chicane where the ray trace of its circles says,
// at ct = path length / beta: the time of flight, and with it the momentum compaction, follow
// the closed-form geometry.
TEST(TrackingRunPhysics, ChicaneTimeOfFlightOfOffMomentumParticles) {
  LineBuilder line(p0);
  test::chicane(line);
  const int nfb = latcom.NFB;
  for (const double delta : {-0.02, -0.002, 0.0, 0.001, 0.01}) {
    for (const double y0 : {0.0, 0.003}) {
      SCOPED_TRACE(testing::Message() << "delta " << delta << " y0 " << y0);
      const double p = p0 * (1.0 + delta);
      std::array<double, NXP> x{0.0, y0, 0.0, p, 0.001, 0.0, 1.0};
      std::array<int, NIP> ip{1, 0};
      double ct = 0.0;
      bool found = false;
      titofb(x, ip, 0.0, 1, nfb, ct, found);
      ASSERT_TRUE(found);
      const Ray r = ray_trace(p0, p, y0, 0.001);
      EXPECT_NEAR(ct, r.path / beta_of(p), 1e-11);
      trck3d(1, x, ip, 0.0, ct, 0.0, 0.0, {}, {}, false);
      EXPECT_NEAR(x[ix_x], r.x, 1e-11);
      EXPECT_NEAR(x[ix_y], r.y, 1e-11);
      EXPECT_NEAR(x[ix_phi], r.phi, 1e-12);
    }
  }
  // A stiffer particle bends less and takes the shorter path: to first order in delta the path
  // changes by -2 theta^2 (L + 2 Lb / 3) delta (theta = 0.1 rad per bend, L = 1 m between the
  // outer and inner bends, Lb = 0.5 m of bend), to a few percent at these small angles.
  const double dpath =
      (ray_trace(p0, p0 * 1.0001, 0.0, 0.0).path - ray_trace(p0, p0 * 0.9999, 0.0, 0.0).path) / 0.0002;
  const double estimate = -2.0 * 0.01 * (1.0 + 2.0 * 0.5 / 3.0);
  EXPECT_NEAR(dpath, estimate, 0.05 * std::fabs(estimate));
}

class StepIndependence : public test::DeckTest {
 protected:
  /// A bunch of particles spread in every coordinate around the reference particle.
  static void bunch() {
    (void)iniprt();
    prtcls.P0 = p0;
    prtcls.CTPTCL = 0.0;
    prtcls.NPART = 25;
    for (std::size_t i = 0; i < 25; ++i) {
      const double u = static_cast<double>(i) / 24.0 - 0.5;
      const double w = std::sin(7.0 * static_cast<double>(i));
      prtcls.XP[i] = i == 0 ? std::array<double, NXP>{0.0, 0.0, 0.0, p0, 0.0, 0.0, 1e-12}
                            : std::array<double, NXP>{
                                  -0.002 * u, 0.001 * w,   0.0005 * u, p0 * (1.0 + 0.01 * w),
                                  0.0005 * u, -0.0003 * w, 1e-12};
      prtcls.LCHARGE[i] = prtcls.LFORCE[i] = true;
    }
  }
  /// One tracking run as the driver runs it, to the end time 9 m.
  static std::vector<double> run() {
    bunch();
    EXPECT_EQ(inila2(), 0);
    trkcom.CTFIN = 9.0;
    double ct = prtcls.CTPTCL;
    bool lfirst = true, lcont = true;
    int steps = 0;
    do {
      double err = -1.0;
      ttrack(ct, err);
      EXPECT_EQ(err, 0.0);
      steper(ct, lfirst, lcont);
      ++steps;
    } while (lcont && steps < 100000);
    EXPECT_EQ(prtcls.CTPTCL, 9.0);
    const auto* x = prtcls.XP.front().data();
    return {x, x + NXP * 25};
  }
};

// With no collective force the end state of the bunch is the same whatever the step lengths,
// duty steps around the dipoles or a time grid: the integration is exact in drifts and dipoles.
TEST_F(StepIndependence, EndStateDoesNotDependOnTheSteps) {
  LineBuilder line(p0);
  test::chicane(line);
  (void)initrk();
  tr3com.CTSMAX = 0.1;
  tr3com.CTSFST = 0.1;
  tr3com.LDUTST = false;
  capture();
  const auto reference = run();

  for (int k : {2, 4, 6, 8}) latcom.LDUTY[boundary(k)] = true;
  tr3com.LDUTST = true;
  tr3com.CTSMAX = 0.73;
  tr3com.CTSFST = 0.02;
  tr3com.FACINC = 1.7;
  const auto duty = run();

  tr3com.LTGRID = true;
  const double grid[] = {0.3, 0.31, 1.7, 2.0, 4.4, 4.45, 6.0, 8.2, 9.0};
  tr3com.NTGRID = 9;
  for (std::size_t j = 0; j < 9; ++j) tr3com.TGRID[j] = grid[j];
  const auto gridded = run();
  (void)lines();

  for (std::size_t j = 0; j < reference.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(duty[j], reference[j], 1e-12);
    EXPECT_NEAR(gridded[j], reference[j], 1e-12);
  }
  // Every particle has left the chicane.
  EXPECT_GT(reference[ix_x], latcom.FB[boundary(latcom.NFB)][fb_x]);
}

}  // namespace
}  // namespace qv::beamline
