// The iterative step: the step error measure, the sequence of force evaluations of the
// predictor-corrector stages, the force sets kept between steps and the bunch they leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "beamline/collective.hpp"
#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/tracker.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

// ---------------------------------------------------------------------------------------------
// The step error measure.

/// Particles given in a frame turned by phi about the first particle: along, across the
/// heading and p; the heading of every particle is phi.
std::vector<double> turned(double phi, const std::vector<std::array<double, 3>>& rows) {
  std::vector<double> xp;
  for (const auto& r : rows) {
    const double x = r[0] * std::cos(phi) - r[1] * std::sin(phi);
    const double y = r[0] * std::sin(phi) + r[1] * std::cos(phi);
    for (double v : {x, y, 0.0, r[2], phi, 0.0, 1e-12}) xp.push_back(v);
  }
  return xp;
}

// Two particles 1 m apart along the heading (sigma_L = 0.5 m) with momenta 10 and 12
// (sigma_p = 1); the previous iterate lies 0.1 m behind along and 0.1 m to the side, with
// momenta 0.2 lower: e1 = sqrt(0.01 + 0.01) / 0.5, e2 = 0.2 / 1, whatever the heading. A third,
// uncharged particle with a large difference and a vertical difference do not count.
TEST(StepError, MeasuresAreTakenInTheReferenceFrame) {
  for (double phi : {0.0, 0.7, -2.5}) {
    SCOPED_TRACE(phi);
    auto b = turned(phi, {{0.0, 0.0, 10.0}, {1.0, 0.0, 12.0}, {5.0, 5.0, 50.0}});
    auto a = turned(phi, {{-0.1, -0.1, 9.8}, {0.9, -0.1, 11.8}, {0.0, 0.0, 1.0}});
    a[ix_z] = 0.3;
    const bool charge[] = {true, true, false};
    double e1 = -1.0, e2 = -1.0;
    error1(3, a, b, charge, e1, e2);
    EXPECT_NEAR(e1, std::sqrt(0.02) / 0.5, 1e-12);
    EXPECT_NEAR(e2, 0.2, 1e-12);
  }
}

// Momenta of 9785 spread by 1e-8 of them (a bunch of 5 GeV/c with a spread of 50 eV/c): the
// momentum spread is the standard deviation of the momenta (an independent two-pass sum in long
// double), also with the momenta moved by a few ulps, not the rounding of <p^2> - <p>^2, which
// gave 0 or up to 2.4e-4 by their last bits. The previous iterate differs by 1e-5 in p and by
// 1e-4 m along: e2 = 1e-5 / sigma_p, e1 = 1e-4 / sigma_L.
TEST(StepError, SpreadsOfNearlyEqualValuesAreTheirStandardDeviations) {
  const double p = 9785.239;
  const auto moved = [](double v, int ulps) {
    for (int k = 0; k < std::abs(ulps); ++k) v = std::nextafter(v, ulps > 0 ? 1e300 : -1e300);
    return v;
  };
  for (const int ulps : {0, 1, -2, 3}) {
    SCOPED_TRACE(ulps);
    std::vector<std::array<double, 3>> rows_b = {{0.0, 0.0, p}};
    std::vector<std::array<double, 3>> rows_a = {{-1e-4, 0.0, p - 1e-5}};
    int k = 0;
    for (const double sign : {-1.0, 1.0, -1.0, 1.0}) {
      const double pk = moved(p + sign * 1e-4, ulps * (k++ % 2 ? 1 : -1));
      rows_b.push_back({sign * 1e-3 * k, 0.0, pk});
      rows_a.push_back({sign * 1e-3 * k - 1e-4, 0.0, pk - 1e-5});
    }
    const auto b = turned(0.3, rows_b);
    const auto a = turned(0.3, rows_a);
    const bool charge[] = {true, true, true, true, true};
    const auto spread = [&](std::size_t col) {
      long double mean = 0.0L, var = 0.0L;
      for (const auto& r : rows_b) mean += r[col];
      mean /= 5.0L;
      for (const auto& r : rows_b) var += (r[col] - mean) * (r[col] - mean);
      return static_cast<double>(std::sqrt(var / 5.0L));
    };
    double e1 = -1.0, e2 = -1.0;
    error1(5, a, b, charge, e1, e2);
    EXPECT_NEAR(e2, 1e-5 / spread(2), 1e-6 * e2);
    EXPECT_NEAR(e1, 1e-4 / spread(0), 1e-9 * e1);
  }
}

