// Run preparation: boundary order, particle regions, the curvature table, the reference
// crossing times, the end time of the run and the run summary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "beamline/collective.hpp"
#include "beamline/lattice.hpp"
#include "beamline/lattice_layer.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "beamline/tracker.hpp"
#include "forces/force_settings.hpp"
#include "run/cmplib.hpp"
#include "run/freefmt.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"
#include "support/beamline.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
using run::rundef;

constexpr double p0 = 200.0;  // reference momentum [m_e c]
/// Speed of a particle of momentum p0, in units of c.
const double beta0 = p0 / std::sqrt(1.0 + p0 * p0);

/// A section of a hand-built beamline: its length along the design orbit and its radius.
struct Section {
  double length;
  double radius;
};

class Prepare : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
    (void)iniprt();
    (void)initrk();
    (void)forces::inifrc();
    collective.summary = forces::log_force_summary;
    prtcls.P0 = p0;
    prtcls.CTPTCL = 0.0;
  }

  /// Boundaries laid along the design orbit: boundary 1 at x = first on the x axis, then one
  /// boundary at the end of each section, every boundary line square to the orbit. The orbit
  /// is walked exactly: straight runs and arcs turned about their centres (a positive radius
  /// turns clockwise).
  static void beamline(double first, const std::vector<Section>& sections) {
    double x = first;
    double y = 0.0;
    double w = 0.0;
    double s = first;
    auto place = [&](double r) {
      const int k = ++latcom.NFB;
      latcom.FB[boundary(k)] = {x, y, std::cos(w), std::sin(w), std::cos(w), std::sin(w), s, r};
      latcom.IFB[boundary(k)] = {1, kind_dipole, 0, 0};
      latmks.MARKER[boundary(k)] = "undefined";
    };
    place(0.0);
    for (const auto& [l, r] : sections) {
      if (r == 0.0) {
        x += l * std::cos(w);
        y += l * std::sin(w);
      } else {
        const double cx = x + r * std::sin(w);
        const double cy = y - r * std::cos(w);
        w -= l / r;
        x = cx - r * std::sin(w);
        y = cy + r * std::cos(w);
      }
      s += l;
      place(r);
    }
  }

  /// A bunch of particles at the given points, heading along +x with momentum p0; particle 1
  /// is the reference particle at the origin unless given.
  static void bunch(const std::vector<std::pair<double, double>>& at) {
    prtcls.NPART = static_cast<int>(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      prtcls.XP[i] = {at[i].first, at[i].second, 0.0, p0, 0.0, 0.0, 1e-12};
      prtcls.LCHARGE[i] = true;
      prtcls.LFORCE[i] = true;
    }
    prtcls.LREGP = false;
  }

  /// Runs inila2 and keeps its message lines.
  int prepare() {
    capture();
    const int status = inila2();
    log = lines();
    return status;
  }
  /// Runs initr2 and keeps its message lines.
  int end_time() {
    capture();
    const int status = initr2();
    log = lines();
    return status;
  }

  V log;
};

// ---------------------------------------------------------------------------------------------
// inila2

TEST_F(Prepare, BoundariesMustFollowInStrictlyGrowingS) {
  struct Case {
    std::vector<double> s;
    int status;
  };
  const Case cases[] = {
      {{}, 0},
      {{1.0}, 0},
      {{1.0, 2.0, 3.5}, 0},
      {{1.0, 1.0}, 1},       // equal s: accepted by the lattice layer, refused here
      {{1.0, 2.0, 1.5}, 1},  // s going back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.s.size() << " boundaries, status " << c.status);
    (void)inilat();
    for (const double s : c.s) {
      const int k = ++latcom.NFB;
      latcom.FB[boundary(k)] = {s, 0, 1, 0, 1, 0, s, 0};
      latcom.IFB[boundary(k)] = {1, kind_dipole, 0, 0};
    }
    bunch({{0.0, 0.0}, {0.5, 0.0}});
    EXPECT_EQ(prepare(), c.status);
    if (c.status != 0) {
      EXPECT_EQ(log, V{" error in inila2: non positive distance between fbs"});
      EXPECT_FALSE(latcom.LREGL);  // nothing else is done
      EXPECT_FALSE(prtcls.LREGP);
    } else {
      EXPECT_EQ(log, V{});
      EXPECT_TRUE(latcom.LREGL);
      EXPECT_TRUE(prtcls.LREGP);
    }
  }
}

