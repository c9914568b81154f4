// Online monitors: the layer, activation before a run, the firing rule and the files written.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "beamline/collective.hpp"
#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/monitor.hpp"
#include "beamline/online_monitor.hpp"
#include "beamline/particles.hpp"
#include "beamline/tracker.hpp"
#include "run/fileio.hpp"
#include "run/parser.hpp"
#include "support/beamline.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;

constexpr std::size_t slot(int k) { return static_cast<std::size_t>(k - 1); }

V split_lines(const std::string& text) {
  V out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class OnlineMonitor : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
    (void)iniprt();
    (void)initrk();
    (void)inimon();
    forget_forces();
    collective.state = nullptr;
    prtcls.CTPTCL = 0.0;
    prtcls.P0 = 100.0;
    for (int i = 0; i < 2; ++i) {
      const auto k = static_cast<std::size_t>(i);
      prtcls.XP[k] = {0.001 * i, 0.0, 0.0, 100.0 + i, 0.0, 0.0, 1e-12};
      prtcls.LFORCE[k] = true;
      prtcls.LCHARGE[k] = true;
    }
    prtcls.NPART = 2;
  }
  void TearDown() override {
    (void)eximon(0);
    collective.state = nullptr;
    DeckTest::TearDown();
  }

  /// Opens the deck text and reads its online_monitor blocks (at most `most`, up to the first
  /// failure); the statuses in order.
  std::vector<int> read_blocks(const std::string& deck, int most = 100) {
    open_deck(deck);
    return read_more(most);
  }
  /// Reads at most `most` further blocks of the open deck.
  static std::vector<int> read_more(int most) {
    std::vector<int> st;
    for (std::string word; static_cast<int>(st.size()) < most && run::getcmd(word) == 0 &&
                           word == "online_monitor";) {
      st.push_back(lyomon());
      if (st.back() != 0) break;
    }
    return st;
  }

  /// One pass of the tracking loop at bunch time ct (the step itself moves nothing here).
  static int pass(double ct) {
    prtcls.CTPTCL = ct;
    const int s0 = omoni0(ct);
    const int s1 = omonit();
    return s0 + s1;
  }
};

TEST(OnlineMonitorNames, NumberedNames) {
  struct Case {
    const char* name;
    int count;
    const char* result;
  };
  const Case cases[] = {
      {"green.dat", 1, "green_0001.dat"},
      {"green.dat", 42, "green_0042.dat"},
      {"green.dat", 9999, "green_9999.dat"},
      {"green.dat", 10000, "green_0000.dat"},
      {"green.dat", 10001, "green_10001.dat"},
      {"green.dat", 123456, "green_123456.dat"},
      {"green.dat", INT_MAX, "green_2147483647.dat"},  // no overflow on the way
      {"snap", 3, "snap_0003"},
      {"a.b.c", 1, "a_0001.b.c"},
      {".hidden", 1, "_0001.hidden"},
      {"./run/g.dat", 7, "./run/g_0007.dat"},
      {"run.1/g.dat", 7, "run.1/g_0007.dat"},
      {"run.1/g", 7, "run.1/g_0007"},
      {"g.dat   x.y", 2, "g_0002.dat"},  // the name ends at its first run of three blanks
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_name(c.name, c.count), c.result) << c.name << ' ' << c.count;
  // The number is never cut off: names of different counts stay different files, and one longer
  // than a file name fails its open.
  const std::string long_name(78, 'a');
  EXPECT_EQ(numbered_name(long_name, 1), long_name + "_0001");
}

