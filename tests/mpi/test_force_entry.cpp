// A parallel force evaluation: the master's command, particle set and evaluation parameters
// reach every slave, and both sides of each pair use the same message tags.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "beamline/particles.hpp"
#include "forces/force_entry.hpp"
#include "forces/force_settings.hpp"
#include "mpi/mpi_support.hpp"
#include "run/cmplib.hpp"
#include "driver/quenvl.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;
using run::test::me;

// The master runs the force entry of a mesh type at ct = 2.5 with a set of three particles; each
// slave, starting from values of its own, receives the command and takes its part.
TEST(ParallelForceEntry, SlavesReceiveTheSetAndTheParameters) {
  const auto p = me();
  run::test::reset_tags();
  (void)inifrc();
  forces.ISHAPE = shape_ellipsoid;
  (void)beamline::iniprt();
  static std::array<double, 3 * 8> fi{};
  if (p.master) {
    prtcls.NPART = 3;
    for (std::size_t i = 0; i < 3; ++i) {
      const double v = static_cast<double>(i);
      prtcls.XP[i] = {0.001 * v, -0.002 * v, 0.0, 100.0 + v, 0.01 * v, 0.0, 1e-12};
      prtcls.IP[i] = {static_cast<int>(i) + 1, 7};
      prtcls.LCHARGE[i] = true;
    }
    forces.SIGLON = 1e-4;
    forces.SIGRAD = 2e-4;
    forces.SIGVER = 3e-4;
    (void)forcei(3, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 2.5, fi);
    EXPECT_EQ(forces.NCALLS[2], 1);
  } else {
    prtcls.NPART = 3;  // as the settings transfer leaves it
    forces.SIGLON = forces.SIGRAD = forces.SIGVER = -9.0;
    std::string command;
    run::reccmd(command);
    EXPECT_EQ(command, "parallel forces");
    int type = -1;
    double ct = -1.0;
    (void)frcims(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), ct, fi);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(ct, 2.5);
    EXPECT_EQ(forces.SIGLON, 1e-4);
    EXPECT_EQ(forces.SIGRAD, 2e-4);
    EXPECT_EQ(forces.SIGVER, 3e-4);
    for (std::size_t i = 0; i < 3; ++i) {
      const double v = static_cast<double>(i);
      EXPECT_EQ(prtcls.XP[i][beamline::ix_x], 0.001 * v);
      EXPECT_EQ(prtcls.XP[i][beamline::ix_p], 100.0 + v);
      EXPECT_EQ(prtcls.IP[i][beamline::ip_region], static_cast<int>(i) + 1);
      EXPECT_EQ(prtcls.IP[i][beamline::ip_spare], 7);
    }
    EXPECT_EQ(forces.NCALLS[2], 0);  // only the master counts evaluations
  }
  // Every pair has exchanged the same tagged messages: command and particle set.
  if (p.master) {
    for (int id = 2; id <= p.ncpu; ++id) EXPECT_EQ(run::test::tag_of(id), 5);
  } else {
    EXPECT_EQ(run::test::tag_of(p.id), 5);  // a slave counts its pair under its own id
  }
}

// The slave loop takes part in an evaluation of an iterate with particle arrays of its own: the
// particle store that the settings transfer filled stays the master's bunch, while the sizes
// follow the evaluation; "stopp" ends the loop.
TEST(ParallelForceEntry, SlaveLoopKeepsTheParticleStore) {
  const auto p = me();
  run::test::reset_tags();
  (void)inifrc();
  forces.ISHAPE = shape_ellipsoid;
  (void)beamline::iniprt();
  prtcls.NPART = 2;  // the bunch as the settings transfer leaves it on every process
  for (std::size_t i = 0; i < 2; ++i) {
    prtcls.XP[i] = {0.0, 0.0, 0.0, 50.0, 0.0, 0.0, 1e-12};
    prtcls.IP[i] = {1, 0};
    prtcls.LCHARGE[i] = true;
  }
  if (p.master) {
    forces.SIGLON = 1e-4;
    forces.SIGRAD = 2e-4;
    forces.SIGVER = 3e-4;
    std::array<double, 2 * beamline::NXP> iterate{0.1, 0.2, 0.3, 60.0, 0.4, 0.5, 1e-12,
                                                  0.6, 0.7, 0.8, 70.0, 0.9, 1.0, 1e-12};
    std::array<int, 2 * beamline::NIP> regions{3, 4, 5, 6};
    std::array<double, 2 * 3> fi{};
    (void)forcei(2, iterate, regions, 1.5, fi);
    run::sencmd("stopp");
  } else {
    forces.SIGLON = forces.SIGRAD = forces.SIGVER = -9.0;
    run::slave();
    EXPECT_EQ(forces.SIGLON, 1e-4);
    EXPECT_EQ(forces.SIGVER, 3e-4);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(prtcls.XP[i], (std::array<double, beamline::NXP>{0.0, 0.0, 0.0, 50.0, 0.0, 0.0,
                                                                  1e-12}));
      EXPECT_EQ(prtcls.IP[i], (std::array<int, beamline::NIP>{1, 0}));
    }
  }
}

}  // namespace
}  // namespace qv::forces
