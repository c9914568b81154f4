// Step control: grid steps, the adaptive ramp, the arc limit, duty times and the rms sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/step.hpp"
#include "beamline/track.hpp"
#include "beamline/tracker.hpp"
#include "run/freefmt.hpp"
#include "run/parser.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;

constexpr double p0 = 1000.0;  // momentum of every particle [m_e c]
const double beta0 = p0 / std::sqrt(1.0 + p0 * p0);

/// One call of the step control as the tracking loop sees it.
struct Call {
  double now;    ///< bunch time at the call
  bool dutynow;  ///< LDUTNW after the call: the bunch time is a duty time
  double ct;     ///< target returned
  bool lcont;    ///< the run goes on
};

class Step : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
    (void)iniprt();
    (void)initrk();
    reset_step_control();
    prtcls.P0 = p0;
    prtcls.CTPTCL = 0.0;
  }

  /// Straight boundary lines x = X square to the x axis, with their duty flags.
  static void boundaries(const std::vector<std::pair<double, bool>>& at) {
    (void)inilat();
    for (const auto& [x, duty] : at) {
      const int k = ++latcom.NFB;
      latcom.FB[boundary(k)] = {x, 0, 1, 0, 1, 0, x, 0};
      latcom.IFB[boundary(k)] = {1, kind_dipole, 0, 0};
      latcom.LDUTY[boundary(k)] = duty;
    }
  }
  /// Region index of a particle on the x axis: the first boundary line ahead of it.
  static int region(double x) {
    for (int k = 1; k <= latcom.NFB; ++k)
      if (latcom.FB[boundary(k)][fb_x] > x) return k;
    return latcom.NFB + 1;
  }
  /// Particles on the x axis heading along +x with momentum p0, each with a charge; the first
  /// is the reference particle.
  static void bunch(const std::vector<double>& xs) {
    prtcls.NPART = static_cast<int>(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      prtcls.XP[i] = {xs[i], 0.0, 0.0, p0, 0.0, 0.0, 1e-12};
      prtcls.LCHARGE[i] = true;
      prtcls.IP[i] = {region(xs[i]), 0};
    }
  }
  /// Drifts the bunch to the time ct (what the iterative step does without force).
  static void advance(double ct) {
    const double d = beta0 * (ct - prtcls.CTPTCL);
    for (std::size_t i = 0; i < static_cast<std::size_t>(prtcls.NPART); ++i) {
      prtcls.XP[i][ix_x] += d;
      prtcls.IP[i][ip_region] = region(prtcls.XP[i][ix_x]);
    }
    prtcls.CTPTCL = ct;
  }
  /// The tracking loop: advance to the target, ask for the next one, until the run ends.
  std::vector<Call> run() {
    std::vector<Call> calls;
    double ct = prtcls.CTPTCL;
    bool lfirst = true;
    bool lcont = true;
    capture();
    while (lcont && calls.size() < 100000) {
      advance(ct);
      const double now = prtcls.CTPTCL;
      steper(ct, lfirst, lcont);
      EXPECT_FALSE(lfirst);
      calls.push_back({now, tr3com.LDUTNW, ct, lcont});
    }
    log = lines();
    return calls;
  }
  /// The targets of the calls that went on.
  static std::vector<double> targets(const std::vector<Call>& calls) {
    std::vector<double> t;
    for (const auto& c : calls)
      if (c.lcont) t.push_back(c.ct);
    return t;
  }

  V log;
};

// ---------------------------------------------------------------------------------------------
// Adaptive steps without duty boundaries

