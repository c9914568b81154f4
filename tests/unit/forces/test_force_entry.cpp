// The force entry: the evaluation counters, the sub-bunch sizes of an evaluation (from the
// deck's numbers, relative to the set, or from the sub-bunch table), and the failure lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "beamline/particles.hpp"
#include "forces/force_entry.hpp"
#include "forces/force_settings.hpp"
#include "forces/green_table.hpp"
#include "forces/mesh.hpp"
#include "support/beamline.hpp"
#include "support/deck.hpp"

namespace qv::forces {
namespace {

using V = std::vector<std::string>;
std::size_t idx(int k) { return static_cast<std::size_t>(k); }
using beamline::NXP;
using beamline::prtcls;

class ForceEntry : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    forces = forces_t{};
    ASSERT_EQ(inifrc(), 0);
    forces.ISHAPE = shape_ellipsoid;
    forces.SIGLON = 1e-4;
    forces.SIGRAD = 2e-4;
    forces.SIGVER = 3e-4;
    // Two charged particles 2 mm apart along the heading and 1 mm apart vertically: rms length
    // 1 mm and rms height 0.5 mm about particle 1 with equal charges.
    (void)beamline::iniprt();
    prtcls.NPART = 2;
    prtcls.XP[0] = {0.0, 0.0, 0.0, 100.0, 0.0, 0.0, 1e-12};
    prtcls.XP[1] = {-0.002, 0.0, 0.001, 100.0, 0.0, 0.0, 1e-12};
    prtcls.LCHARGE[0] = prtcls.LCHARGE[1] = true;
  }
  /// The sub-bunch table: rows of ct and the three sizes.
  static void table(const std::vector<std::array<double, 4>>& rows) {
    forces.NSUBTAB = static_cast<int>(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) forces.SUBTAB[k] = rows[k];
    forces.LFILEL = forces.LFILER = forces.LFILEV = true;
  }
  static std::span<const double> set() { return beamline::xp_flat(prtcls); }
  static std::array<double, 3> sizes() { return {forces.SIGLON, forces.SIGRAD, forces.SIGVER}; }
};