TEST_F(Prepare, AnEmptyParticleSetIsRefused) {
  beamline(1.0, {{1.0, 0.0}});
  prtcls.NPART = 0;
  EXPECT_EQ(prepare(), 1);
  EXPECT_EQ(log, V{" error in inila2: no particles"});
}

TEST_F(Prepare, ParticlesGetTheFirstBoundaryTheyHaveNotPassed) {
  // Boundary lines x = 1, x + y = 2 (normal at 45 degrees through (2, 0)) and x = 3.
  latcom.NFB = 3;
  const double h = std::sqrt(0.5);
  latcom.FB[0] = {1, 0, 1, 0, 1, 0, 1, 0};
  latcom.FB[1] = {2, 0, 1, 0, h, h, 2, 0};
  latcom.FB[2] = {3, 0, 1, 0, 1, 0, 3, 0};
  for (auto& d : latcom.IFB) d = {1, kind_dipole, 0, 0};
  struct Case {
    double x, y;
    int region;
  };
  const Case cases[] = {
      {0.0, 0.0, 1},    // the reference particle, before every boundary
      {-5.0, 3.0, 1},   //
      {1.0, 0.0, 2},    // on the line of boundary 1: passed
      {0.999, 0.0, 1},  //
      {1.5, 0.4, 2},    // x + y = 1.9: before the tilted line
      {1.5, 0.6, 3},    // x + y = 2.1: past it
      {2.0, 0.0, 3},    // on the tilted line
      {3.0, 0.0, 4},    // on the last line: behind every boundary, NFB + 1
      {10.0, -1.0, 4},  //
  };
  std::vector<std::pair<double, double>> at;
  for (const auto& c : cases) at.emplace_back(c.x, c.y);
  bunch(at);
  ASSERT_EQ(prepare(), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(prtcls.IP[i][ip_region], cases[i].region) << cases[i].x << ", " << cases[i].y;
}

TEST_F(Prepare, WithoutBoundariesEveryParticleIsInRegionOne) {
  bunch({{0.0, 0.0}, {5.0, 1.0}, {-2.0, 0.0}});
  ASSERT_EQ(prepare(), 0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(prtcls.IP[i][ip_region], 1);
  // No boundary: one zero row of the curvature table.
  EXPECT_EQ(latcom.NFBB, 1);
  EXPECT_EQ(latcom.FBB[0], fbrow{});
  EXPECT_EQ(latcom.GEOTAB[0], (std::array<double, 2>{0.0, 0.0}));
}

TEST_F(Prepare, RegionsAreKeptWhileValidForLatticeAndParticles) {
  beamline(1.0, {{1.0, 0.0}, {1.0, 0.0}});
  bunch({{0.0, 0.0}, {1.5, 0.0}});
  ASSERT_EQ(prepare(), 0);
  ASSERT_EQ(prtcls.IP[1][ip_region], 2);
  // Regions as tracking leaves them stay while both flags hold; a new lattice or a new set
  // clears one of them and the regions are assigned anew.
  prtcls.IP[1][ip_region] = 3;
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(prtcls.IP[1][ip_region], 3);
  for (bool* flag : {&latcom.LREGL, &prtcls.LREGP}) {
    *flag = false;
    prtcls.IP[1][ip_region] = 3;
    ASSERT_EQ(prepare(), 0);
    EXPECT_EQ(prtcls.IP[1][ip_region], 2);
    EXPECT_TRUE(latcom.LREGL && prtcls.LREGP);
  }
}

TEST_F(Prepare, CurvatureTableHoldsTheBoundariesWhereTheRadiusChanges) {
  struct Case {
    const char* what;
    std::vector<Section> sections;
    std::vector<int> rows;                      // boundaries copied into FBB
    std::vector<std::array<double, 2>> geotab;  // (s, radius) per row
  };
  // Boundary 1 at s = 1; each section adds its length.
  const Case cases[] = {
      {"one boundary", {}, {1}, {{1, 0}}},
      {"straight only", {{1, 0}, {2, 0}}, {1}, {{1, 0}}},
      {"one arc between straights", {{1, 0}, {1, 5}, {1, 0}}, {2, 3}, {{2, 5}, {3, 0}}},
      {"arc split once",
       {{1, 0}, {0.5, 5}, {0.5, 5}, {1, 0}},
       {2, 3, 4},
       {{2, 5}, {2.5, 5}, {3, 0}}},
      {"arc split twice: only the first split is a row",
       {{1, 0}, {0.5, 5}, {0.5, 5}, {0.5, 5}, {1, 0}},
       {2, 3, 5},
       {{2, 5}, {2.5, 5}, {3.5, 0}}},
      {"last section curved", {{1, 0}, {1, 5}}, {2, 3}, {{2, 5}, {3, 0}}},
      {"first section curved", {{1, -5}, {1, 0}}, {1, 2}, {{1, -5}, {2, 0}}},
      {"two curved ends",
       {{1, 0}, {1, 5}, {1, 0}, {2, -4}},
       {2, 3, 4, 5},
       {{2, 5}, {3, 0}, {4, -4}, {6, 0}}},
      {"radius changes without a straight",
       {{1, 0}, {1, 5}, {1, -3}, {1, 0}},
       {2, 3, 4},
       {{2, 5}, {3, -3}, {4, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)inilat();
    beamline(1.0, c.sections);
    bunch({{0.0, 0.0}});
    ASSERT_EQ(prepare(), 0);
    ASSERT_EQ(latcom.NFBB, static_cast<int>(c.rows.size()));
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(latcom.FBB[r], latcom.FB[boundary(c.rows[r])]) << "row " << r + 1;
      EXPECT_DOUBLE_EQ(latcom.GEOTAB[r][geo_s], c.geotab[r][0]) << "row " << r + 1;
      EXPECT_EQ(latcom.GEOTAB[r][geo_r], c.geotab[r][1]) << "row " << r + 1;
    }
  }
}

TEST_F(Prepare, ChicaneTableAndReferenceCrossingTimes) {
  // Four bends of 10 m radius and 1 m length, alternating in sense, drifts 1, 2, 1, 2 m before
  // them: boundaries at s = 1, 2, 4, 5, 6, 7, 9, 10.
  open_deck(
      "{\n"
      " dipole { position { rho = 1 psi = 0 } properties { r = 10 }\n"
      "          position { delta_s = 1 } }\n"
      " dipole { position { delta_s = 2 } properties { r = -10 }\n"
      "          position { delta_s = 1 } }\n"
      " dipole { position { delta_s = 1 } properties { r = -10 }\n"
      "          position { delta_s = 1 } }\n"
      " dipole { position { delta_s = 2 } properties { r = 10 }\n"
      "          position { delta_s = 1 } }\n"
      "}");
  capture();
  ASSERT_EQ(lylatt(), 0);
  (void)lines();
  ASSERT_EQ(latcom.NFB, 8);
  const double s[] = {1, 2, 4, 5, 6, 7, 9, 10};
  const double r[] = {0, 10, 0, -10, 0, -10, 0, 10};

  // The reference particle on the design orbit at the origin, at ct = 0: it crosses boundary k
  // at s_k / beta (the design orbit is its own path).
  bunch({{0.0, 0.0}});
  ASSERT_EQ(prepare(), 0);
  ASSERT_EQ(latcom.NFBB, 8);
  for (std::size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE("boundary " + std::to_string(k + 1));
    EXPECT_NEAR(latcom.GEOTAB[k][geo_s], s[k], 1e-13);
    EXPECT_EQ(latcom.GEOTAB[k][geo_r], k + 1 < 8 ? r[k + 1] : 0.0);
    // Exact in drifts; the bends integrate only the deviation from the circle (zero here).
    EXPECT_NEAR(latcom.CTFB[k], s[k] / beta0, 1e-12);
  }

  // A second run from the middle of the drift between boundaries 2 and 3 (s = 3) at ct = 2:
  // the regions stay as tracking left them, the times are recomputed backward and forward.
  const auto& b2 = latcom.FB[1];
  prtcls.XP[0][ix_x] = b2[fb_x] + b2[fb_tx];
  prtcls.XP[0][ix_y] = b2[fb_y] + b2[fb_ty];
  prtcls.XP[0][ix_phi] = std::atan2(b2[fb_ty], b2[fb_tx]);
  prtcls.IP[0][ip_region] = 3;
  prtcls.CTPTCL = 2.0;
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(prtcls.IP[0][ip_region], 3);
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_NEAR(latcom.CTFB[k], 2.0 + (s[k] - 3.0) / beta0, 1e-12) << "boundary " << k + 1;
}

// ---------------------------------------------------------------------------------------------
// initr2: end time

TEST_F(Prepare, EndTimeRules) {
  const std::string unknown = " error: unknown marker for track time";
  const std::string undefined = " error: end time is undefined";
  const std::string before = " error: end time < particle time";
  const std::string too_far = " error: end time more than 1e7 steps of ct_step_max ahead";
  struct Case {
    const char* what;
    double end, delta, shift;
    std::string marker;
    double ctfin;  // the end time after initr2
    V errors;      // empty: success
  };
  // The bunch is at ct = 2; boundary 2 ("M", also boundary 3) is crossed at ct = 3.
  const Case cases[] = {
      {"absolute time", 5.0, rundef, rundef, "undefined", 5.0, {}},
      {"interval wins over the absolute time", 7.0, 0.5, rundef, "undefined", 2.5, {}},
      {"marker", rundef, rundef, rundef, "M", 3.0, {}},
      {"marker plus shift wins over both", 7.0, 0.5, -0.1, "M", 2.9, {}},
      {"shift without marker has no effect", 5.0, rundef, 1.0, "undefined", 5.0, {}},
      {"unknown marker, absolute time kept", 5.0, rundef, rundef, "X", 5.0, {unknown}},
      {"unknown marker, nothing else",
       rundef,
       rundef,
       rundef,
       "X",
       rundef,
       {unknown, undefined, before}},
      {"nothing given", rundef, rundef, rundef, "undefined", rundef, {undefined, before}},
      {"only a shift", rundef, rundef, 1.0, "undefined", rundef, {undefined, before}},
      {"end time equal to the bunch time", 2.0, rundef, rundef, "undefined", 2.0, {before}},
      {"end time before the bunch", 1.0, rundef, rundef, "undefined", 1.0, {before}},
      {"empty interval", rundef, 0.0, rundef, "undefined", 2.0, {before}},
      {"marker shifted before the bunch", rundef, rundef, -1.5, "M", 1.5, {before}},
      {"1e7 steps of ct_step_max ahead", 2.0 + 0.1 * 1e7, rundef, rundef, "undefined",
       2.0 + 0.1 * 1e7, {}},
      {"further than 1e7 steps", 2.0 + 0.1 * 1.01e7, rundef, rundef, "undefined",
       2.0 + 0.1 * 1.01e7, {too_far}},
  };
  test::marked_boundaries({{"A", 1.0}, {"M", 3.0}, {"M", 4.0}});
  prtcls.CTPTCL = 2.0;
  tr3com.CTSMAX = 0.1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    trkcom = {c.delta, c.end, c.shift};
    tr2com.ENDMRK = c.marker;
    EXPECT_EQ(end_time(), c.errors.empty() ? 0 : 1);
    EXPECT_DOUBLE_EQ(trkcom.CTFIN, c.ctfin);
    EXPECT_EQ(trkcom.CTDLT, c.delta);  // only CTFIN changes
    EXPECT_EQ(trkcom.CTSHFT, c.shift);
    if (c.errors.empty()) {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.size(), 15u);  // the summary, nothing else
    } else {
      EXPECT_EQ(log, c.errors);  // no summary after a failure
    }
  }
}

TEST_F(Prepare, MarkerNamesCompareWhole) {
  test::marked_boundaries({{"end", 1.0}, {"end_of_line", 2.0}});
  for (const auto& [name, ctfin] : {std::pair{"end_of_line", 2.0}, std::pair{"end", 1.0}}) {
    trkcom = {rundef, rundef, rundef};
    tr2com.ENDMRK = name;
    EXPECT_EQ(end_time(), 0) << name;
    EXPECT_EQ(trkcom.CTFIN, ctfin) << name;
  }
  trkcom = {rundef, rundef, rundef};
  tr2com.ENDMRK = "end_of";
  EXPECT_EQ(end_time(), 1);
}

// ---------------------------------------------------------------------------------------------
// initr2: run summary

/// A summary line as the log shows it: label and value in free format.
template <class T>
std::string item(const std::string& label, T value) {
  return " " + std::string(run::trimr((run::ListOut() << label << value).str()));
}
std::string text(const std::string& t) { return "  " + t; }

TEST_F(Prepare, SummaryWithoutForceAndTheDefaultSteps) {
  prtcls.CTPTCL = 2.0;
  trkcom.CTFIN = 4.5;
  ASSERT_EQ(end_time(), 0);
  const V want{
      " ",
      "  start time           =   2.0000000000000000",
      "  tracking to end_time =   4.5000000000000000",
      "  without self force",
      "  with pre-conditioning",
      "  with iterative tracking, maxit=           3",
      item("relative step_error/step_time =", 0.001),
      item("weight of momentum error      =", 1.0),
      item("ct_step_min                   =", 0.01),
      item("ct_step_max                   =", 0.1),
      item("ct_step_first                 =", 0.1),
      "  with duty steps",
      item("increase_factor               =", 2.0),
      item("arc_factor                    =", 0.5),
      " ",
  };
  EXPECT_EQ(log, want);
}

TEST_F(Prepare, SummaryLeavesOutWhatIsOff) {
  trkcom.CTFIN = 1.0;
  tr3com.LPRECO = false;
  tr3com.MAXIT = 1;
  tr3com.LDUTST = false;
  forces::forces.ITYPE = 9;  // not a force type: no force line
  ASSERT_EQ(end_time(), 0);
  const V want{
      " ",
      item("start time           =", 0.0),
      item("tracking to end_time =", 1.0),
      item("ct_step_min                   =", 0.01),
      item("ct_step_max                   =", 0.1),
      item("ct_step_first                 =", 0.1),
      item("increase_factor               =", 2.0),
      item("arc_factor                    =", 0.5),
      " ",
  };
  EXPECT_EQ(log, want);
}

TEST_F(Prepare, SummaryForceBlocks) {
  struct Case {
    const char* what;
    int type;
    bool wake;
    double shield;
    std::array<double, 5> par;
    int ncpu;
    V block;
  };
  auto& f = forces::forces;
  f.SHIMAX = 0.25;
  f.SIGWAK = 1e-4;
  f.STPWAK = 2e-6;
  f.N1WAK = -30;
  f.N2WAK = 400;
  f.SBOX = 3.0;
  f.RBOX = 4.0;
  const Case cases[] = {
      {"projected", 1, false, 0.0, {}, 1, {text("with 'projected' force")}},
      {"projected with wake, shielding and parameters",
       1,
       true,
       0.02,
       {0.0, 0.5, 0.0, 0.25, 0.75},
       1,
       {text("with 'projected' force + wake"), item("  shield             =", 0.02),
        item("  shield_max         =", 0.25), item("  wake_sigma         =", 1e-4),
        item("  wake_step          =", 2e-6), item("  wake_index_low     =", -30),
        "    wake_index_high    =         400", item("  par2               =", 0.5),
        item("  par4               =", 0.25), text("    csr_field :=csr_field *(1-par4)"),
        item("  par5               =", 0.75), text("    wake_field:=wake_field*(1-par5)")}},
      {"projected, par1 and par3",
       1,
       false,
       0.0,
       {1.5, 0.0, -2.0, 0.0, 0.0},
       1,
       {text("with 'projected' force"), item("  par1               =", 1.5),
        item("  par3               =", -2.0)}},
      {"point to point on one process", 2, false, 0.0, {}, 1, {text("with 'csr_p_to_p' force")}},
      {"point to point on four processes",
       2,
       false,
       0.0,
       {},
       4,
       {"  with 'csr_p_to_p' force on            4  cpus"}},
      {"point to mesh: the cell sizes",
       3,
       false,
       0.0,
       {},
       1,
       {text("with 'csr_p_to_m' force"), item("sbox                 =", 3.0),
        item("rbox                 =", 4.0)}},
      {"grid to point, shielded",
       4,
       false,
       0.02,
       {},
       2,
       {"  with 'csr_g_to_p' force on            2  cpus", item("shield               =", 0.02),
        item("shield_max           =", 0.25)}},
      {"grid to mesh",
       5,
       false,
       0.0,
       {},
       1,
       {text("with 'csr_g_to_m' force"), item("sbox                 =", 3.0),
        item("rbox                 =", 4.0)}},
  };
  const int ncpu = run::cmpcom.NCPU;
  trkcom.CTFIN = 1.0;
  tr3com.LPRECO = false;
  tr3com.MAXIT = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.ITYPE = c.type;
    f.LWAKE = c.wake;
    f.SHIELD = c.shield;
    f.PAR = c.par;
    run::cmpcom.NCPU = c.ncpu;
    const int status = end_time();
    run::cmpcom.NCPU = ncpu;
    ASSERT_EQ(status, 0);
    // Empty line, start, end, the force block, then the step lines.
    ASSERT_EQ(log.size(), 3 + c.block.size() + 7);
    EXPECT_EQ(V(log.begin() + 3, log.begin() + 3 + static_cast<long>(c.block.size())), c.block);
    EXPECT_EQ(log[3 + c.block.size()], item("ct_step_min                   =", 0.01));
  }
}

}  // namespace
}  // namespace qv::beamline