TEST_F(OnlineMonitor, BlocksAccepted) {
  ASSERT_EQ(
      read_blocks("online_monitor { name = a.dat start_time_c0 = 1 end_time_c0 = 2 }\n"
                  "online_monitor { name = g.dat type = green format = 0 particle = 5\n"
                  "  start_time_c0 = now start_time_marker = M0 start_time_shift_c0 = 9\n"
                  "  end_time_marker = M2 end_time_shift_c0 = 0.5 time_step_c0 = all }\n"
                  "online_monitor { name = s.dat type = subbunch format = fmt3 particle = all\n"
                  "  start_time_marker = M1 start_time_shift_c0 = -0.25\n"
                  "  end_time_c0 = 3 end_time_marker = M2 time_step_c0 = 0.125 }\n"
                  "online_monitor { name = t.dat type = steps format = 2 particle = 1\n"
                  "  start_time_c0 = 0.5 start_time_marker = M1 end_time_c0 = 4\n"
                  "  time_step_c0 = 0 }\n"
                  "online_monitor { type = steps }\n"),
      (std::vector<int>{0, 0, 0, 0, 0}));
  const auto& m = moncom;
  const auto& n = mo2com.NAMES;
  // Slot 1: defaults (phase, fmt1, all particles), absolute times, no interval.
  EXPECT_TRUE(m.MUSED[0] && !m.MACT[0]);
  EXPECT_EQ(n[1], "a.dat");
  EXPECT_EQ(m.MTYPE[0], mon_phase);
  EXPECT_EQ(m.MFMT[0], 1);
  EXPECT_EQ(m.MPART[0], 0);
  EXPECT_TRUE(m.LSTADF[0] && m.LENDDF[0] && !m.LSTPDF[0]);
  EXPECT_EQ(m.CTSTA[0], 1.0);
  EXPECT_EQ(m.CTEND[0], 2.0);
  // Slot 2: "now" takes no shift and wins over the marker; the end marker with its shift.
  EXPECT_EQ(m.MTYPE[1], mon_green);
  EXPECT_EQ(m.MFMT[1], 0);
  EXPECT_EQ(m.MPART[1], 5);
  EXPECT_EQ(n[12], "now");
  EXPECT_FALSE(m.LSTADF[1]);
  EXPECT_EQ(m.CTSTA[1], 0.0);
  EXPECT_EQ(n[22], "M2");
  EXPECT_FALSE(m.LENDDF[1]);
  EXPECT_EQ(m.CTEND[1], 0.5);
  EXPECT_TRUE(m.LSTPDF[1]);
  EXPECT_EQ(m.CTSTP[1], 0.0);
  // Slot 3: start marker with its shift; the absolute end time wins over the end marker.
  EXPECT_EQ(m.MTYPE[2], mon_subbunch);
  EXPECT_EQ(m.MFMT[2], 3);
  EXPECT_EQ(n[13], "M1");
  EXPECT_EQ(m.CTSTA[2], -0.25);
  EXPECT_TRUE(m.LENDDF[2]);
  EXPECT_EQ(m.CTEND[2], 3.0);
  EXPECT_EQ(m.CTSTP[2], 0.125);
  // Slot 4: an integer format; the absolute start time wins over the start marker.
  EXPECT_EQ(m.MTYPE[3], mon_steps);
  EXPECT_EQ(m.MFMT[3], 2);
  EXPECT_EQ(m.MPART[3], 1);
  EXPECT_TRUE(m.LSTADF[3]);
  EXPECT_EQ(m.CTSTA[3], 0.5);
  EXPECT_TRUE(m.LSTPDF[3]);
  // A block without a name touches no slot.
  EXPECT_FALSE(m.MUSED[4]);
}

