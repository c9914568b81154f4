// The tracker and track_step layers and the time grid file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "beamline/tracker.hpp"
#include "run/fileio.hpp"
#include "run/parser.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
using run::rundef;

class Tracker : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    ASSERT_EQ(initrk(), 0);
  }
};

/// The step-control settings compared member by member (the grid values apart).
void expect_settings(const tr3com_t& got, const tr3com_t& want) {
  EXPECT_EQ(got.ERRPCT, want.ERRPCT);
  EXPECT_EQ(got.ERRWMO, want.ERRWMO);
  EXPECT_EQ(got.CTSMAX, want.CTSMAX);
  EXPECT_EQ(got.CTSMIN, want.CTSMIN);
  EXPECT_EQ(got.CTSFST, want.CTSFST);
  EXPECT_EQ(got.FACINC, want.FACINC);
  EXPECT_EQ(got.FACARC, want.FACARC);
  EXPECT_EQ(got.STPTOL, want.STPTOL);
  EXPECT_EQ(got.MAXIT, want.MAXIT);
  EXPECT_EQ(got.NTGRID, want.NTGRID);
  EXPECT_EQ(got.LPRECO, want.LPRECO);
  EXPECT_EQ(got.LDUTST, want.LDUTST);
  EXPECT_EQ(got.LTGRID, want.LTGRID);
}

TEST_F(Tracker, StartUpDefaults) {
  tr3com.ERRSUM = 4.0;
  tr3com.LTGRID = true;
  ASSERT_EQ(initrk(), 0);
  EXPECT_EQ(trkcom.CTDLT, rundef);
  EXPECT_EQ(trkcom.CTFIN, rundef);
  EXPECT_EQ(trkcom.CTSHFT, rundef);
  EXPECT_EQ(tr2com.ENDMRK, "undefined");
  tr3com_t want{};
  want.ERRPCT = 0.001;
  want.ERRWMO = 1.0;
  want.CTSMAX = 0.1;
  want.CTSMIN = 0.01;
  want.CTSFST = 0.1;
  want.FACINC = 2.0;
  want.FACARC = 0.5;
  want.STPTOL = 1e-5;
  want.MAXIT = 3;
  want.LPRECO = true;
  want.LDUTST = true;
  expect_settings(tr3com, want);
  EXPECT_EQ(tr3com.ERRSUM, 0.0);
}

// ---------------------------------------------------------------------------------------------
// tracker

