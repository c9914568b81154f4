// Settings of the field library: what each name sets, the defaults, the transverse shape, the
// check and its report, and the unknown names that end the run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fieldlib/internal.hpp"
#include "support/dying.hpp"

namespace qv::fieldlib {
namespace {

using test::exact;
using test::with_stdout_on_stderr;

class Settings : public testing::Test {
 protected:
  void SetUp() override { reset_fieldlib(); }
};

void give_all_checked() {
  finit("hc", 0.0);
  finit("q0", 1.0);
  finit("sigmat", 1e-12);
  finit("xnsigt", 0.0);
  finit("Rintmi", 1e-6);
  finit("Rintma", 1.0);
  finit("Slow", -5.0);
  finit("Shigh", 1.0);
  finit("sstpma", 0.1);
  finit("relacc", 1e-4);
}

TEST_F(Settings, FirstCallAppliesTheDefaultsAndTheLineModel) {
  fcdata.METHOD = 2;
  setup.zsymmetry = true;
  finit("q0", 2.0);
  EXPECT_EQ(fcdata.METHOD, method_line);
  EXPECT_EQ(fincom.METH, method_line);
  EXPECT_DOUBLE_EQ(xxtmp.hmax, 0.5);
  EXPECT_FALSE(setup.zsymmetry || setup.mirror1d || setup.notalman || setup.nogamma2 ||
               setup.poleex1d);
  EXPECT_DOUBLE_EQ(setup.q0, 2.0);
  // Given once, a setting stays: later calls do not apply the defaults again.
  finit("hmax", 0.2);
  finit("zsymmetry", 1.0);
  finit("q0", 3.0);
  EXPECT_DOUBLE_EQ(xxtmp.hmax, 0.2);
  EXPECT_TRUE(setup.zsymmetry);
}

TEST_F(Settings, LogicalValuesAreTrueWhenTheyRoundToOne) {
  const struct {
    double v;
    bool expected;
  } cases[] = {{0.5, true},  {1.0, true},  {1.4, true},  {1.49, true}, {0.49, false},
               {1.5, false}, {2.0, false}, {0.0, false}, {-1.0, false}};
  for (const auto& c : cases) {
    for (const char* name : {"zsymmetry", "1dmirror", "notalman", "nogamma2", "1dpoleex"}) {
      finit(name, c.v);
    }
    EXPECT_EQ(setup.zsymmetry, c.expected) << c.v;
    EXPECT_EQ(setup.mirror1d, c.expected) << c.v;
    EXPECT_EQ(setup.notalman, c.expected) << c.v;
    EXPECT_EQ(setup.nogamma2, c.expected) << c.v;
    EXPECT_EQ(setup.poleex1d, c.expected) << c.v;
  }
}

TEST_F(Settings, ValuesGoToTheirRecordsUnderEitherSpelling) {
  finit("hc", 0.01);
  finit("q0", 1.5);
  finit("sigmat", 2e-12);
  finit("xnsigt  ", 5.0);  // trailing blanks are ignored
  finit("rintmi", 1e-6);
  finit("rintma", 3.0);
  finit("slow", -7.0);
  finit("shigh", 2.0);
  finit("sstpma", 0.25);
  finit("relacc", 1e-4);
  EXPECT_DOUBLE_EQ(setup.hc, 0.01);
  EXPECT_DOUBLE_EQ(setup.q0, 1.5);
  EXPECT_DOUBLE_EQ(setup.sigmat, 2e-12);
  EXPECT_DOUBLE_EQ(setup.xnsigt, 5.0);
  EXPECT_DOUBLE_EQ(acclim.Rintmi, 1e-6);
  EXPECT_DOUBLE_EQ(acclim.Rintma, 3.0);
  EXPECT_DOUBLE_EQ(acclim.Slow, -7.0);
  EXPECT_DOUBLE_EQ(acclim.Shigh, 2.0);
  EXPECT_DOUBLE_EQ(acclim.sstpma, 0.25);
  EXPECT_DOUBLE_EQ(acclim.relacc, 1e-4);
  finit("Rintmi", 2e-6);
  finit("Rintma", 4.0);
  finit("Slow", -8.0);
  finit("Shigh", 3.0);
  EXPECT_DOUBLE_EQ(acclim.Rintmi, 2e-6);
  EXPECT_DOUBLE_EQ(acclim.Rintma, 4.0);
  EXPECT_DOUBLE_EQ(acclim.Slow, -8.0);
  EXPECT_DOUBLE_EQ(acclim.Shigh, 3.0);
  for (bool given : fincom.LSET) EXPECT_TRUE(given);
  finit("check", 0.0);  // passes: nothing written, the run goes on
}

TEST_F(Settings, TheMethodAndTheSizesSelectTheTransverseModel) {
  finit("method", 1.4);  // rounds to the ribbon, along the vertical
  EXPECT_EQ(fcdata.METHOD, method_ribbon);
  EXPECT_EQ(fcdata.EAXIS, (Vec3{0.0, 0.0, 1.0}));
  finit("method", 3.2);  // out of range: ignored
  EXPECT_EQ(fcdata.METHOD, method_ribbon);
  finit("method", -0.1);
  EXPECT_EQ(fcdata.METHOD, method_ribbon);
  finit("method", 2.0);
  finit("sigmaz", 1e-3);  // a method is set: only the size
  EXPECT_EQ(fcdata.METHOD, method_round);
  EXPECT_DOUBLE_EQ(fcdata.SIGMAZ, 1e-3);
  finit("sigmaz", 0.0);  // no size: back to the line
  EXPECT_EQ(fcdata.METHOD, method_line);
  fcdata.EAXIS = {1.0, 0.0, 0.0};
  finit("sigmaz", 2e-3);  // a size after the line model: the vertical ribbon
  EXPECT_EQ(fcdata.METHOD, method_ribbon);
  EXPECT_EQ(fincom.METH, method_ribbon);
  EXPECT_DOUBLE_EQ(fcdata.SIGMAZ, 2e-3);
  EXPECT_EQ(fcdata.EAXIS, (Vec3{0.0, 0.0, 1.0}));
  finit("xnsigz", 7.0);  // accepted, no effect
  EXPECT_EQ(fcdata.METHOD, method_ribbon);
  finit("sigmar", -1.0);
  EXPECT_EQ(fcdata.METHOD, method_line);
  // The ellipsoid: "sigmar" first, then "sigmaz"; the derived sizes follow each.
  finit("sigmar", 3e-3);
  EXPECT_EQ(fcdata.METHOD, method_elliptic);
  finit("sigmaz", 4e-3);
  EXPECT_DOUBLE_EQ(fcdata.SIGMIN, 3e-3);
  EXPECT_DOUBLE_EQ(fcdata.SIGDIF, std::sqrt(16e-6 - 9e-6));
  EXPECT_TRUE(fcdata.LZWIDE);
  finit("sigmar", 5e-3);
  EXPECT_DOUBLE_EQ(fcdata.SIGMIN, 4e-3);
  EXPECT_DOUBLE_EQ(fcdata.SIGDIF, 3e-3);
  EXPECT_FALSE(fcdata.LZWIDE);
  // The shape settings never count as given settings.
  for (bool given : fincom.LSET) EXPECT_FALSE(given);
}

TEST_F(Settings, ShapeGetterReadsWhatTheSetterStored) {
  for (const char* name : {"sigmaz", "sigmar", "ex", "ey", "ez"}) fcoini(name, 0.125);
  fcoini("method", 2.6);
  double v = 0.0;
  fcoget("method", v);
  EXPECT_EQ(v, 3.0);
  for (const char* name : {"sigmaz", "sigmar", "ex", "ey", "ez"}) {
    fcoget(name, v);
    EXPECT_EQ(v, 0.125) << name;
  }
}

TEST_F(Settings, ZeroSpacingAndNoTruncationPassTheCheck) {
  give_all_checked();  // hc = 0 and xnsigt = 0
  finit("check", 0.0);
  for (bool given : fincom.LSET) EXPECT_TRUE(given);
}

// One dying process per case: "check" with every required setting given except the ones the
// case breaks; the report lists exactly those, with their values, and the run ends.
struct CheckCase {
  const char* name;
  void (*breaks)();
  const char* report;
};

void check_dies(void (*breaks)()) {
  with_stdout_on_stderr([&] {
    reset_fieldlib();
    if (breaks != nullptr) {
      give_all_checked();
      breaks();
    }
    finit("check", 0.0);
  });
}

TEST(SettingsDeathTest, CheckReportsEveryMissingOrBadSetting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CheckCase cases[] = {
      {"nothing given", nullptr,
       " error in finit: undefined setings\n"
       " undefined hc    =   0.0000000000000000\n"
       " undefined q0    =   0.0000000000000000\n"
       " undefined sigmat=   0.0000000000000000\n"
       " undefined xnsigt=   0.0000000000000000\n"
       " undefined Rintmi=   0.0000000000000000\n"
       " undefined Rintma=   0.0000000000000000\n"
       " undefined Slow  =   0.0000000000000000\n"
       " undefined Shigh =   0.0000000000000000\n"
       " undefined sstpma=   0.0000000000000000\n"
       " undefined relacc=   0.0000000000000000\n"},
      {"Rintmi equal to Rintma fails both", [] { finit("Rintma", 1e-6); },
       " error in finit: undefined setings\n"
       " undefined Rintmi=   9.9999999999999995E-007\n"
       " undefined Rintma=   9.9999999999999995E-007\n"},
      {"Slow equal to Shigh fails both", [] { finit("Shigh", -5.0); },
       " error in finit: undefined setings\n"
       " undefined Slow  =  -5.0000000000000000\n"
       " undefined Shigh =  -5.0000000000000000\n"},
      {"negative hc, zero q0 and sigmat, negative xnsigt",
       [] {
         finit("hc", -1.0);
         finit("q0", 0.0);
         finit("sigmat", 0.0);
         finit("xnsigt", -0.5);
       },
       " error in finit: undefined setings\n"
       " undefined hc    =  -1.0000000000000000\n"
       " undefined q0    =   0.0000000000000000\n"
       " undefined sigmat=   0.0000000000000000\n"
       " undefined xnsigt= -0.50000000000000000\n"},
      {"zero Rintmi, sstpma and relacc",
       [] {
         finit("Rintmi", 0.0);
         finit("sstpma", 0.0);
         finit("relacc", -1e-4);
       },
       " error in finit: undefined setings\n"
       " undefined Rintmi=   0.0000000000000000\n"
       " undefined Rintma=   1.0000000000000000\n"
       " undefined sstpma=   0.0000000000000000\n"
       " undefined relacc=  -1.0000000000000000E-004\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(check_dies(c.breaks), testing::ExitedWithCode(1), exact(c.report));
  }
}

TEST(SettingsDeathTest, UnknownNamesEndTheRunWithTheNameEchoed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(with_stdout_on_stderr([] { finit("SLOW", 1.0); }), testing::ExitedWithCode(1),
              exact(" error in fld_cont/finit: unknown action\n SLOW\n"));
  EXPECT_EXIT(with_stdout_on_stderr([] { fcoini("sigmax", 1.0); }), testing::ExitedWithCode(1),
              exact(" error in fld_conv/fcoini: unknown action\n sigmax\n"));
  double v = 0.0;
  EXPECT_EXIT(with_stdout_on_stderr([&] { fcoget("Method", v); }), testing::ExitedWithCode(1),
              exact(" error in fld_conv/fcoget: unknown action\n Method\n"));
}

}  // namespace
}  // namespace qv::fieldlib