TEST_F(OnlineMonitor, BlocksRejected) {
  const char* times = " start_time_c0 = 0 end_time_c0 = 1 ";
  const std::string cases[] = {
      std::string("name = a type = phases") + times,
      std::string("name = a format = fmt4") + times,
      std::string("name = a format = 4") + times,  // only the four formats write anything
      std::string("name = a format = -1") + times,
      std::string("name = a format = 1.0") + times,
      std::string("name = a particle = 0") + times,
      std::string("name = a particle = first") + times,
      std::string("name = a particle = 1.5") + times,
      "name = a end_time_c0 = 1",
      "name = a start_time_c0 = 0",
      "name = a start_time_c0 = soon end_time_c0 = 1",
      "name = a start_time_marker = M start_time_shift_c0 = x end_time_c0 = 1",
      "name = a start_time_c0 = 0 end_time_c0 = now",
      "name = a start_time_c0 = 0 end_time_marker = M end_time_shift_c0 = x",
      std::string("name = a time_step_c0 = -0.5") + times,
      std::string("name = a time_step_c0 = every") + times,
  };
  for (const auto& c : cases) {
    next_case();
    (void)inimon();
    capture();
    const auto st = read_blocks("online_monitor { " + c + " }");
    const V l = lines();
    ASSERT_EQ(st.size(), 1u) << c;
    EXPECT_NE(st[0], 0) << c;
    ASSERT_FALSE(l.empty()) << c;
    EXPECT_EQ(l.back(), " error in monitor") << c;
    // The slot stays in use with what was set, and is not active.
    EXPECT_TRUE(moncom.MUSED[0] && !moncom.MACT[0]) << c;
  }
}

TEST_F(OnlineMonitor, FullTableAndReplacedName) {
  std::string deck;
  for (int k = 1; k <= 11; ++k)
    deck += "online_monitor { name = m" + std::to_string(k) +
            ".dat type = steps start_time_c0 = 0 end_time_c0 = 1 time_step_c0 = all }\n";
  capture();
  const auto st = read_blocks(deck);
  EXPECT_EQ(lines(), V{" error in monitor"});
  EXPECT_EQ(st, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

  // Slot 4 has written its file; a block of the same name closes it and takes the slot again.
  next_case();
  (void)inimon();
  deck.clear();
  for (int k = 1; k <= 10; ++k)
    deck += "online_monitor { name = m" + std::to_string(k) +
            ".dat type = steps start_time_c0 = 0 end_time_c0 = 1 time_step_c0 = all }\n";
  deck +=
      "online_monitor { name = m4.dat type = subbunch start_time_c0 = 0.5\n"
      "  end_time_c0 = 2 time_step_c0 = 0.5 }";
  ASSERT_EQ(read_blocks(deck, 10).size(), 10u);
  ASSERT_EQ(inimo2(), 0);
  ASSERT_EQ(pass(0.0), 0);
  EXPECT_NE(moncom.MUNIT[slot(4)], 0);
  ASSERT_EQ(read_more(1), std::vector<int>{0});
  EXPECT_EQ(moncom.MTYPE[slot(4)], mon_subbunch);
  EXPECT_EQ(moncom.MUNIT[slot(4)], 0);
  EXPECT_FALSE(moncom.MACT[slot(4)]);
  EXPECT_EQ(split_lines(read("m4.dat")).size(), 1u);  // closed: its line is on disk
  // Every slot closed and freed, every unit given back.
  EXPECT_EQ(eximon(0), 0);
  for (bool used : moncom.MUSED) EXPECT_FALSE(used);
  EXPECT_TRUE(pool_free());
}

TEST_F(OnlineMonitor, Activation) {
  test::marked_boundaries({{"B1", 1.0}, {"B2", 2.0}, {"B3", 3.0}});
  prtcls.CTPTCL = 0.75;
  const char* all = " time_step_c0 = all }\n";
  ASSERT_EQ(read_blocks(
                std::string("online_monitor { name = a.dat start_time_marker = B2\n"
                            "  start_time_shift_c0 = 0.5 end_time_marker = B3\n"
                            "  end_time_shift_c0 = -0.25 time_step_c0 = 0.1 }\n") +
                "online_monitor { name = b.dat start_time_c0 = now end_time_c0 = 9" + all +
                "online_monitor { name = c.dat start_time_marker = nowhere end_time_c0 = 9" + all +
                "online_monitor { name = d_with_a_long_name.dat start_time_c0 = 0\n"
                "  end_time_marker = B4" +
                all +
                "online_monitor { name = e.dat start_time_c0 = 0 end_time_c0 = 1 }\n"
                "online_monitor { name = f.dat particle = 3 start_time_c0 = 0\n"
                "  end_time_c0 = 1" +
                all +
                "online_monitor { name = g.dat type = steps particle = 3 start_time_c0 = 0\n"
                "  end_time_c0 = 1" +
                all),
            std::vector<int>(7, 0));
  capture();
  EXPECT_EQ(inimo2(), 0);
  EXPECT_EQ(lines(), (V{" warning: unknown marker for online_monitor",
                        "  warning: online_monitor=c.dat                is not active",
                        " warning: unknown marker for online_monitor",
                        "  warning: online_monitor=d_with_a_long_name.d is not active",
                        "  warning: online_monitor=e.dat                is not active",
                        "  warning: online_monitor=f.dat                is not active"}));
  const auto& m = moncom;
  const bool expect_active[] = {true, true, false, false, false, false, true};
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(m.MACT[slot(k)], expect_active[k - 1]) << k;
    EXPECT_EQ(m.MUSED[slot(k)], expect_active[k - 1]) << k;
  }
  EXPECT_EQ(m.CTSTA[0], 2.5);   // B2 at 2.0, shifted by 0.5
  EXPECT_EQ(m.CTEND[0], 2.75);  // B3 at 3.0, shifted by -0.25
  EXPECT_EQ(m.CTSTA[1], 0.75);  // "now": the bunch time
  EXPECT_EQ(m.MCOUNT[0], 0);
  // An active slot keeps its times and count over the next run's activation.
  moncom.MCOUNT[0] = 3;
  capture();
  EXPECT_EQ(inimo2(), 0);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(m.MCOUNT[0], 3);
  EXPECT_EQ(m.CTSTA[0], 2.5);
}