// The table is read at ct: its first row before it, its last row after it, exactly a row at the
// row's ct, linearly between two rows, and of two rows with one ct the first up to and at it.
TEST_F(ForceEntry, SizesFromTheTable) {
  const struct {
    std::vector<std::array<double, 4>> rows;
    double ct;
    std::array<double, 3> want;
  } cases[] = {
      {{{1.0, 1e-4, 2e-4, 3e-4}}, -5.0, {1e-4, 2e-4, 3e-4}},
      {{{1.0, 1e-4, 2e-4, 3e-4}}, 7.0, {1e-4, 2e-4, 3e-4}},
      {{{0.0, 1e-4, 2e-4, 3e-4}, {1.0, 3e-4, 4e-4, 5e-4}, {2.0, 1e-4, 1e-4, 1e-4}},
       -1.0,
       {1e-4, 2e-4, 3e-4}},
      {{{0.0, 1e-4, 2e-4, 3e-4}, {1.0, 3e-4, 4e-4, 5e-4}, {2.0, 1e-4, 1e-4, 1e-4}},
       1.0,
       {3e-4, 4e-4, 5e-4}},
      {{{0.0, 1e-4, 2e-4, 3e-4}, {1.0, 3e-4, 4e-4, 5e-4}, {2.0, 1e-4, 1e-4, 1e-4}},
       0.25,
       {1.5e-4, 2.5e-4, 3.5e-4}},
      {{{0.0, 1e-4, 2e-4, 3e-4}, {1.0, 3e-4, 4e-4, 5e-4}, {2.0, 1e-4, 1e-4, 1e-4}},
       9.0,
       {1e-4, 1e-4, 1e-4}},
      {{{0.0, 1e-4, 1e-4, 1e-4},
        {1.0, 2e-4, 2e-4, 2e-4},
        {1.0, 5e-4, 5e-4, 5e-4},
        {2.0, 5e-4, 5e-4, 5e-4}},
       1.0,
       {2e-4, 2e-4, 2e-4}},
      {{{0.0, 1e-4, 1e-4, 1e-4},
        {1.0, 2e-4, 2e-4, 2e-4},
        {1.0, 5e-4, 5e-4, 5e-4},
        {2.0, 5e-4, 5e-4, 5e-4}},
       1.0 + 1e-9,
       {5e-4, 5e-4, 5e-4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ct);
    table(c.rows);
    ASSERT_EQ(frcsub(set(), c.ct, 3), 0);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(sizes()[j], c.want[j], 1e-18);
  }
}

// A table whose every row keeps the bounds of the sizes, with rows exactly on them: the
// transverse sizes exactly 1e3 apart, a transverse size exactly 1e4 from the length, a length of
// exactly 1 m and exactly the smallest size. Every size between two rows keeps every bound both
// rows keep, so no evaluation at any ct between them is refused, whatever the rounding of the
// interpolation; the sizes are those interpolated.
TEST_F(ForceEntry, SizesBetweenRowsOnTheBoundsAreNeverRefused) {
  using Row = std::array<double, 4>;
  // Row k of a table with sizes growing along it; the transverse ones at the bound of each case.
  const auto flat = [](double k) {
    const double sv = 1e-6 * (1.0 + 0.37 * k);
    return Row{k, 1e-4, max_transverse_ratio * sv, sv};
  };
  const auto aspect = [](double k) {
    const double sl = 1e-7 * (1.0 + 0.37 * k);
    return Row{k, sl, max_length_ratio * sl, max_length_ratio * sl};
  };
  const auto metre = [](double k) { return Row{k, max_subbunch_size, 1e-3, 1e-3}; };
  const auto smallest = [](double k) { return Row{k, min_subbunch_size, 1e-7, 1e-7}; };
  const struct {
    const char* name;
    Row (*row)(double);
    int type;
    int shape;
  } cases[] = {{"transverse sizes 1e3 apart", flat, 3, shape_ellipsoid},
               {"size 1e4 from the length", aspect, 5, shape_ellipsoid},
               {"length of 1 m", metre, 1, shape_sphere},
               {"length of 1 m", metre, 2, shape_sphere},
               {"smallest length", smallest, 4, shape_sphere}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", type " << c.type);
    constexpr int rows = 8;
    std::vector<Row> t;
    for (int k = 0; k < rows; ++k) {
      t.push_back(c.row(static_cast<double>(k)));
      EXPECT_EQ(subbunch_size_fault(t[idx(k)][1], t[idx(k)][2], t[idx(k)][3], true), "") << k;
    }
    table(t);
    forces.ISHAPE = c.shape;
    int refused = 0;
    constexpr int steps = 1000;  // evaluations between two rows
    capture();
    for (int k = 0; k + 1 < rows; ++k) {
      for (int j = 1; j < steps; ++j) {
        const double ct = k + static_cast<double>(j) / steps;
        if (frcsub(set(), ct, c.type) != 0) {
          ++refused;
          continue;
        }
        // Exactly the interpolated sizes (a sphere's are all its length's).
        const double u = ct - k;
        for (std::size_t m = 0; m < (c.type == 1 ? 1 : 3); ++m) {
          const std::size_t col = c.shape == shape_sphere ? 1 : m + 1;
          EXPECT_EQ(sizes()[m], (1.0 - u) * t[idx(k)][col] + u * t[idx(k + 1)][col]);
        }
      }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(lines(), V{});
  }
}

// Relative sizes follow the set handed in; a number given in the deck stays; a sphere takes the
// length in every direction; the projected type touches only the length.
TEST_F(ForceEntry, SizesRelativeToTheSet) {
  forces.LRELL = true;
  forces.RELLON = 0.1;
  forces.LRELR = true;
  forces.LRELV = true;
  forces.RELVER = 2.0;
  ASSERT_EQ(frcsub(set(), 0.0, 2), 0);
  EXPECT_NEAR(forces.SIGLON, 1e-4, 1e-17);
  EXPECT_NEAR(forces.SIGRAD, 1e-4, 1e-17);
  EXPECT_NEAR(forces.SIGVER, 1e-3, 1e-16);

  prtcls.XP[1][beamline::ix_x] = -0.004;  // another iterate: twice the length
  forces.LRELR = false;
  forces.SIGRAD = 7e-5;
  ASSERT_EQ(frcsub(set(), 0.0, 4), 0);
  EXPECT_NEAR(forces.SIGLON, 2e-4, 1e-17);
  EXPECT_EQ(forces.SIGRAD, 7e-5);

  forces.ISHAPE = shape_sphere;
  ASSERT_EQ(frcsub(set(), 0.0, 5), 0);
  EXPECT_EQ(sizes(), (std::array<double, 3>{forces.SIGLON, forces.SIGLON, forces.SIGLON}));

  forces.ISHAPE = shape_ellipsoid;
  forces.SIGRAD = 0.0;  // never looked at by the projected type
  forces.SIGVER = -1.0;
  ASSERT_EQ(frcsub(set(), 0.0, 1), 0);
  EXPECT_EQ(forces.SIGRAD, 0.0);
  EXPECT_EQ(forces.SIGVER, -1.0);
}

// A size that is not positive (or NaN) fails the evaluation before any method runs: the sizes
// and the force set stay, the evaluation is still counted.
TEST_F(ForceEntry, NonPositiveSizesFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int type;
    double siglon, sigrad, sigver;
  } cases[] = {
      {1, 0.0, 1.0, 1.0}, {1, nan, 1.0, 1.0}, {2, 1e-4, -1e-4, 1e-4}, {5, 1e-4, 1e-4, nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    forces.SIGLON = c.siglon;
    forces.SIGRAD = c.sigrad;
    forces.SIGVER = c.sigver;
    forces.NCALLS.fill(0);
    forces.NFAIL = 2;
    std::array<double, 6> fi{1, 2, 3, 4, 5, 6};
    capture();
    EXPECT_NE(forcei(c.type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 0.0, fi), 0);
    EXPECT_EQ(lines(), (V{" error in frcsub (sub-bunch dimensions)", " error in forcei"}));
    EXPECT_EQ(forces.NCALLS[static_cast<std::size_t>(c.type - 1)], 1);
    EXPECT_EQ(forces.NFAIL, 3);  // every failure is counted for the run's end
    EXPECT_EQ(fi, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(std::isnan(c.siglon) ? std::isnan(forces.SIGLON) : forces.SIGLON == c.siglon);
  }
}

// Sizes relative to the set that leave the bounds of the forces layer fail the evaluation with
// the bound's line, and it is counted as a failed one: a length above a metre (any type), and a
// vertical size a thousandth of the radial one or less.
TEST_F(ForceEntry, RelativeSizesBeyondTheBoundsFail) {
  const struct {
    int type;
    double along, up;  ///< position of particle 2 relative to particle 1 [m]
    bool relative_long;
    std::string line;
  } cases[] = {
      {1, -1.5, 0.02, true, " sub-bunch length above 1 m"},
      {2, -1.5, 0.02, true, " sub-bunch length above 1 m"},
      {3, -0.002, 2e-9, false, " sub-bunch sizes sigma_rad and sigma_vert apart by more than 1e3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    prtcls.XP[1][beamline::ix_x] = c.along;
    prtcls.XP[1][beamline::ix_z] = c.up;
    forces.LRELL = c.relative_long;
    forces.RELLON = 2.0;
    forces.SIGLON = 1e-4;
    forces.LRELR = false;
    forces.SIGRAD = 1e-3;
    forces.LRELV = true;
    forces.RELVER = 1.0;
    forces.NFAIL = 0;
    std::array<double, 6> fi{};
    capture();
    EXPECT_EQ(forcei(c.type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 0.0, fi), 1);
    EXPECT_EQ(lines(), (V{c.line, " error in frcsub (sub-bunch dimensions)", " error in forcei"}));
    EXPECT_EQ(forces.NFAIL, 1);
    EXPECT_EQ(forces.SIGLON, 1e-4);  // the sizes stay as they were
  }
  // Within the bounds: a length of a metre; a vertical size just above a thousandth of the
  // radial one.
  prtcls.XP[1][beamline::ix_x] = -1.0;
  prtcls.XP[1][beamline::ix_z] = 0.02;
  forces.SIGRAD = 0.01;
  forces.LRELL = true;
  ASSERT_EQ(frcsub(set(), 0.0, 3), 0);
  EXPECT_EQ(forces.SIGLON, 1.0);
  prtcls.XP[1][beamline::ix_x] = -0.002;
  prtcls.XP[1][beamline::ix_z] = 2.2e-6;
  forces.SIGRAD = 1e-3;
  ASSERT_EQ(frcsub(set(), 0.0, 3), 0);
  EXPECT_NEAR(forces.SIGVER, 1.1e-6, 1e-20);
}

// Sizes relative to the set below the smallest size of the retarded fields (1e-9 m) fail an
// evaluation of types 2 to 5 with the bound's line; the projected type has no such bound. Sizes
// in units of the set's: particle 2 lies 2 rms lengths behind and 2 rms heights above particle 1.
TEST_F(ForceEntry, RelativeSizesBelowTheSmallestFail) {
  const struct {
    int type;
    int shape;
    double along, up;  ///< position of particle 2 relative to particle 1 [m]
    V log;             ///< empty: accepted
  } cases[] = {
      {4, shape_sphere, -1.998e-9, 0.0, {" sub-bunch length below 1e-9 m"}},
      {2, shape_ellipsoid, -1.998e-9, 2e-7, {" sub-bunch length below 1e-9 m"}},
      {3, shape_ellipsoid, -2e-7, 1.998e-9, {" sub-bunch size below 1e-9 m"}},
      {1, shape_sphere, -1e-12, 0.0, {}},
      {4, shape_sphere, -2e-9, 0.0, {}},
      {3, shape_ellipsoid, -2e-7, 2e-9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " along " << c.along);
    prtcls.XP[1][beamline::ix_x] = c.along;
    prtcls.XP[1][beamline::ix_z] = c.up;
    forces.ISHAPE = c.shape;
    forces.LRELL = forces.LRELR = forces.LRELV = true;
    forces.RELLON = forces.RELVER = 1.0;
    capture();
    EXPECT_EQ(frcsub(set(), 0.0, c.type), c.log.empty() ? 0 : 1);
    V want = c.log;
    if (!want.empty()) want.emplace_back(" error in frcsub (sub-bunch dimensions)");
    EXPECT_EQ(lines(), want);
  }
}

// Relative length of a set without charge: size 0, so the evaluation fails instead of running
// with a zero length.
TEST_F(ForceEntry, RelativeLengthWithoutChargeFails) {
  forces.LRELL = true;
  forces.RELLON = 1.0;
  prtcls.LCHARGE[0] = prtcls.LCHARGE[1] = false;
  capture();
  EXPECT_EQ(frcsub(set(), 0.0, 1), 1);
  EXPECT_EQ(lines(), V{" error in frcsub (sub-bunch dimensions)"});
}

// A particle beyond the largest Lorentz factor at which the sub-bunch fields hold fails the
// evaluation of every 3-D type before any method runs, whether it gives the field or receives
// it, with the bound's line; the evaluation counts as a failed one and the forces stay as they
// were. Momenta in m_e c, the bound 2e6 lying between 1999999.9 and 2000000.
TEST_F(ForceEntry, LorentzFactorAboveTheBoundFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int type;
    double p;      ///< momentum of particle 2
    bool charged;  ///< whether particle 2 gives the field (else it only receives it)
  } cases[] = {
      {2, 2000000.0, true}, {3, 1.957e8, true}, {4, 1.957e14, false},
      {5, 1e300, true},     {2, inf, false},    {3, nan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " p " << c.p);
    prtcls.XP[1][beamline::ix_p] = c.p;
    prtcls.LCHARGE[1] = c.charged;
    prtcls.LFORCE[1] = !c.charged;
    forces.NFAIL = 0;
    std::array<double, 6> fi{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    capture();
    EXPECT_EQ(forcei(c.type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 0.0, fi), 1);
    EXPECT_EQ(lines(),
              (V{" Lorentz factor of a particle above 2e6 (1.02e12 eV/c)", " error in forcei"}));
    EXPECT_EQ(forces.NFAIL, 1);
    EXPECT_EQ(fi, (std::array<double, 6>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
  }
  // Up to the bound the set passes; a particle that neither gives nor receives the field is not
  // asked.
  prtcls.LCHARGE[1] = true;
  prtcls.LFORCE[1] = false;
  for (const double p : {1.0, 1999999.9, 1e-300}) {
    prtcls.XP[1][beamline::ix_p] = p;
    EXPECT_TRUE(lorentz_factor_fault(set()).empty()) << p;
  }
  prtcls.XP[1][beamline::ix_p] = 1e20;
  prtcls.LCHARGE[1] = false;
  EXPECT_TRUE(lorentz_factor_fault(set()).empty());
}

// The projected force, also as the pre-conditioning evaluation of the table types, takes the
// Lorentz factor of the reference momentum alone: from 1e11 to 1e20 eV/c it runs up to its bound
// of 2e6 (1.022e12 eV/c) and is refused beyond it, and for a reference momentum that is not a
// number, with the bound's line; a refused evaluation counts as a failed one and leaves the
// forces as they were. The particles' own momenta do not enter.
TEST_F(ForceEntry, ProjectedAboveItsLorentzFactorBoundFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double p_evc;  ///< reference momentum [eV/c]
    bool refused;
  } cases[] = {
      {1e11, false}, {1e12, false}, {1.0219e12, false}, {1.0221e12, true},
      {2e13, true},  {5e13, true},  {1e14, true},       {1e17, true},
      {1e20, true},  {inf, true},   {nan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "p0 " << c.p_evc << " eV/c");
    prtcls.P0 = c.p_evc * beamline::EVC_TO_MEC;
    prtcls.XP[1][beamline::ix_p] = c.refused ? 100.0 : 1e20;
    forces.NFAIL = 0;
    std::array<double, 6> fi{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    capture();
    const int status = forcei(1, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 0.0, fi);
    if (!c.refused) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(lines().empty());
      EXPECT_EQ(forces.NFAIL, 0);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines(), (V{" Lorentz factor of the reference momentum above 2e6 (1.02e12 eV/c)",
                          " error in forcei"}));
    EXPECT_EQ(forces.NFAIL, 1);
    EXPECT_EQ(fi, (std::array<double, 6>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
  }
}

// A source whose path cannot be built is refused before the evaluation starts on any process,
// instead of ending the job in the middle of it: its momentum is not positive and finite, or a
// copy of it tracked without force misses a boundary ahead or behind. A drift of 1 m, a dipole of
// 0.5 m (R = 10 m), a drift of 1 m; P0 = 100 m_e c; particle 1 on the orbit in the first drift.
// At 2 % of P0 a particle curls on a circle of 0.2 m just inside the dipole and never reaches its
// exit face; heading back along a drift, a particle never reaches the boundary ahead of it (or,
// behind the last boundary, the one behind it). The Green's-table types build one path, the
// bunch centroid's (with the mean momentum), so one curling particle does not stop them.
TEST_F(ForceEntry, SourcePathNotFoundFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double pi = std::numbers::pi;
  const std::string momentum = "source path of a particle not found: its momentum is not positive";
  const std::string ahead = "source path of a particle not found: it misses a field boundary ahead";
  const std::string behind =
      "source path of a particle not found: it misses a field boundary behind";
  using X = std::array<double, NXP>;
  const X curling{1.001, 0.0, 0.0, 2.0, 0.0, 0.0, 1e-12};  // just inside the dipole
  const X chargeless_curling{1.001, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0};
  const auto drift = [](double p, double phi) { return X{0.4, 0.0, 0.0, p, phi, 0.0, 1e-12}; };
  const X behind_lattice{3.0, -0.05, 0.0, 100.0, pi, 0.0, 1e-12};  // heading back
  const X in_dipole{1.2, -0.002, 0.0, 98.0, -0.02, 0.0, 1e-12};
  const struct {
    const char* name;
    int type;
    X x2;              ///< particle 2 (it gives charge unless its charge is 0)
    int region2;       ///< its next boundary ahead
    std::string line;  ///< empty: passes
    int particle;      ///< the source named
  } cases[] = {
      {"curling in the dipole", 2, curling, 2, ahead, 2},
      {"curling, mesh", 3, curling, 2, ahead, 2},
      {"momentum 0", 2, drift(0.0, 0.0), 1, momentum, 2},
      {"momentum negative", 3, drift(-50.0, 0.0), 1, momentum, 2},
      {"momentum NaN", 2, drift(nan, 0.0), 1, momentum, 2},
      {"backwards in a drift", 2, drift(100.0, pi), 1, ahead, 2},
      {"backwards behind the lattice", 2, behind_lattice, 4, behind, 2},
      {"centroid moving backwards", 4, drift(-300.0, 0.0), 1, momentum, 0},
      {"a normal bunch", 2, drift(99.0, 0.001), 1, "", 0},
      {"a normal bunch, mesh", 3, drift(99.0, 0.001), 1, "", 0},
      {"a normal bunch in the dipole", 2, in_dipole, 2, "", 0},
      {"curling, green's table", 4, curling, 2, "", 0},
      {"curling, green's table on the mesh", 5, curling, 2, "", 0},
      {"curling without charge", 2, chargeless_curling, 2, "", 0},
  };
  test::LineBuilder line(100.0);
  (void)line.field(1.0);
  (void)line.field(0.5, 10.0);
  (void)line.field(1.0);
  prtcls.XP[0] = {0.5, 0.0, 0.0, 100.0, 0.0, 0.0, 1e-12};
  prtcls.IP[0] = {1, 0};
  prtcls.LFORCE[0] = prtcls.LFORCE[1] = true;
  const auto refused = [&](int type, const std::string& want, int particle) {
    // Through the force entry: the line, the source, the entry's line; a failed evaluation
    // that leaves the forces as they were.
    forces.NFAIL = 0;
    forces.NCALLS.fill(0);
    std::array<double, 6> fi{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    capture();
    EXPECT_EQ(forcei(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 0.0, fi), 1);
    const std::string source =
        particle == 0 ? "source path not found for the bunch centroid (green particle)"
                      : "source path not found for particle " + std::to_string(particle);
    EXPECT_EQ(lines(), (V{" " + want, " " + source, " error in forcei"}));
    EXPECT_EQ(forces.NFAIL, 1);
    EXPECT_EQ(forces.NCALLS[idx(type - 1)], 1);
    EXPECT_EQ(fi, (std::array<double, 6>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prtcls.XP[1] = c.x2;
    prtcls.IP[1] = {c.region2, 0};
    prtcls.LCHARGE[1] = c.x2[beamline::ix_q] != 0.0;
    const SourceFault f = source_path_fault(c.type, set(), beamline::ip_flat(prtcls), 0.0);
    EXPECT_EQ(f.line, c.line);
    if (c.line.empty()) continue;
    EXPECT_EQ(f.particle, c.particle);
    // A momentum that is not a number is the Lorentz factor's fault in the entry.
    if (!std::isnan(c.x2[beamline::ix_p])) refused(c.type, c.line, c.particle);
  }
  // A table evaluation that takes the table kept from the last one at this ct builds the kept
  // green particle's path, which was built then: the centroid of the set is not asked.
  prtcls.XP[1] = drift(-300.0, 0.0);
  prtcls.LCHARGE[1] = true;
  mesh.LGVALID = true;
  mesh.CTGREEN = 0.0;
  forces.LOLDMS = true;
  greens.NSROW = 3;
  greens.IROW1 = 1;
  greens.IROW2 = 3;
  EXPECT_EQ(source_path_fault(4, set(), beamline::ip_flat(prtcls), 0.0).line, "");
  EXPECT_EQ(source_path_fault(4, set(), beamline::ip_flat(prtcls), 1e-3).line, momentum);
  mesh.LGVALID = false;
  greens.NSROW = greens.IROW1 = greens.IROW2 = 0;

  // Particle 1 without charge gives no path, but its speed makes the sub-bunch length a duration.
  prtcls.XP[0] = {0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  prtcls.LCHARGE[0] = false;
  prtcls.XP[1] = drift(99.0, 0.0);
  prtcls.IP[1] = {1, 0};
  prtcls.LCHARGE[1] = true;
  refused(2, "sub-bunch duration undefined: momentum of particle 1 not positive", 1);
}

}  // namespace
}  // namespace qv::forces