TEST_F(Step, TheRampOfGrowingStepsLandsOnTheEndTime) {
  struct Case {
    double first, min, max, fac, end;
    std::vector<double> targets;
  };
  const Case cases[] = {
      // The first step 0.1 would leave 0.25 to go in steps of at most 0.1: every step is cut
      // to 0.1 * 0.375 / 0.4 so that the ramp lands on the end.
      {0.1, 0.01, 0.1, 2.0, 0.35, {3.0 / 32, 6.0 / 32, 9.0 / 32, 0.35}},
      // Doubling from a first step below the shortest one, capped at the longest.
      {0.001, 0.01, 0.1, 2.0, 0.34, {0.01, 0.03, 0.07, 0.15, 0.25, 0.34}},
      // The end lies within the first step.
      {0.1, 0.01, 0.1, 2.0, 0.05, {0.05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "end " << c.end << ", first step " << c.first);
    boundaries({});
    bunch({0.0});
    prtcls.CTPTCL = 0.0;
    tr3com.CTSFST = c.first;
    tr3com.CTSMIN = c.min;
    tr3com.CTSMAX = c.max;
    tr3com.FACINC = c.fac;
    trkcom.CTFIN = c.end;
    const auto calls = run();
    const auto t = targets(calls);
    ASSERT_EQ(t.size(), c.targets.size());
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.targets[i], 1e-15) << i;
    EXPECT_EQ(t.back(), c.end);  // exactly
    // The last call ends the run with a step of 0 at the end time.
    ASSERT_EQ(calls.size(), t.size() + 1);
    EXPECT_FALSE(calls.back().lcont);
    EXPECT_EQ(calls.back().ct, c.end);
    for (const auto& call : calls) EXPECT_FALSE(call.dutynow);
  }
}

// The ramp's look-ahead sum is formed step after step in floating point, and the first step is
// shortened by what that sum gives. With the default settings (first and longest step 0.1,
// doubling) a sum formed in one product lands elsewhere for these end times; here the targets
// of the whole run are checked against the repeated sum written out.
TEST_F(Step, TheRampIsSummedStepByStep) {
  const auto& t = tr3com;
  for (const double end : {0.9, 1.0, 1.1, 1.3, 1.5, 1.7, 1.9}) {
    SCOPED_TRACE(::testing::Message() << "end " << end);
    boundaries({});
    bunch({0.0});
    prtcls.CTPTCL = 0.0;
    trkcom.CTFIN = end;
    const auto got = targets(run());
    std::vector<double> want;
    double ct = 0.0, previous = t.CTSFST / t.FACINC;
    while (ct < end) {
      const double h = std::min(std::max(previous * t.FACINC, t.CTSMIN), t.CTSMAX);
      double next = end;
      if (ct + h < end) {
        double sum = h, hk = h;
        do {
          hk = std::min(hk * t.FACINC, t.CTSMAX);
          sum = sum + hk;
        } while (sum < end - ct);
        const double r = 0.25 * hk + (end - ct);
        next = r < sum ? ct + h * r / sum : ct + h;
      }
      want.push_back(next);
      previous = next - ct;
      ct = next;
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
  }
}

// A step that the bunch time cannot resolve is refused: the run ends with a line, and the
// step control reports the failure. Adaptive steps at a bunch time of 1e17 m, and grid steps
// whose tolerance lies below the resolution of the bunch time.
TEST_F(Step, AStepThatDoesNotAdvanceCtIsRefused) {
  struct Case {
    bool grid;
    double now, end;
  };
  for (const Case c : {Case{false, 1e17, 2e17}, Case{false, 4e15, 5e15}, Case{true, 1e17, 2e17}}) {
    SCOPED_TRACE(::testing::Message() << "grid " << c.grid << " at " << c.now);
    boundaries({});
    bunch({0.0});
    prtcls.CTPTCL = c.now;
    trkcom.CTFIN = c.end;
    tr3com.LTGRID = c.grid;
    tr3com.NTGRID = 1;
    tr3com.TGRID[0] = c.now;
    tr3com.STPTOL = 1e-5;
    double ct = c.now;
    bool lfirst = true, lcont = true;
    capture();
    EXPECT_EQ(steper(ct, lfirst, lcont), 1);
    EXPECT_FALSE(lcont);
    const V got = lines();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), " error in steper: step does not advance ct");
  }
  tr3com.LTGRID = false;
}

