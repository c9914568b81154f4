// The integration mesh of one observer at its limits: an observer whose retarded window is
// empty, and the two capacity messages of the mesh (the points foreseen, and the points stored).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fieldlib/internal.hpp"
#include "support/dying.hpp"
#include "support/source_path.hpp"

namespace qv::fieldlib {
namespace {

using test::Orbit;
using test::SyntheticSource;
using test::with_stdout_on_stderr;

/// A source of Lorentz factor gamma 3.5 m along a path of the given sections (and straight
/// beyond), with the settings of a field call and the truncation xnsigt.
void source_on(const Orbit& orbit, double gamma, double xnsigt) {
  reset_fieldlib();
  test::give_field_settings(1e-12, xnsigt);
  const SyntheticSource src{orbit, std::sqrt(gamma * gamma - 1.0), 3.5};
  src.build(orbit.ends());
}

TEST(Wint, EmptyWindowGivesTheClosedFormPiecesAlone) {
  Orbit orbit(0.0, 0.0, 0.0);
  orbit.section(3.0, 0.0).section(2.0, 0.5);
  source_on(orbit, 10.0, 5.0);
  finit("1dpoleex", 1.0);
  finit("sigmaz", 2e-5);
  // A full mesh first, for an observer beside the bunch.
  fldvec w{};
  field(0.0, {1e-5, 1e-3, 0.0}, 10.0, {1.0, 0.0, 0.0}, w);
  ASSERT_GT(fsidat.ipnt, 10);
  // A microsecond later the bunch is 300 m on, beyond the end of the window's search: its
  // retarded window is empty, the mesh too, and what is left is the closed-form pieces of the
  // nearest point (nothing of the earlier observer's mesh).
  field(1e-6, {1e-5, 1e-3, 0.0}, 10.0, {1.0, 0.0, 0.0}, w);
  double s1 = 0.0;
  double s2 = 0.0;
  f12get(s1, s2);
  EXPECT_LE(s2, s1);
  EXPECT_EQ(fsidat.ipnt, 0);
  fldacc closed{};
  fzcorr(closed);
  fldacc line{};
  fzsp(line);
  for (std::size_t j = 0; j < NFLDV; ++j)
    EXPECT_EQ(w[j], (closed[j] + line[j]) * FOURPI_EPS0_INV) << "word " << j;
}

TEST(WintDeathTest, MeshCapacityMessagesEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Truncated at 5000 sigma, the retardation rule alone foresees 10000 points.
  EXPECT_EXIT(with_stdout_on_stderr([] {
                Orbit orbit(0.0, 0.0, 0.0);
                orbit.section(3.0, 0.0).section(2.0, 0.5);
                source_on(orbit, 10.0, 5000.0);
                fldvec w{};
                field(0.0, {0.0, 0.01, 0.0}, 1.0, {1.0, 0.0, 0.0}, w);
              }),
              testing::ExitedWithCode(1),
              "(^|\n) ipp\\.ge\\.maxpnt\n ipp,maxpnt= +1[0-9]{4} +10000\n$");
  // The estimate counts no magnet edges: a window over 900 of them, with a truncation that
  // leaves room for 10000 - 9600 points, stores more than the table holds.
  EXPECT_EXIT(with_stdout_on_stderr([] {
                Orbit orbit(0.0, 0.0, 0.0);
                for (int i = 0; i < 900; ++i) orbit.section(0.003, i % 2 == 1 ? 0.5 : 0.0);
                orbit.section(2.0, 0.0);
                source_on(orbit, 10.0, 4800.0);
                fldvec w{};
                field(0.0, {0.0, 0.01, 0.0}, 1.0, {1.0, 0.0, 0.0}, w);
              }),
              testing::ExitedWithCode(1),
              test::exact(" ipnt.gt.maxpnt\n ipnt,maxpnt=       10001       10000\n"));
}

}  // namespace
}  // namespace qv::fieldlib
