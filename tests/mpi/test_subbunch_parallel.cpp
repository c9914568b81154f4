// The direct sub-bunch sum, the mesh method and the Green's-table types spread over the
// processes: through the force entry and the slave loop they give the forces that one process
// alone gives, whatever the number of processes, and every process leaves each evaluation in step
// with the others (the collective sequence never hangs).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "driver/quenvl.hpp"
#include "forces/force2.hpp"
#include "forces/force3.hpp"
#include "forces/force_entry.hpp"
#include "forces/force_settings.hpp"
#include "forces/green_table.hpp"
#include "forces/mesh.hpp"
#include "forces/subbunch_field.hpp"
#include "mpi/mpi_support.hpp"
#include "run/cmplib.hpp"
#include "support/beamline.hpp"
#include "support/bunch.hpp"
#include "support/synthetic_field.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;
using run::test::me;

/// The force settings of the cases, the same on every process (as the settings transfer leaves
/// them).
void settings(double sbox) {
  (void)inifrc();
  forces.ISHAPE = shape_sphere;
  forces.SIGLON = forces.SIGRAD = forces.SIGVER = 2e-4;
  forces.RINTMI = 1e-9;
  forces.SHIMAX = 0.5;
  forces.SBOX = forces.RBOX = sbox;
}

/// A Gaussian bunch of n particles around (x0, y0) along phi, built alike on every process;
/// every fifth particle gives no charge and every seventh receives no force.
void bunch(int n, const test::Frame& fr, double p0) {
  test::Lcg rng;
  prtcls.NPART = n;
  for (int i = 0; i < n; ++i) {
    const double u = i == 0 ? 0.0 : 1e-3 * rng.normal();
    const double v = i == 0 ? 0.0 : 3e-4 * rng.normal();
    const auto [x, y] = fr.lab(u, v);
    test::put(i, x, y, fr.phi + 1e-3 * rng.normal(), p0 * (1.0 + 1e-3 * rng.normal()),
              i % 5 == 4 ? 0.0 : 1e-12, i % 7 != 6);
  }
}

/// The master's force of the type on the store, computed by the master alone (the job taken for
/// one process) with the same field calls.
std::vector<double> serial(int type, double ct) {
  const int ncpu = run::cmpcom.NCPU;
  run::cmpcom.NCPU = 1;
  std::vector<double> fi(3 * static_cast<std::size_t>(prtcls.NPART));
  ::testing::internal::CaptureStdout();
  const int status =
      type == 2 ? force2(beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), ct, fi)
                : force3(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), ct, fi);
  (void)::testing::internal::GetCapturedStdout();
  run::cmpcom.NCPU = ncpu;
  EXPECT_EQ(status, 0);
  return fi;
}

/// The largest deviation of a from b over the largest |b|.
double relative_deviation(const std::vector<double>& a, const std::vector<double>& b) {
  double dev = 0.0, peak = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    dev = std::max(dev, std::abs(a[k] - b[k]));
    peak = std::max(peak, std::abs(b[k]));
  }
  return peak > 0.0 ? dev / peak : dev;
}