TEST_F(Tracker, TrackerBlocks) {
  const std::string long_marker(85, 'm');
  // clang-format off
  struct Case {
    std::string deck;
    int status;
    double ctfin, ctdlt, ctshft;
    std::string marker;
    V log;
  } cases[] = {
      {"{ end_time_c0 = 2.5 }", 0, 2.5, rundef, rundef, "undefined", {}},
      {"{ delta_time_c0 = 0.5 end_time_c0 = 1D1 end_time_marker = M1 end_time_shift_c0 = -0.1 }",
       0, 10.0, 0.5, -0.1, "M1", {}},
      // only a shift: the end time stays unset (the run preparation refuses it)
      {"{ end_time_shift_c0 = 0.1 }", 0, rundef, rundef, 0.1, "undefined", {}},
      {"{ }", 0, rundef, rundef, rundef, "undefined", {}},
      // marker names are 80-character texts
      {"{ end_time_marker = " + long_marker + " }", 0, rundef, rundef, rundef,
       long_marker.substr(0, 80), {}},
      // end_time_c0 is handled before the unreadable delta and keeps its value
      {"{ delta_time_c0 = soon end_time_c0 = 3 }", 1, 3.0, rundef, rundef, "undefined",
       {" error in tracker"}},
      {"{ end_time_shift_c0 = 1.5x end_time_marker = M }", 1, rundef, rundef, rundef, "M",
       {" error in tracker"}},
      {"{ end_time = 3 }", 1, rundef, rundef, rundef, "undefined",
       {" error in assign: unknown identifyer", " error in tracker"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    open_deck(c.deck);
    capture();
    EXPECT_EQ(lytrck(), c.status);
    EXPECT_EQ(lines(), c.log);
    EXPECT_EQ(trkcom.CTFIN, c.ctfin);
    EXPECT_EQ(trkcom.CTDLT, c.ctdlt);
    EXPECT_EQ(trkcom.CTSHFT, c.ctshft);
    EXPECT_EQ(tr2com.ENDMRK, c.marker);
    next_case();
  }
}

TEST_F(Tracker, EveryTrackerBlockStartsFromNothing) {
  open_deck("{ end_time_c0 = 2 end_time_marker = M end_time_shift_c0 = 1 } { delta_time_c0 = 3 }");
  ASSERT_EQ(lytrck(), 0);
  ASSERT_EQ(lytrck(), 0);
  EXPECT_EQ(trkcom.CTFIN, rundef);
  EXPECT_EQ(trkcom.CTDLT, 3.0);
  EXPECT_EQ(trkcom.CTSHFT, rundef);
  EXPECT_EQ(tr2com.ENDMRK, "undefined");
  // the track_step settings are not touched
  EXPECT_EQ(tr3com.CTSMAX, 0.1);
}

// ---------------------------------------------------------------------------------------------
// track_step

TEST_F(Tracker, TrackStepKeywordsChecksAndPulls) {
  const V failed = {" error in track_step"};
  // clang-format off
  struct Case {
    std::string deck;
    int status;
    std::function<void(tr3com_t&)> change;  ///< from the start-up settings
    V log;
  } cases[] = {
      // the longest step pulls the shortest to its half and the first to itself
      {"{ ct_step_max = 0.005 }", 0,
       [](tr3com_t& t) { t.CTSMAX = 0.005; t.CTSMIN = 0.0025; t.CTSFST = 0.005; }, {}},
      {"{ ct_step_max = 0.005 ct_step_min = 0.001 }", 0,
       [](tr3com_t& t) { t.CTSMAX = 0.005; t.CTSMIN = 0.001; t.CTSFST = 0.005; }, {}},
      {"{ ct_step_first = 0.004 ct_step_max = 0.005 }", 0,
       [](tr3com_t& t) { t.CTSMAX = 0.005; t.CTSMIN = 0.0025; t.CTSFST = 0.004; }, {}},
      {"{ ct_step_max = 0.2 }", 0, [](tr3com_t& t) { t.CTSMAX = 0.2; }, {}},
      // the shortest step pulls the first step up to itself
      {"{ ct_step_max = 1 ct_step_min = 0.5 }", 0,
       [](tr3com_t& t) { t.CTSMAX = 1; t.CTSMIN = 0.5; t.CTSFST = 0.5; }, {}},
      {"{ ct_step_min = 0.05 }", 0, [](tr3com_t& t) { t.CTSMIN = 0.05; }, {}},
      // the first step may equal either bound
      {"{ ct_step_first = 0.01 }", 0, [](tr3com_t& t) { t.CTSFST = 0.01; }, {}},
      {"{ ct_step_first = 0.1 }", 0, [](tr3com_t& t) { t.CTSFST = 0.1; }, {}},
      {"{ ct_step_first = 0.2 }", 1, [](tr3com_t& t) { t.CTSFST = 0.2; }, failed},
      {"{ ct_step_first = 0.005 }", 1, [](tr3com_t& t) { t.CTSFST = 0.005; }, failed},
      // the shortest step must lie strictly between 0 and the longest
      {"{ ct_step_min = 0.1 }", 1, [](tr3com_t& t) { t.CTSMIN = 0.1; }, failed},
      {"{ ct_step_min = 0 }", 1, [](tr3com_t& t) { t.CTSMIN = 0; }, failed},
      // a longest step that is refused has pulled the others first
      {"{ ct_step_max = -1 }", 1,
       [](tr3com_t& t) { t.CTSMAX = -1; t.CTSMIN = -0.5; t.CTSFST = -1; }, failed},
      {"{ ct_step_max = 0 }", 1,
       [](tr3com_t& t) { t.CTSMAX = 0; t.CTSMIN = 0; t.CTSFST = 0; }, failed},
      {"{ iterative = 5 }", 0, [](tr3com_t& t) { t.MAXIT = 5; }, {}},
      {"{ iterative = 0 }", 1, [](tr3com_t& t) { t.MAXIT = 0; }, failed},
      {"{ iterative = 2.5 }", 1, [](tr3com_t&) {}, failed},  // not an integer
      {"{ error_per_ct = 1e-4 }", 0, [](tr3com_t& t) { t.ERRPCT = 1e-4; }, {}},
      {"{ error_per_ct = 0 }", 1, [](tr3com_t& t) { t.ERRPCT = 0; }, failed},
      {"{ error_per_ct = small }", 1, [](tr3com_t&) {}, failed},
      {"{ error_weight_momentum = 0 }", 0, [](tr3com_t& t) { t.ERRWMO = 0; }, {}},
      {"{ error_weight_momentum = -1 }", 1, [](tr3com_t& t) { t.ERRWMO = -1; }, failed},
      // a weight that can only make the step error overflow
      {"{ error_weight_momentum = 1e6 }", 0, [](tr3com_t& t) { t.ERRWMO = 1e6; }, {}},
      {"{ error_weight_momentum = 1e308 }", 1, [](tr3com_t& t) { t.ERRWMO = 1e308; }, failed},
      {"{ increase_factor = 1 }", 0, [](tr3com_t& t) { t.FACINC = 1; }, {}},
      {"{ increase_factor = 0.99 }", 1, [](tr3com_t& t) { t.FACINC = 0.99; }, failed},
      {"{ arc_factor = 1 }", 0, [](tr3com_t& t) { t.FACARC = 1; }, {}},
      {"{ arc_factor = 0 }", 1, [](tr3com_t& t) { t.FACARC = 0; }, failed},
      {"{ arc_factor = 1.5 }", 1, [](tr3com_t& t) { t.FACARC = 1.5; }, failed},
      {"{ steps_tolerance = 1e-6 }", 0, [](tr3com_t& t) { t.STPTOL = 1e-6; }, {}},
      {"{ steps_tolerance = 0 }", 1, [](tr3com_t& t) { t.STPTOL = 0; }, failed},
      // only "yes" switches on
      {"{ precondition = no duty_steps = Yes }", 0,
       [](tr3com_t& t) { t.LPRECO = false; t.LDUTST = false; }, {}},
      {"{ precondition = yes duty_steps = yes }", 0, [](tr3com_t&) {}, {}},
      // keywords before the failing one keep their new values, those after it are not read
      {"{ increase_factor = 3 error_per_ct = 0 iterative = 7 }", 1,
       [](tr3com_t& t) { t.MAXIT = 7; t.ERRPCT = 0; }, failed},
      {"{ ct_step = 1 }", 1, [](tr3com_t&) {},
       {" error in assign: unknown identifyer", " error in track_step"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    tr3com_t want = tr3com;
    c.change(want);
    open_deck(c.deck);
    capture();
    EXPECT_EQ(lytrst(), c.status);
    EXPECT_EQ(lines(), c.log);
    expect_settings(tr3com, want);
    next_case();
  }
}

TEST_F(Tracker, TrackStepSettingsPersistAcrossBlocks) {
  open_deck("{ ct_step_max = 1 iterative = 4 } { ct_step_min = 0.5 } { ct_step_max = 0.4 }");
  ASSERT_EQ(lytrst(), 0);
  EXPECT_EQ(tr3com.CTSFST, 0.1);  // 1 > 0.1: nothing pulled
  // the second block compares with the longest step of the first
  ASSERT_EQ(lytrst(), 0);
  EXPECT_EQ(tr3com.CTSMIN, 0.5);
  EXPECT_EQ(tr3com.CTSFST, 0.5);
  EXPECT_EQ(tr3com.MAXIT, 4);
  // a longest step below the earlier shortest pulls it down again
  ASSERT_EQ(lytrst(), 0);
  EXPECT_EQ(tr3com.CTSMAX, 0.4);
  EXPECT_EQ(tr3com.CTSMIN, 0.2);
  EXPECT_EQ(tr3com.CTSFST, 0.4);
}

// ---------------------------------------------------------------------------------------------
// time grid file

/// n increasing grid values, one per line.
std::string grid_of(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += std::to_string(0.001 * k) + "\n";
  return s;
}

TEST_F(Tracker, TimeGridFile) {
  const std::string read = " read time_grid_file";
  const std::string failed = " error in track_step";
  // clang-format off
  struct Case {
    const char* what;
    std::string file;  ///< contents of "grid.dat"; absent when empty and `missing`
    bool missing;
    int status;
    int ntgrid;  ///< NTGRID afterwards (7 stands for "not set by this block")
    std::vector<double> head;  ///< first grid values
    V log;
  } cases[] = {
      {"equal values", "0.1\n0.1\n0.2\n", false, 0, 3, {0.1, 0.1, 0.2}, {read}},
      {"any first value, D exponent, first value of a line, blank lines",
       "-5\n\n1.5D0, 9\n   \n 2.0 extra\n", false, 0, 3, {-5.0, 1.5, 2.0}, {read}},
      {"last line without LF", "1\n2", false, 0, 2, {1.0, 2.0}, {read}},
      {"1999 values", grid_of(1999), false, 0, 1999, {0.0, 0.001}, {read}},
      {"decreasing", "0.2\n0.1\n", false, 1, 7, {0.2, 0.1},
       {read, " values in time_grid_file not increasing", failed}},
      {"2000 values", grid_of(2000), false, 1, 7, {0.0},
       {read, " too many points in time_grid_file: increase matist", failed}},
      {"empty", "", false, 1, 0, {}, {read, failed}},
      {"blank lines only", "\n  \n\n", false, 1, 0, {}, {read, failed}},
      {"unreadable value", "0.1\nabc\n0.3\n", false, 1, 7, {0.1},
       {read, " error in time_grid_file: unreadable value", failed}},
      {"missing file", "", true, -1, 7, {},
       {" error in time_grid_file: cannot open file", " grid.dat", failed}},
      // a file without line ends is not read whole: the line fails at the side files' bound
      {"line past the bound", "0.1\n0.2" + repeat(" 9", 600000), false, 1, 7, {0.1},
       {read, " error in time_grid_file: line too long", failed}},
      {"line at the bound", "0.1\n0.2 " + std::string(run::LSIDE - 4, '9') + "\n", false, 0, 2,
       {0.1, 0.2}, {read}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tr3com.NTGRID = 7;
    if (!c.missing) write("grid.dat", c.file);
    open_deck("{ time_grid_file = grid.dat }");
    capture();
    const int status = lytrst();
    if (c.status < 0)
      EXPECT_NE(status, 0);
    else
      EXPECT_EQ(status, c.status);
    EXPECT_EQ(lines(), c.log);
    EXPECT_TRUE(tr3com.LTGRID);  // set by the keyword, whatever the file held
    EXPECT_EQ(tr3com.NTGRID, c.ntgrid);
    for (std::size_t k = 0; k < c.head.size(); ++k) EXPECT_EQ(tr3com.TGRID[k], c.head[k]) << k;
    EXPECT_TRUE(pool_free());  // the file is closed on every path
    next_case();
  }
}

TEST_F(Tracker, TimeGridIsReadUnderTheInputPrefixAfterTheChecksBeforeIt) {
  write("in/g", "0.5\n0.7\n");
  // a failed check before the grid keyword: no grid is read
  open_deck("{ iterative = 0 time_grid_file = g } { time_grid_file = g steps_tolerance = 0 }");
  run::iopcom.INPATH = "in";
  capture();
  EXPECT_EQ(lytrst(), 1);
  EXPECT_FALSE(tr3com.LTGRID);
  // the grid is read before steps_tolerance is checked
  EXPECT_EQ(lytrst(), 1);
  EXPECT_EQ(lines(), (V{" error in track_step", " read time_grid_file", " error in track_step"}));
  EXPECT_TRUE(tr3com.LTGRID);
  EXPECT_EQ(tr3com.NTGRID, 2);
  EXPECT_EQ(tr3com.TGRID[1], 0.7);
}

TEST_F(Tracker, BlockWithoutGridSwitchesBackToAdaptiveSteps) {
  write("g", "1\n2\n3\n");
  open_deck("{ time_grid_file = g } { ct_step_max = 0.2 } { }");
  ASSERT_EQ(lytrst(), 0);
  EXPECT_TRUE(tr3com.LTGRID);
  ASSERT_EQ(lytrst(), 0);
  EXPECT_FALSE(tr3com.LTGRID);
  EXPECT_EQ(tr3com.NTGRID, 3);  // the values stay, unused
  EXPECT_EQ(tr3com.TGRID[2], 3.0);
  ASSERT_EQ(lytrst(), 0);
  EXPECT_FALSE(tr3com.LTGRID);
  EXPECT_EQ(tr3com.CTSMAX, 0.2);
}

}  // namespace
}  // namespace qv::beamline