// A phase monitor of the whole set: one numbered snapshot per firing, at most one firing per
// step, due times missed by a long step skipped, and the slot freed after its end time.
TEST_F(OnlineMonitor, PhaseSnapshotsFollowTheGrid) {
  ASSERT_EQ(read_blocks("online_monitor { name = snap.dat start_time_c0 = 0.25\n"
                        "  end_time_c0 = 1 time_step_c0 = 0.125 }"),
            std::vector<int>{0});
  ASSERT_EQ(inimo2(), 0);
  // Grid times 0.25, 0.375, ... 1.0; each firing's header holds the bunch time.
  struct Pass {
    double ct;
    int count;        // firings after the pass; a new count is a new snapshot
    double next_due;  // the next due time after the pass
  };
  const Pass passes[] = {{0.0, 0, 0.25},  {0.125, 0, 0.25}, {0.3, 1, 0.375}, {0.75, 2, 0.875},
                         {0.8, 2, 0.875}, {0.875, 3, 1.0},  {1.0, 4, 1.125}};
  int count = 0;
  for (const auto& p : passes) {
    EXPECT_EQ(pass(p.ct), 0) << p.ct;
    EXPECT_EQ(moncom.MCOUNT[0], p.count) << p.ct;
    EXPECT_DOUBLE_EQ(moncom.CTSTA[0] + moncom.MCOUNT[0] * moncom.CTSTP[0], p.next_due) << p.ct;
    if (p.count != count) {
      count = p.count;
      const auto l = split_lines(read(numbered_name("snap.dat", count)));
      ASSERT_EQ(l.size(), 3u) << p.ct;  // header and two particles
      EXPECT_DOUBLE_EQ(std::stod(l[0].substr(0, 23)), p.ct);
    }
  }
  EXPECT_FALSE(exists("snap_0005.dat"));
  EXPECT_TRUE(moncom.MUSED[0]);
  EXPECT_EQ(pass(1.1), 0);  // past the end time: closed and freed
  EXPECT_FALSE(moncom.MUSED[0]);
  EXPECT_FALSE(exists("snap_0005.dat"));
  EXPECT_TRUE(pool_free());
}