TEST_F(Step, StepLines) {
  boundaries({});
  bunch({0.0});
  trkcom.CTFIN = 0.35;
  (void)run();
  const V want{"  ctstep= 0.09375 ---> ct=   0.09375", "  ctstep= 0.09375 ---> ct=   0.18750",
               "  ctstep= 0.09375 ---> ct=   0.28125", "  ctstep= 0.06875 ---> ct=   0.35000",
               "  ctstep= 0.00000 ---> ct=   0.35000"};
  EXPECT_EQ(log, want);
}

TEST_F(Step, TheArcLimitInABend) {
  // A bunch of rms length 1e-4 m: two charged particles 1e-4 m ahead of and behind the
  // uncharged reference particle. Boundary 2 ends a bend of radius 1 m.
  const double arc = 0.5 * std::pow(24.0 * 1e-4, 0.3333333);  // 6.7 cm
  ASSERT_NEAR(arc, 0.0669, 1e-4);
  struct Case {
    const char* what;
    double x;     // reference particle
    double min;   // shortest step
    double step;  // the first step
  };
  const Case cases[] = {
      {"in the bend", 1.5, 0.01, arc},
      {"in the bend, the limit wins over the shortest step", 1.5, 0.08, arc},
      {"before the first boundary", 0.5, 0.01, 0.1},
      {"behind the last boundary (no radius there)", 2.5, 0.01, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boundaries({{1.0, false}, {2.0, false}});
    latcom.FB[1][fb_r] = 1.0;
    bunch({c.x, c.x - 1e-4, c.x + 1e-4});
    prtcls.LCHARGE[0] = false;
    prtcls.CTPTCL = 0.0;
    tr3com.CTSMIN = c.min;
    // A run of 9.9 steps of the expected length: the ramp ends 0.1 steps short of a whole
    // number of steps, so the first step is not shortened.
    trkcom.CTFIN = 9.9 * c.step;
    double ct = 0.0;
    bool lfirst = true;
    bool lcont = false;
    capture();
    steper(ct, lfirst, lcont);
    (void)lines();
    EXPECT_TRUE(lcont);
    EXPECT_NEAR(prtcls.RMSLON, 1e-4, 1e-15);
    // The rms length comes from offsets of 1e-4 m off positions of about 2 m: 1e-12 relative.
    EXPECT_NEAR(ct, c.step, 1e-11 * c.step);
  }
}

// ---------------------------------------------------------------------------------------------
// Duty steps

TEST_F(Step, DutyTimesAroundTheBoundaries) {
  using Times = std::vector<std::pair<double, int>>;  // duty time and the phase reached there
  /// Arrival times at a boundary line x = X of particles now at x (closed form, drift).
  auto at = [](double X, double x) { return (X - x) / beta0; };
  struct Case {
    const char* what;
    std::vector<double> xs;
    std::vector<std::pair<double, bool>> bounds;
    bool duty_steps;
    double end;
    Times (*times)(double (*)(double, double));
  };
  const Case cases[] = {
      {"one duty boundary: before the head, after the tail",
       {0.0, -0.001, 0.001},
       {{1.0, true}, {2.0, false}},
       true,
       1.5,
       [](double (*t)(double, double)) {
         const double cta = t(1.0, 0.001);
         const double ctb = t(1.0, -0.001);
         const double d1 = cta - 1e-10 - 0.01 * (ctb - cta);
         return Times{{d1, 1}, {ctb + 0.1 * (ctb - d1), 2}};
       }},
      {"two duty boundaries further apart than the bunch is long",
       {0.0, -0.001, 0.001},
       {{1.0, true}, {1.3, true}},
       true,
       1.5,
       [](double (*t)(double, double)) {
         const double cta = t(1.0, 0.001);
         const double ctb = t(1.0, -0.001);
         const double d1 = cta - 1e-10 - 0.01 * (ctb - cta);
         const double d2 = ctb + 0.1 * (ctb - d1);
         const double cta2 = t(1.3, 0.001);
         const double ctb2 = t(1.3, -0.001);
         const double d3 = cta2 - 0.01 * (ctb2 - cta2);  // no extra margin after the first call
         return Times{{d1, 1}, {d2, 2}, {d3, 1}, {ctb2 + 0.1 * (ctb2 - d3), 2}};
       }},
      {"two duty boundaries closer than the bunch is long: the run goes on",
       {0.0, -0.1, 0.1},
       {{1.0, true}, {1.05, true}},
       true,
       2.0,
       [](double (*t)(double, double)) {
         const double cta = t(1.0, 0.1);
         const double ctb = t(1.0, -0.1);
         const double d1 = cta - 1e-10 - 0.01 * (ctb - cta);
         const double d2 = ctb + 0.1 * (ctb - d1);
         // At d2 the head has passed boundary 2 and the tail only boundary 1: the next duty
         // time follows the tail past boundary 2.
         const double ctb2 = t(1.05, -0.1);
         return Times{{d1, 1}, {d2, 2}, {ctb2 + 0.1 * (ctb2 - d2), 2}};
       }},
      {"the head has passed the duty boundary at the start",
       {0.0, -0.1, 0.1},
       {{0.05, true}},
       true,
       1.0,
       [](double (*t)(double, double)) {
         const double ctb = t(0.05, -0.1);
         return Times{{ctb + 0.1 * ctb, 2}};
       }},
      {"the head is about to arrive at the start",
       {0.0, -0.001, 0.001},
       {{0.001 + 1e-12, true}},
       true,
       1.0,
       [](double (*t)(double, double)) {
         const double cta = t(0.001 + 1e-12, 0.001);
         const double ctb = t(0.001 + 1e-12, -0.001);
         return Times{{ctb + 1e-10 + 0.1 * (ctb - cta), 2}};
       }},
      {"duty steps off",
       {0.0, -0.001, 0.001},
       {{1.0, true}},
       false,
       1.5,
       [](double (*)(double, double)) { return Times{}; }},
      {"no duty boundary",
       {0.0, -0.001, 0.001},
       {{1.0, false}},
       true,
       1.5,
       [](double (*)(double, double)) { return Times{}; }},
      {"every particle past the last duty boundary",
       {2.0, 1.9, 2.1},
       {{1.0, true}},
       true,
       3.0,
       [](double (*)(double, double)) { return Times{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boundaries(c.bounds);
    bunch(c.xs);
    prtcls.CTPTCL = 0.0;
    tr3com.LDUTST = c.duty_steps;
    trkcom.CTFIN = c.end;
    const Times want = c.times(at);
    const auto calls = run();

    // The run reaches its end time.
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.back().lcont);
    EXPECT_EQ(calls.back().now, c.end);
    // The duty times: the bunch time equals a duty time exactly at the calls that say so.
    std::vector<double> got;
    for (const auto& call : calls)
      if (call.dutynow) got.push_back(call.now);
    ASSERT_EQ(got.size(), want.size());
    V duty_lines;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i], want[i].first, 1e-12) << "duty time " << i + 1;
      duty_lines.push_back(" " +
                           (run::ListOut() << "--- duty --------------" << want[i].second).str());
    }
    V logged;
    for (const auto& l : log)
      if (l.find("duty") != std::string::npos) logged.push_back(l);
    EXPECT_EQ(logged, duty_lines);
    // Steps go forward and never beyond the longest step.
    for (const auto& call : calls) {
      if (!call.lcont) continue;
      EXPECT_GT(call.ct, call.now);
      EXPECT_LE(call.ct - call.now, tr3com.CTSMAX * (1 + 1e-15));
    }
    if (want.empty()) {
      EXPECT_EQ(stpcom.CTDUTY, no_duty);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Grid steps

// The duty window is the earliest and the latest crossing of the next duty boundary, exactly
// as tracking every particle to it gives them, whether the particles reach it on a straight
// path (most of them), through a dipole, or not at all.
TEST_F(Step, TheDutyWindowIsTheEarliestAndLatestCrossing) {
  boundaries({{1.0, false}, {1.5, false}, {3.0, true}});
  latcom.FB[boundary(2)][fb_r] = 5.0;  // a dipole between 1.0 and 1.5
  std::vector<double> xs;
  for (int i = 0; i < 300; ++i) xs.push_back(2.0 + 1e-4 * std::sin(1.7 * i));
  xs.push_back(1.2);  // in the dipole
  xs.push_back(2.5);
  bunch(xs);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double u = static_cast<double>(i);
    prtcls.XP[i][ix_y] = 1e-3 * std::cos(u);
    prtcls.XP[i][ix_p] = p0 * (1.0 + 1e-3 * std::sin(2.3 * u));
    prtcls.XP[i][ix_phi] = 1e-3 * std::sin(0.7 * u);
  }
  prtcls.XP[xs.size() - 1][ix_phi] = 3.0;  // heading away: never crosses
  prtcls.CTPTCL = 0.5;
  int ia = 0, ib = 0;
  bool found = false;
  double cta = 0.0, ctb = 0.0;
  latti2(ia, found, cta, ctb, ib);
  ASSERT_TRUE(found);
  EXPECT_EQ(ia, 3);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  int reached = 0;
  for (int i = 1; i <= prtcls.NPART; ++i) {
    double t = 0.0;
    bool f = false;
    titofb(xp_flat(prtcls), ip_flat(prtcls), prtcls.CTPTCL, i, 3, t, f);
    if (!f) continue;
    ++reached;
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  EXPECT_EQ(reached, prtcls.NPART - 1);
  EXPECT_EQ(cta, lo);
  EXPECT_EQ(ctb, hi);
}

TEST_F(Step, GridSteps) {
  struct Case {
    std::vector<double> grid;
    double now, end;
    bool lcont;
    double ct;  // target (the argument is left as it was when the run ends)
    V lines;
  };
  const Case cases[] = {
      {{0.1, 0.2, 0.3},
       0.2,
       1.0,
       true,
       0.3,
       {"  ctstep= 0.10000 ---> ct=   0.30000   (steps_file)"}},
      // A grid time at least STPTOL after the bunch time counts, a closer one is passed over.
      {{0.1, 0.2, 0.3},
       0.19998,
       1.0,
       true,
       0.2,
       {"  ctstep= 0.00002 ---> ct=   0.20000   (steps_file)"}},
      {{0.1, 0.2, 0.3},
       0.199996,
       1.0,
       true,
       0.3,
       {"  ctstep= 0.10000 ---> ct=   0.30000   (steps_file)"}},
      {{0.1, 0.2, 0.3},
       0.0,
       1.0,
       true,
       0.1,
       {"  ctstep= 0.10000 ---> ct=   0.10000   (steps_file)"}},
      {{0.1, 0.2, 0.3}, 0.2, 0.25, false, -7.0, {}},  // the next grid time lies beyond the end
      {{0.1, 0.2, 0.3}, 0.3, 1.0, false, -7.0, {}},   // no grid time left
      {{0.1, 0.2, 0.3},
       0.2,
       0.3,
       true,
       0.3,
       {"  ctstep= 0.10000 ---> ct=   0.30000   (steps_file)"}},
      {{-1.0, -0.5},
       -1.0,
       1.0,
       true,
       -0.5,
       {"  ctstep= 0.50000 ---> ct=  -0.50000   (steps_file)"}},
      {{0.0, 12345.6},
       0.0,
       1e5,
       true,
       12345.6,
       {"  ctstep=******** ---> ct=**********   (steps_file)"}},
  };
  boundaries({{1.0, true}});
  bunch({0.0});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.now << " to " << c.end);
    tr3com.LTGRID = true;
    tr3com.NTGRID = static_cast<int>(c.grid.size());
    std::copy(c.grid.begin(), c.grid.end(), tr3com.TGRID.begin());
    tr3com.LDUTNW = true;
    prtcls.CTPTCL = c.now;
    trkcom.CTFIN = c.end;
    double ct = -7.0;
    bool lfirst = true;
    bool lcont = !c.lcont;
    capture();
    steper(ct, lfirst, lcont);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(lcont, c.lcont);
    EXPECT_EQ(ct, c.ct);
    EXPECT_FALSE(lfirst);
    EXPECT_FALSE(tr3com.LDUTNW);
  }
}

// ---------------------------------------------------------------------------------------------
// rms sizes

TEST_F(Step, RmsSizes) {
  using Particle = std::array<double, NXP>;  // x, y, z, p, phi, theta, q
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const double phi = 0.3;
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  /// A particle offset from the reference (at (1, 2, 0.5), heading phi) by u along the heading,
  /// w across it and v vertically.
  auto at = [&](double u, double w, double v, double q) {
    return Particle{1.0 + u * c - w * s, 2.0 + u * s + w * c, 0.5 + v, p0, phi, 0.0, q};
  };
  const double a = 1e-3;
  struct Case {
    const char* what;
    std::vector<Particle> particles;
    std::vector<bool> charged;
    double lon, rad, ver;
  };
  const Case cases[] = {
      {"spread only along the heading",
       {at(0, 0, 0, 1), at(a, 0, 0, 1), at(-a, 0, 0, 1)},
       {true, true, true},
       a * std::sqrt(2.0 / 3.0),
       0.0,
       0.0},
      {"weights 1 and 3",
       {at(0, 0, 0, 1), at(a, 2 * a, -a, 3)},
       {true, true},
       a * std::sqrt(3.0) / 4,
       2 * a * std::sqrt(3.0) / 4,
       a * std::sqrt(3.0) / 4},
      {"uncharged reference, particles not giving charge ignored",
       {at(0, 0, 0, 1), at(a, 0, a, 2), at(-a, 0, -a, 2), at(10 * a, 10 * a, 10 * a, 2)},
       {false, true, true, false},
       a,
       0.0,
       a},
      {"one particle", {at(0, 0, 0, 1)}, {true}, 0.0, 0.0, 0.0},
      {"no particle giving charge", {at(0, 0, 0, 1), at(a, a, a, 1)}, {false, false}, 0, 0, 0},
      {"charges that cancel", {at(0, 0, 0, 1), at(a, a, a, -1)}, {true, true}, 0, 0, 0},
      {"no particles", {}, {}, 0, 0, 0},
      {"a not-a-number position of a particle not giving charge",
       {at(0, 0, 0, 1), at(a, 0, 0, 1), at(nan, nan, nan, 1)},
       {true, true, false},
       a / 2,
       0,
       0},
      {"a not-a-number position of a charge-giving particle",
       {at(0, 0, 0, 1), at(a, 0, 0, 1), at(0, nan, 0, 1)},
       {true, true, true},
       nan,
       nan,
       0.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto n = k.particles.size();
    for (std::size_t i = 0; i < n; ++i) {
      prtcls.XP[i] = k.particles[i];
      prtcls.LCHARGE[i] = k.charged[i];
    }
    double lon = -1;
    double rad = -1;
    double ver = -1;
    rmspar(static_cast<int>(n), xp_flat(prtcls), prtcls.LCHARGE, lon, rad, ver);
    // Offsets of size 1e-3 m rebuilt from rotated coordinates of size 1 m: a few ulps of 1 m.
    const double tol = 1e-15;
    for (const auto& [got, want] : {std::pair{lon, k.lon}, {rad, k.rad}, {ver, k.ver}}) {
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_NEAR(got, want, tol);
      }
    }
  }
}

}  // namespace
}  // namespace qv::beamline