// With a synthetic field the sums are deterministic: each point's sources are added in the same
// order on whichever process owns it, so the parallel result equals the serial one to rounding
// of the sum over processes (adding zeros).
TEST(SubBunchParallel, SyntheticFieldGivesTheSerialForcesAtAnyProcessCount) {
  const auto p = me();
  run::test::reset_tags();
  test::use_synthetic_coulomb(3e-4);
  beamline::latcom.NFB = 0;
  // The table types also in chunks of fewer than 400 points, where every point of a chunk is
  // computed (the estimate of the needed points exceeds the chunk), and for nine particles one
  // of which lies 5 mm off the others: a table of many chunks of which the pairs need a few
  // points each, which alone are computed and exchanged.
  struct Case {
    int type;
    std::int64_t capacity;
    int n;
  };
  for (const Case c :
       {Case{2, MAXGRE, 300}, Case{3, MAXGRE, 300}, Case{4, MAXGRE, 300}, Case{5, MAXGRE, 300},
        Case{4, 400, 300}, Case{5, 400, 300}, Case{4, 300, 9}, Case{5, 300, 9}}) {
    const int type = c.type;
    SCOPED_TRACE(type * 1000000 + c.capacity + c.n * 1000000000LL);
    greens.MAXCHUNK = c.capacity;
    gmeshi();
    settings(0.3);
    bunch(c.n, {0.5, -0.25, 0.3}, 40.0);
    if (c.n < 300) prtcls.XP[static_cast<std::size_t>(c.n - 2)][beamline::ix_y] += 5e-3;
    std::vector<double> fi(3 * static_cast<std::size_t>(c.n), -99.0);
    if (p.master) {
      ::testing::internal::CaptureStdout();
      const int status =
          forcei(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 1.5, fi);
      (void)::testing::internal::GetCapturedStdout();
      EXPECT_EQ(status, 0);
      if (c.n < 300) {
        EXPECT_GT(greenm.NGTOTAL, 10 * c.capacity);
      }
      const auto want = serial(type, 1.5);
      EXPECT_LT(relative_deviation(fi, want), 1e-13);
      double peak = 0.0;
      for (double f : want) peak = std::max(peak, std::abs(f));
      EXPECT_GT(peak, 0.0);
    } else {
      std::string command;
      run::reccmd(command);
      ASSERT_EQ(command, "parallel forces");
      int t = 0;
      double ct = 0.0;
      std::vector<double> xp(beamline::xp_flat(prtcls).begin(), beamline::xp_flat(prtcls).end());
      std::vector<int> ip(beamline::ip_flat(prtcls).begin(), beamline::ip_flat(prtcls).end());
      EXPECT_EQ(frcims(t, xp, ip, ct, fi), 0);
      EXPECT_EQ(t, type);
      // The direct sum's reduction leaves a slave's forces zero; the mesh methods do not write
      // them at all.
      const double want = type == 2 ? 0.0 : -99.0;
      EXPECT_TRUE(std::all_of(fi.begin(), fi.end(), [&](double f) { return f == want; }));
    }
  }
  greens.MAXCHUNK = MAXGRE;
  use_field_library();
}

// The field library itself behind a bend: a sequence of evaluations of every sub-bunch type
// through the slave loop. Every process takes part in each, and the forces of the direct sum, of
// the mesh and of the Green's table equal those of one process to 1e-6 (the library's nearest-point
// search starts from its previous call, so the order of the observers shows only at rounding
// level).
TEST(SubBunchParallel, LibraryFieldSequenceNeverHangsAndMatchesOneProcess) {
  const auto p = me();
  run::test::reset_tags();
  use_field_library();
  test::LineBuilder line(200.0);
  (void)line.field(1.0);
  (void)line.field(0.6, 3.0);
  (void)line.field(2.0);
  const auto& b2 = beamline::latcom.FB[1];
  const double phi = std::atan2(b2[beamline::fb_ty], b2[beamline::fb_tx]);
  settings(0.5);
  bunch(24,
        {b2[beamline::fb_x] + 0.05 * std::cos(phi), b2[beamline::fb_y] + 0.05 * std::sin(phi), phi},
        200.0);
  prtcls.CTPTCL = 0.0;
  prtcls.LREGP = false;
  beamline::latcom.LREGL = false;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(beamline::inila2(), 0);
  (void)::testing::internal::GetCapturedStdout();

  const std::array<int, 5> types{2, 3, 4, 5, 3};
  if (p.master) {
    for (int type : types) {
      SCOPED_TRACE(type);
      std::vector<double> fi(3 * 24, -99.0);
      ::testing::internal::CaptureStdout();
      const int status =
          forcei(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 0.0, fi);
      (void)::testing::internal::GetCapturedStdout();
      EXPECT_EQ(status, 0);
      const auto want = serial(type, 0.0);
      double peak = 0.0;
      for (double f : want) peak = std::max(peak, std::abs(f));
      EXPECT_LE(relative_deviation(fi, want), 1e-6) << "peak " << peak;
    }
    run::sencmd("stopp");
  } else {
    run::slave();
  }
  // Every pair has exchanged the same number of tagged messages: five evaluations of a command
  // and four messages of the particle set each, and "stopp".
  if (p.master) {
    for (int id = 2; id <= p.ncpu; ++id) EXPECT_EQ(run::test::tag_of(id), 5 * 5 + 1);
  } else {
    EXPECT_EQ(run::test::tag_of(p.id), 5 * 5 + 1);
  }
}

}  // namespace
}  // namespace qv::forces