// The files that stay open: one particle's trajectory (its row preceded by ct), the steps line
// and the subbunch line, each written at every pass from the first one of the run.
TEST_F(OnlineMonitor, TrajectoryStepsAndSubbunchLines) {
  ASSERT_EQ(read_blocks("online_monitor { name = traj.dat particle = 2 format = fmt0\n"
                        "  start_time_c0 = now end_time_c0 = 1 time_step_c0 = all }\n"
                        "online_monitor { name = steps.dat type = steps\n"
                        "  start_time_c0 = -1 end_time_c0 = 1 time_step_c0 = all }\n"
                        "online_monitor { name = sub.dat type = subbunch\n"
                        "  start_time_c0 = -1 end_time_c0 = 1 time_step_c0 = all }\n"),
            (std::vector<int>{0, 0, 0}));
  prtcls.CTPTCL = 0.5;
  ASSERT_EQ(inimo2(), 0);
  collective.state = [] { return ForceState{1e-4, 2e-4, 3e-4, {1, 20, 300, 4000, 123456}}; };
  tr3com.ERRSUM = 1.25e-3;
  tr3com.LDUTNW = true;
  EXPECT_EQ(pass(0.5), 0);  // the first pass of the run, at the bunch time
  tr3com.ERRSUM = -2.5e-3;
  tr3com.LDUTNW = false;
  collective.state = [] { return ForceState{1e-4, 2e-4, 3e-4, {1000000, 0, 0, 0, 0}}; };
  EXPECT_EQ(pass(0.75), 0);
  for (int k = 1; k <= 3; ++k) EXPECT_NE(moncom.MUNIT[slot(k)], 0);
  EXPECT_EQ(eximon(0), 0);
  EXPECT_TRUE(pool_free());

  EXPECT_EQ(read("steps.dat"),
            "   0.5000000E+00   0.1250000E-02 1      1     20    300   4000 123456\n"
            "   0.7500000E+00  -0.2500000E-02 0 ******      0      0      0      0\n");
  EXPECT_EQ(read("sub.dat"),
            "   0.5000000E+00   0.1000000E-03   0.2000000E-03   0.3000000E-03\n"
            "   0.7500000E+00   0.1000000E-03   0.2000000E-03   0.3000000E-03\n");
  const std::string p2 =
      "   0.10000000000000E-02   0.00000000000000E+00   0.00000000000000E+00"
      "   0.10100000000000E+03   0.00000000000000E+00   0.00000000000000E+00"
      "   0.10000000000000E-11\n";
  EXPECT_EQ(read("traj.dat"), "   0.50000000000000E+00" + p2 + "   0.75000000000000E+00" + p2);
}

// Green monitors: the numbered file is opened before the step due at its target time and
// closed after it with a last line holding ct in free format.
TEST_F(OnlineMonitor, GreenFilesAroundTheStep) {
  ASSERT_EQ(read_blocks("online_monitor { name = g.dat type = green start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = 0.5 }"),
            std::vector<int>{0});
  ASSERT_EQ(inimo2(), 0);
  EXPECT_EQ(omoni0(0.0), 0);
  EXPECT_NE(moncom.MUNIT[0], 0);
  EXPECT_EQ(omonit(), 0);
  EXPECT_EQ(moncom.MUNIT[0], 0);
  EXPECT_EQ(pass(0.25), 0);
  EXPECT_FALSE(exists("g_0002.dat"));
  // The target time decides: the file is open during the step to 0.5.
  prtcls.CTPTCL = 0.25;
  EXPECT_EQ(omoni0(0.5), 0);
  EXPECT_NE(moncom.MUNIT[0], 0);
  prtcls.CTPTCL = 0.5;
  EXPECT_EQ(omonit(), 0);
  EXPECT_EQ(pass(1.5), 0);  // beyond the end time: nothing opened
  EXPECT_TRUE(pool_free());
  EXPECT_EQ(read("g_0001.dat"), "   0.0000000000000000     \n");
  EXPECT_EQ(read("g_0002.dat"), "  0.50000000000000000     \n");
  EXPECT_FALSE(exists("g_0003.dat"));
  EXPECT_TRUE(moncom.MUSED[0]);
}