// Without a longitudinal or a momentum spread of the charged particles there is no scale: 0.
TEST(StepError, NoSpreadGivesZero) {
  const bool charge[] = {true, true, false};
  const struct {
    std::vector<std::array<double, 3>> b;
  } cases[] = {
      {{{0.0, 0.0, 10.0}, {0.0, 0.3, 12.0}, {1.0, 0.0, 11.0}}},  // no spread along
      {{{0.0, 0.0, 10.0}, {1.0, 0.0, 10.0}, {1.0, 0.0, 11.0}}},  // no momentum spread
  };
  for (const auto& c : cases) {
    const auto b = turned(0.0, c.b);
    auto a = b;
    for (double& v : a) v -= 0.05;
    double e1 = -1.0, e2 = -1.0;
    error1(3, a, b, charge, e1, e2);
    EXPECT_EQ(e1, 0.0);
    EXPECT_EQ(e2, 0.0);
  }
}

// ---------------------------------------------------------------------------------------------
// The stages of a step, with a force entry that records its calls.

/// The step error lines as logged (a free-format message line: two leading blanks, then the
/// 40-character label).
const std::string plain_line = std::string(21, ' ') + "step_error/step_time=";
const std::string marked_line = std::string(17, ' ') + "*** step_error/step_time=";

struct Call {
  int type;
  double ct;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls;
int selected = 0;
double force_scale = 0.0;  ///< longitudinal force of call k: force_scale * (1 + k) ...
bool force_grows = false;  ///< ... when force_grows, else force_scale
bool force_fails = false;  ///< the entry writes garbage and fails
std::array<double, 6> type_force{};  ///< added to the longitudinal force of each type

int record_force(int type, std::span<double>, std::span<int>, double ct, std::span<double> fi) {
  const double f = force_scale * (force_grows ? 1.0 + static_cast<double>(calls.size()) : 1.0) +
                   type_force[static_cast<std::size_t>(type)];
  calls.push_back({type, ct});
  for (std::size_t i = 0; i < static_cast<std::size_t>(prtcls.NPART); ++i) {
    fi[NFI * i] = force_fails ? 123.0 : f;
    fi[NFI * i + 1] = force_fails ? 456.0 : 0.0;
    fi[NFI * i + 2] = 0.0;
  }
  return force_fails ? 1 : 0;
}

class Iterate : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    reset();
  }
  /// A bunch of two charged particles in a drift, no force evaluated yet.
  static void reset() {
    (void)inilat();  // no boundary: every particle drifts
    (void)iniprt();
    (void)initrk();
    calls.clear();
    selected = 0;
    force_scale = 0.0;
    force_grows = false;
    force_fails = false;
    type_force.fill(0.0);
    collective.entry = record_force;
    collective.type = [] { return selected; };
    prtcls.NPART = 2;
    prtcls.XP[0] = {0.0, 0.0, 0.0, 100.0, 0.0, 0.0, 1e-12};
    prtcls.XP[1] = {-0.001, 0.0, 0.0, 100.5, 0.0, 0.0, 1e-12};
    prtcls.LCHARGE[0] = prtcls.LCHARGE[1] = true;
    prtcls.LFORCE[0] = prtcls.LFORCE[1] = true;
    prtcls.IP[0] = prtcls.IP[1] = {1, 0};
    prtcls.CTPTCL = 0.0;
  }
  void TearDown() override {
    collective = {};
    DeckTest::TearDown();
  }
  /// Runs one step to ct1 and returns the step error lines it logged.
  static std::vector<std::string> step(double ct1, double& err) {
    capture();
    ttrack(ct1, err);
    return lines();
  }
};