// A green file still open from an earlier firing (its step never completed): status 1, and the
// slot is freed with its file closed.
TEST_F(OnlineMonitor, GreenFileLeftOpenFreesTheSlot) {
  ASSERT_EQ(read_blocks("online_monitor { name = g.dat type = green start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }"),
            std::vector<int>{0});
  ASSERT_EQ(inimo2(), 0);
  EXPECT_EQ(omoni0(0.0), 0);
  EXPECT_EQ(omoni0(0.25), 1);
  EXPECT_FALSE(moncom.MUSED[0]);
  EXPECT_EQ(moncom.MUNIT[0], 0);
  EXPECT_TRUE(pool_free());
}

// A failed green file is kept in the status whatever the slots after it do, and its line names
// the file; names that are no file name (over 80 characters, or the deck being read) fail the
// same way and leave the deck as it was.
TEST_F(OnlineMonitor, AFailedGreenFileIsKeptAndNamed) {
  const std::string at_limit(76, 'g');  // numbered, 81 characters
  struct Case {
    std::string bad;   ///< name of the first green monitor
    std::string file;  ///< the file its line names
  } cases[] = {
      {"no_such_folder/g.dat", "no_such_folder/g_0001.dat"},
      {at_limit + ".dat", at_limit + "_0001.dat"},
      {"quenvl.in", "quenvl_0001.in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    next_case();
    (void)inimon();
    const std::string deck = "online_monitor { name = " + c.bad +
                             " type = green start_time_c0 = 0\n"
                             "  end_time_c0 = 1 time_step_c0 = all }\n"
                             "online_monitor { name = good.dat type = green start_time_c0 = 0\n"
                             "  end_time_c0 = 1 time_step_c0 = all }\n"
                             "tracker\n";  // the deck is still being read during the run
    ASSERT_EQ(read_blocks(deck), (std::vector<int>{0, 0}));
    // The numbered name as another name of the deck
    if (c.bad == "quenvl.in")
      std::filesystem::create_symlink(dir_ / "quenvl.in", dir_ / "quenvl_0001.in");
    ASSERT_EQ(inimo2(), 0);
    capture();
    EXPECT_NE(omoni0(0.0), 0);
    const V l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[l.size() - 2], " error in online_monitor: cannot open file");
    EXPECT_EQ(l.back(), " " + c.file.substr(0, 72));
    EXPECT_FALSE(moncom.MUSED[0]);
    EXPECT_NE(moncom.MUNIT[1], 0);  // the second slot opened its file
    EXPECT_EQ(omonit(), 0);
    EXPECT_TRUE(exists("good_0001.dat"));
    EXPECT_EQ(read("quenvl.in"), deck);
    EXPECT_TRUE(pool_free());
  }
}

// A green file that the force code cannot start afresh for its dump: the slot is freed with its
// file closed, the line names the file, and the failure reaches the run through the omonit that
// ends the step (once: the step after it succeeds), while the other slot goes on.
TEST_F(OnlineMonitor, AGreenDumpThatFailsIsNamedAndFailsTheStep) {
  ASSERT_EQ(read_blocks("online_monitor { name = g.dat type = green start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }\n"
                        "online_monitor { name = h.dat type = green start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }"),
            (std::vector<int>{0, 0}));
  ASSERT_EQ(inimo2(), 0);
  EXPECT_EQ(omoni0(0.0), 0);
  capture();
  green_dump_failed(1, 22);
  EXPECT_EQ(lines(), (V{" error in online_monitor: cannot rewrite green dump", " g_0001.dat"}));
  EXPECT_FALSE(moncom.MUSED[0]);
  EXPECT_EQ(moncom.MUNIT[0], 0);
  EXPECT_EQ(omonit(), 22);
  EXPECT_TRUE(exists("h_0001.dat"));
  EXPECT_EQ(pass(0.25), 0);
  EXPECT_TRUE(exists("h_0002.dat"));
  EXPECT_FALSE(exists("g_0002.dat"));
  EXPECT_TRUE(pool_free());
}