// Type 0 drifts the bunch by beta*dct without any force evaluation and leaves the force sets
// and their stamps alone.
TEST_F(Iterate, NoForceMovesTheBunchAndKeepsTheForceSets) {
  forcs2.CTK = 0.25;
  forcs2.FRCK[0] = 7.0;
  double err = -1.0;
  EXPECT_TRUE(step(2.0, err).empty());
  EXPECT_EQ(err, 0.0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(prtcls.CTPTCL, 2.0);
  EXPECT_NEAR(prtcls.XP[0][ix_x], 2.0 * 100.0 / std::sqrt(1.0 + 100.0 * 100.0), 1e-14);
  EXPECT_EQ(prtcls.XP[0][ix_p], 100.0);
  EXPECT_EQ(forcs2.CTK, 0.25);
  EXPECT_EQ(forcs2.CTF, CT_NEVER);
  EXPECT_EQ(forcs2.FRCK[0], 7.0);
}

// A step to the bunch time only brings both force sets to it; the projected type is its own
// pre-conditioning type, so the final set is a copy. A second such step evaluates nothing.
TEST_F(Iterate, TargetAtTheBunchTimeOnlyEvaluatesTheForces) {
  selected = 1;
  force_scale = 0.01;
  double err = -1.0;
  EXPECT_TRUE(step(0.0, err).empty());
  EXPECT_EQ(err, 0.0);
  EXPECT_EQ(calls, (std::vector<Call>{{1, 0.0}}));
  EXPECT_EQ(forcs2.CTF, 0.0);
  EXPECT_EQ(forcs2.CTK, 0.0);
  EXPECT_EQ(forcs2.FRCK[0], 0.01);
  EXPECT_EQ(forcs2.FRCK[3], 0.01);
  EXPECT_EQ(prtcls.XP[0][ix_x], 0.0);

  // Both stamps now equal the bunch time: a further step to it evaluates nothing, even for
  // another type (sets are recomputed only when their time differs from the bunch time).
  calls.clear();
  EXPECT_TRUE(step(0.0, err).empty());
  selected = 2;
  EXPECT_TRUE(step(0.0, err).empty());
  EXPECT_TRUE(calls.empty());
}

// A constant force along the heading changes every momentum by F * dct, exactly. The predictor
// ends at force 0, so the first corrector differs from it; the second agrees with the first
// and is accepted with step error 0.
TEST_F(Iterate, ConstantForceChangesTheMomentumByForceTimesStep) {
  selected = 1;
  force_scale = 0.02;
  double err = -1.0;
  (void)step(0.0, err);
  calls.clear();
  const auto log = step(1.5, err);
  EXPECT_EQ(err, 0.0);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind(plain_line, 0), 0u);
  EXPECT_EQ(log[1], plain_line + "   0.0000000000000000");
  EXPECT_EQ(calls, (std::vector<Call>{{1, 1.5}, {1, 1.5}, {1, 1.5}}));
  EXPECT_NEAR(prtcls.XP[0][ix_p], 100.0 + 0.02 * 1.5, 1e-12);
  EXPECT_NEAR(prtcls.XP[1][ix_p], 100.5 + 0.02 * 1.5, 1e-12);
  EXPECT_EQ(forcs2.CTF, 1.5);
  EXPECT_EQ(forcs2.CTK, 1.5);
}

// The evaluation sequence of each kind of step when the iterates never agree: the
// pre-conditioning stage evaluates at every corrector pass, the final stage at every pass but
// the last; MAXIT passes each. The pre-conditioning stage's lines are marked.
TEST_F(Iterate, EvaluationSequenceOfTheStages) {
  const struct {
    int type;
    bool preco;
    std::vector<Call> expected;
    int marked;  // step error lines of the pre-conditioning stage
    int plain;
  } cases[] = {
      {1, true, {{1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0, 3},
      {1, false, {{1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0, 3},
      {2, true, {{4, 0}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {2, 0}, {2, 1}, {2, 1}, {2, 1}}, 3, 3},
      {5, true, {{1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {5, 0}, {5, 1}, {5, 1}, {5, 1}}, 3, 3},
      {3, false, {{3, 0}, {3, 1}, {3, 1}, {3, 1}}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " preco " << c.preco);
    reset();
    selected = c.type;
    tr3com.LPRECO = c.preco;
    tr3com.MAXIT = 3;
    tr3com.ERRPCT = 0.0;
    force_scale = 0.05;
    force_grows = true;  // every evaluation differs, so no iterate is ever accepted early
    double err = -1.0;
    const auto log = step(1.0, err);
    EXPECT_EQ(calls, c.expected);
    int marked = 0, plain = 0;
    for (const auto& l : log) {
      if (l.rfind(marked_line, 0) == 0) ++marked;
      if (l.rfind(plain_line, 0) == 0) ++plain;
    }
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(plain, c.plain);
    EXPECT_GT(err, 0.0);
    EXPECT_EQ(forcs2.CTK, 1.0);
    // The pre-conditioning set carries the new time only when it was computed.
    EXPECT_EQ(forcs2.CTF, c.preco || c.type == 1 ? 1.0 : CT_NEVER);
  }
}

// The force of each type is a constant F; the first corrector of a stage differs from its
// predictor only through the predictor's end force F_end, which shows in the momentum term of
// the first step error: |F - F_end| dct / 2 / sigma_p, logged per step time as
// |F - F_end| / (2 sigma_p) with sigma_p = 0.25 (the momenta are high enough that the positions
// hardly differ). Stage P's predictor ends at 0, stage F's at stage P's end
// force when pre-conditioning is on, else at 0. The accepted bunch gains F dct of the final type.
TEST_F(Iterate, PredictorEndForceOfEachStage) {
  const struct {
    int type;
    bool preco;
    std::array<double, 6> force;  // by type
    std::vector<double> first;    // first step error of each stage that runs, per step time
  } cases[] = {
      {1, false, {0, 0.02, 0, 0, 0, 0}, {0.04}},
      {2, true, {0, 0, 0.05, 0, 0.02, 0}, {0.04, 0.06}},
      {2, false, {0, 0, 0.05, 0, 0.02, 0}, {0.1}},
      {5, true, {0, 0.03, 0, 0, 0, 0.01}, {0.06, 0.04}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " preco " << c.preco);
    reset();
    prtcls.XP[0][ix_p] = 1000.0;
    prtcls.XP[1][ix_p] = 1000.5;
    selected = c.type;
    tr3com.LPRECO = c.preco;
    tr3com.MAXIT = 2;
    tr3com.ERRPCT = 0.0;
    tr3com.ERRWMO = 1.0;
    type_force = c.force;
    double err = -1.0;
    const auto log = step(2.0, err);
    // Each stage logs its two corrector passes: the first against the predictor, the second
    // (equal to the first) with error 0.
    ASSERT_EQ(log.size(), 2 * c.first.size());
    for (std::size_t k = 0; k < c.first.size(); ++k) {
      EXPECT_NEAR(std::stod(log[2 * k].substr(42)), c.first[k], 1e-6);
      EXPECT_EQ(std::stod(log[2 * k + 1].substr(42)), 0.0);
    }
    EXPECT_EQ(err, 0.0);
    const double f = c.force[static_cast<std::size_t>(c.type)];
    EXPECT_NEAR(prtcls.XP[0][ix_p], 1000.0 + 2.0 * f, 1e-11);
    EXPECT_NEAR(prtcls.XP[1][ix_p], 1000.5 + 2.0 * f, 1e-11);
  }
}

// MAXIT = 1: one corrector pass per stage, and the final stage keeps the predictor's end force
// (call 3 of the final type's sequence never happens).
TEST_F(Iterate, OneIterationKeepsThePredictorsEndForce) {
  selected = 3;
  tr3com.LPRECO = false;
  tr3com.MAXIT = 1;
  tr3com.ERRPCT = 0.0;
  force_scale = 0.05;
  force_grows = true;
  double err = -1.0;
  (void)step(1.0, err);
  EXPECT_EQ(calls, (std::vector<Call>{{3, 0}, {3, 1}}));
  EXPECT_EQ(forcs2.FRCK[0], 0.05 * 2.0);  // the second evaluation: the predictor's
}

// A failing evaluation leaves its set zero, never what the entry wrote or an earlier value.
TEST_F(Iterate, FailedEvaluationLeavesAZeroSet) {
  selected = 1;
  forcs2.FRCF.fill(9.0);
  forcs2.FRCK.fill(9.0);
  force_fails = true;
  double err = -1.0;
  (void)step(0.0, err);
  for (std::size_t j = 0; j < 2 * NFI; ++j) {
    EXPECT_EQ(forcs2.FRCF[j], 0.0);
    EXPECT_EQ(forcs2.FRCK[j], 0.0);
  }
}

// Forgetting the force sets (a new bunch or new settings) makes the next step evaluate its
// start forces again.
TEST_F(Iterate, ForgottenSetsAreEvaluatedAgain) {
  selected = 1;
  force_scale = 0.01;
  double err = 0.0;
  (void)step(0.0, err);
  forget_forces();
  EXPECT_EQ(forcs2.CTF, CT_NEVER);
  EXPECT_EQ(forcs2.CTK, CT_NEVER);
  EXPECT_EQ(forcs2.FRCK[0], 0.0);
  calls.clear();
  (void)step(0.0, err);
  EXPECT_EQ(calls, (std::vector<Call>{{1, 0.0}}));
}

}  // namespace
}  // namespace qv::beamline

namespace qv::beamline {
namespace {

/// One step of the fixture's bunch in a dying process.
void step_dies() {
  ::dup2(2, 1);
  double err = 0.0;
  ttrack(0.1, err);
}

// A step error that overflows (a momentum weight at the end of the number range) is never
// logged as a number: the run ends with a line.
TEST_F(Iterate, NonFiniteStepErrorEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  selected = 1;
  force_scale = 10.0;
  force_grows = true;
  tr3com.ERRWMO = 1e308;
  EXPECT_EXIT(step_dies(), testing::ExitedWithCode(1), "error in itrack: step error not finite");
}

}  // namespace
}  // namespace qv::beamline