// Files that open but cannot be written (links to a full device): each line is written out at
// its firing, so the first firing frees the slot with the line naming the file; the status
// counts it, no unit stays taken, and the next pass writes and logs nothing.
TEST_F(OnlineMonitor, FilesThatCannotBeWrittenAreNamedAndFreeTheSlot) {
  struct Case {
    const char* block;  ///< name and type of the monitor
    const char* file;   ///< the file its first firing writes
  } cases[] = {
      {"name = s.dat type = steps", "s.dat"},
      {"name = b.dat type = subbunch", "b.dat"},
      {"name = t.dat particle = 2", "t.dat"},
      {"name = g.dat type = green", "g_0001.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    next_case();
    (void)inimon();
    std::filesystem::create_symlink("/dev/full", dir_ / c.file);
    ASSERT_EQ(read_blocks(std::string("online_monitor { ") + c.block +
                          " start_time_c0 = 0 end_time_c0 = 1 time_step_c0 = all }"),
              std::vector<int>{0});
    ASSERT_EQ(inimo2(), 0);
    capture();
    EXPECT_NE(pass(0.0), 0);
    EXPECT_EQ(lines(),
              (V{" error in online_monitor: cannot write file", std::string(" ") + c.file}));
    EXPECT_FALSE(moncom.MUSED[0]);
    EXPECT_TRUE(pool_free());
    capture();
    EXPECT_EQ(pass(0.25), 0);
    EXPECT_EQ(lines(), V{});
  }
}

// A file whose close fails when its slot is freed (what its buffer held cannot be written) is
// named as well; the close's status counts and the unit is given back.
TEST_F(OnlineMonitor, AFailedCloseWhenTheSlotIsFreedIsNamed) {
  ASSERT_EQ(read_blocks("online_monitor { name = s.dat type = steps start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }"),
            std::vector<int>{0});
  ASSERT_EQ(inimo2(), 0);
  std::filesystem::create_symlink("/dev/full", dir_ / "s.dat");
  int unit = 0;
  ASSERT_EQ(run::fioout("s.dat", unit), 0);
  moncom.MUNIT[0] = unit;
  capture();  // before the write: starting the capture flushes every stream
  ASSERT_EQ(run::write_line(unit, " lost"), 0);  // still in the buffer
  EXPECT_NE(eximon(0), 0);
  EXPECT_EQ(lines(), (V{" error in online_monitor: cannot write file", " s.dat"}));
  EXPECT_FALSE(moncom.MUSED[0]);
  EXPECT_EQ(moncom.MUNIT[0], 0);
  EXPECT_TRUE(pool_free());
}

TEST_F(OnlineMonitor, NamesOver80CharactersAreRefused) {
  const std::string name = std::string(80, 'p') + ".dat";
  capture();
  const auto st = read_blocks("online_monitor { name = " + name +
                              " start_time_c0 = 0 end_time_c0 = 1 time_step_c0 = all }");
  EXPECT_EQ(lines(), V{" error in monitor"});
  EXPECT_EQ(st, std::vector<int>{1});
  EXPECT_FALSE(moncom.MUSED[0]);
}

// A file that cannot be opened frees its slot and counts in the status; no unit stays taken.
TEST_F(OnlineMonitor, FailedOpensFreeTheSlot) {
  ASSERT_EQ(read_blocks("online_monitor { name = g.dat type = green start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }\n"
                        "online_monitor { name = s.dat type = steps start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }\n"
                        "online_monitor { name = p.dat start_time_c0 = 0\n"
                        "  end_time_c0 = 1 time_step_c0 = all }\n"),
            (std::vector<int>{0, 0, 0}));
  ASSERT_EQ(inimo2(), 0);
  run::iopcom.OUTPATH = "no_such_folder";
  capture();
  EXPECT_NE(omoni0(0.0), 0);
  EXPECT_FALSE(moncom.MUSED[0]);
  EXPECT_NE(omonit(), 0);
  const V l = lines();
  EXPECT_FALSE(moncom.MUSED[1]);
  EXPECT_TRUE(moncom.MUSED[2]);  // a failed snapshot only counts in the status
  EXPECT_EQ(l.back(), " error in execution of monitor");
  EXPECT_TRUE(pool_free());
}

}  // namespace
}  // namespace qv::beamline
