// The force settings, the forces layer and its side files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "forces/force_settings.hpp"
#include "run/fileio.hpp"
#include "support/deck.hpp"

namespace qv::forces {
namespace {

using V = std::vector<std::string>;

const std::string failed = " error in force";

class ForceSettings : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    forces = blank;
    ASSERT_EQ(inifrc(), 0);
  }
  /// Reads one forces block from a deck of that block alone; the status and the lines.
  int read_block(const std::string& block, V& log) {
    open_deck(block);
    capture();
    const int status = lyforc();
    log = lines();
    return status;
  }

  static inline forces_t blank{};  ///< an all-zero record
  static inline forces_t want{};   ///< the record a case expects
};

/// The scalar settings and flags compared member by member.
void expect_settings(const forces_t& got, const forces_t& w) {
  EXPECT_EQ(got.ITYPE, w.ITYPE);
  EXPECT_EQ(got.ISHAPE, w.ISHAPE);
  EXPECT_EQ(got.SIGLON, w.SIGLON);
  EXPECT_EQ(got.SIGRAD, w.SIGRAD);
  EXPECT_EQ(got.SIGVER, w.SIGVER);
  EXPECT_EQ(got.RELLON, w.RELLON);
  EXPECT_EQ(got.RELVER, w.RELVER);
  EXPECT_EQ(got.RINTMI, w.RINTMI);
  EXPECT_EQ(got.SBOX, w.SBOX);
  EXPECT_EQ(got.RBOX, w.RBOX);
  EXPECT_EQ(got.SHIELD, w.SHIELD);
  EXPECT_EQ(got.SHIMAX, w.SHIMAX);
  EXPECT_EQ(got.PAR, w.PAR);
  EXPECT_EQ(got.LRELL, w.LRELL);
  EXPECT_EQ(got.LRELR, w.LRELR);
  EXPECT_EQ(got.LRELV, w.LRELV);
  EXPECT_EQ(got.LTEST, w.LTEST);
  EXPECT_EQ(got.LFILEL, w.LFILEL);
  EXPECT_EQ(got.LFILER, w.LFILER);
  EXPECT_EQ(got.LFILEV, w.LFILEV);
  EXPECT_EQ(got.LOLDMS, w.LOLDMS);
  EXPECT_EQ(got.LWAKE, w.LWAKE);
}

TEST_F(ForceSettings, StartUpReset) {
  forces.PAR = {1, 2, 3, 4, 5};
  forces.ITYPE = 3;
  forces.NCALLS = {1, 1, 1, 1, 1};
  ASSERT_EQ(inifrc(), 0);
  EXPECT_EQ(forces.ITYPE, 0);
  EXPECT_EQ(forces.PAR, (std::array<double, 5>{}));
  EXPECT_EQ(forces.NCALLS, (std::array<int, 5>{}));
}

TEST_F(ForceSettings, KeywordsChecksAndDefaults) {
  // The record before each block holds marks in every member a block may leave alone, so that
  // a member a block sets shows, and one it keeps shows too. Each case runs with the flags a
  // block may keep all set and all cleared.
  const auto marked = [](forces_t& f, bool flag) {
    f.SIGLON = f.SIGRAD = f.SIGVER = 7;
    f.RELLON = f.RELVER = 0.7;
    f.RINTMI = 7e-9;
    f.SBOX = f.RBOX = f.SHIELD = f.SHIMAX = 7;
    f.ITYPE = 4;
    f.ISHAPE = 7;
    f.LRELL = f.LRELR = f.LRELV = f.LTEST = flag;
    f.LFILEL = f.LFILER = f.LFILEV = f.LWAKE = !flag;
    f.LOLDMS = !flag;
  };
  // What every block does first, whatever follows.
  const auto reset = [](forces_t& f) {
    f.SIGLON = f.SIGRAD = f.SIGVER = 0;
    f.SBOX = f.RBOX = 0.5;
    f.SHIELD = 0;
    f.SHIMAX = 0.3;
    f.LOLDMS = true;
    f.LFILEL = f.LFILER = f.LFILEV = f.LWAKE = false;
  };
  using F = forces_t&;
  // clang-format off
  struct Case {
    std::string block;
    int status;
    std::function<void(forces_t&)> change;  ///< from the marked record after the reset
    V log;
  } cases[] = {
      // type none reads no size, shape or mesh keyword, but test, par and wake_file
      {"{ type = none }", 0, [](F f) { f.ITYPE = 0; f.LTEST = false; }, {}},
      {"{ type = none sigma_long = -1 shape = cube rintmi = 0 test = yes par3 = 2 }", 0,
       [](F f) { f.ITYPE = 0; f.PAR[2] = 2; f.LTEST = true; }, {}},
      {"{ type = none test = Yes }", 0, [](F f) { f.ITYPE = 0; f.LTEST = false; }, {}},
      {"{ sigma_long = 1 }", 1, [](F) {}, {failed}},
      {"{ type = CSR_P_TO_P }", 1, [](F) {}, {failed}},
      // group 1
      {"{ type = projected sigma_long = 1e-3 }", 0,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.LTEST = false; }, {}},
      {"{ type = projected sigma_long = relative relative_long = 2 }", 0,
       [](F f) { f.ITYPE = 1; f.RELLON = 2; f.LRELL = true; f.LTEST = false; }, {}},
      {"{ type = projected sigma_long = relative relative_long = 2.5 }", 1,
       [](F f) { f.ITYPE = 1; f.RELLON = 2.5; f.LRELL = true; }, {failed}},
      {"{ type = projected sigma_long = relative relative_long = 0 }", 1,
       [](F f) { f.ITYPE = 1; f.RELLON = 0; f.LRELL = true; }, {failed}},
      {"{ type = projected sigma_long = relative relative_long = half }", 1,
       [](F f) { f.ITYPE = 1; f.LRELL = true; }, {failed}},
      {"{ type = projected sigma_long = relative }", 1,
       [](F f) { f.ITYPE = 1; f.LRELL = true; }, {failed}},
      {"{ type = projected }", 1, [](F f) { f.ITYPE = 1; }, {failed}},
      {"{ type = projected sigma_long = 0 }", 1,
       [](F f) { f.ITYPE = 1; f.LRELL = false; }, {failed}},
      {"{ type = projected sigma_long = long }", 1,
       [](F f) { f.ITYPE = 1; f.LRELL = false; }, {failed}},
      // a noted failure is reported at the end of the group: the shield values are stored
      {"{ type = projected sigma_long = 1e-3 shield = -1 shield_max = 0.2 }", 1,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.SHIELD = -1; f.SHIMAX = 0.2; },
       {failed}},
      {"{ type = projected sigma_long = 0 shield = 0.01 }", 1,
       [](F f) { f.ITYPE = 1; f.LRELL = false; f.SHIELD = 0.01; }, {failed}},
      // an unreadable shield or a shield_max <= 0 fail at once
      {"{ type = projected sigma_long = 1e-3 shield = wide shield_max = 0.2 }", 1,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; }, {failed}},
      {"{ type = projected sigma_long = 1e-3 shield_max = 0 }", 1,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.SHIMAX = 0; }, {failed}},
      // more image bunches than any chamber needs, up to an image count past the integers
      {"{ type = projected sigma_long = 1e-3 shield = 1e-7 shield_max = 1 }", 1,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.SHIELD = 1e-7; f.SHIMAX = 1; },
       {" too many shielding images: shield_max/shield > 1000", failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-3 shield = 3.33e-10 shield_max = 1 }", 1,
       [](F f) { f.ITYPE = 2; f.SIGLON = 1e-3; f.LRELL = false; f.SHIELD = 3.33e-10; f.SHIMAX = 1; },
       {" too many shielding images: shield_max/shield > 1000", failed}},
      {"{ type = projected sigma_long = 1e-3 shield = 0.001 shield_max = 1 }", 0,
       [](F f) {
         f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.SHIELD = 0.001; f.SHIMAX = 1;
         f.LTEST = false;
       },
       {}},
      {"{ type = projected sigma_long = 1e-3 shield = 0.01 shield_max = 1 par1 = 1 par2 = 5 }", 0,
       [](F f) {
         f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.SHIELD = 0.01; f.SHIMAX = 1;
         f.PAR[0] = 1; f.PAR[1] = 5; f.LTEST = false;
       },
       {}},
      // projected: shape and mesh keywords are not read
      {"{ type = projected sigma_long = 1e-3 shape = cube sbox = 0 rintmi = 0 }", 0,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.LTEST = false; }, {}},
      // group 2: spheres
      {"{ type = csr_p_to_p sigma_long = 1e-4 }", 0,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 2; f.RINTMI = 1e-9;
         f.LTEST = false;
       },
       {}},
      // an ellipsoid without transverse sizes is a sphere; sbox and rbox are then not read
      {"{ type = csr_g_to_m sigma_long = 1e-4 shape = ellipsoid sbox = 0 rbox = 2 }", 0,
       [](F f) {
         f.ITYPE = 5; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 2; f.RINTMI = 1e-9;
         f.LTEST = false;
       },
       {}},
      {"{ type = csr_p_to_m sigma_long = 1e-4 shape = cube rintmi = 1e-8 }", 1,
       [](F f) { f.ITYPE = 3; f.SIGLON = 1e-4; f.LRELL = false; }, {failed}},
      {"{ type = csr_g_to_p sigma_long = 1e-4 rintmi = 2e-9 use_old_mesh = no }", 0,
       [](F f) {
         f.ITYPE = 4; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 2; f.RINTMI = 2e-9;
         f.LOLDMS = false; f.LTEST = false;
       },
       {}},
      {"{ type = csr_g_to_p sigma_long = 1e-4 use_old_mesh = yes }", 0,
       [](F f) {
         f.ITYPE = 4; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 2; f.RINTMI = 1e-9;
         f.LTEST = false;
       },
       {}},
      // rintmi <= 0 or unreadable is noted: use_old_mesh is still read
      {"{ type = csr_g_to_p sigma_long = 1e-4 rintmi = 0 use_old_mesh = no }", 1,
       [](F f) {
         f.ITYPE = 4; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 2; f.RINTMI = 0;
         f.LOLDMS = false;
       },
       {failed}},
      {"{ type = csr_g_to_p sigma_long = 1e-4 rintmi = tiny }", 1,
       [](F f) { f.ITYPE = 4; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 2; }, {failed}},
      // group 2: ellipsoids
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_rad = 2e-4 }", 0,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.SIGRAD = 2e-4;
         f.LRELR = false; f.RELVER = 1; f.LRELV = true; f.RINTMI = 1e-9; f.LTEST = false;
       },
       {}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = relative"
       " relative_vert = 0.5 sbox = 2 rbox = 3 }",
       0,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELR = true;
         f.RELVER = 0.5; f.LRELV = true; f.SBOX = 2; f.RBOX = 3; f.RINTMI = 1e-9; f.LTEST = false;
       },
       {" warning: large sbox", " warning: large rbox"}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = 3e-4 }", 0,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.SIGVER = 3e-4;
         f.LRELV = false; f.LRELR = true; f.RINTMI = 1e-9; f.LTEST = false;
       },
       {}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_rad = 0 }", 1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELR = false;
       },
       {failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_rad = wide }", 1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELR = false;
       },
       {failed}},
      // noted in 5c and 5d: the reading goes on to rbox, then fails before rintmi
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = relative"
       " sbox = 0 rbox = 2 rintmi = 1 }",
       1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.SBOX = 0; f.RBOX = 2;
         f.LRELR = f.LRELV = true;
       },
       {" warning: large rbox", failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = relative"
       " relative_vert = 3 }",
       1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.RELVER = 3;
         f.LRELR = f.LRELV = true;
       },
       {failed}},
      // an unreadable relative_vert, sigma_vert, sbox or rbox fails at once
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = relative"
       " relative_vert = x sbox = 0.3 }",
       1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELR = f.LRELV = true;
       },
       {failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = x sbox = 0.3 }", 1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELV = false;
         f.LRELR = true;
       },
       {failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_vert = 0 sbox = 0.3 }", 1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELV = false;
         f.LRELR = true; f.SBOX = 0.3;
       },
       {failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_rad = 1 sbox = x }", 1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELR = false;
         f.SIGRAD = 1; f.RELVER = 1; f.LRELV = true;
       },
       {failed}},
      {"{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_rad = 1 rbox = 0 }", 1,
       [](F f) {
         f.ITYPE = 2; f.SIGLON = 1e-4; f.LRELL = false; f.ISHAPE = 3; f.LRELR = false;
         f.SIGRAD = 1; f.RELVER = 1; f.LRELV = true; f.RBOX = 0;
       },
       {failed}},
      // group 3
      {"{ type = projected sigma_long = file }", 1, [](F f) { f.ITYPE = 1; f.LFILEL = true; },
       {" file with subbunch properties is not specified", failed}},
      // a sigma_file while no size is "file" is never opened
      {"{ type = projected sigma_long = 1e-3 sigma_file = absent.dat }", 0,
       [](F f) { f.ITYPE = 1; f.SIGLON = 1e-3; f.LRELL = false; f.LTEST = false; }, {}},
      {"{ type = none par1 = 1 par2 = 2 par3 = 3 par4 = 0.25 par5 = -1D0 }", 0,
       [](F f) { f.ITYPE = 0; f.PAR = {1, 2, 3, 0.25, -1}; f.LTEST = false; }, {}},
      {"{ type = none par1 = 1 par2 = two par3 = 3 }", 1,
       [](F f) { f.ITYPE = 0; f.PAR[0] = 1; f.LTEST = false; }, {failed}},
      {"{ type = none colour = red }", 1, [](F) {},
       {" error in assign: unknown identifyer", failed}},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (const bool flag : {true, false}) {
      SCOPED_TRACE(c.block + (flag ? " (flags set)" : " (flags cleared)"));
      marked(forces, flag);
      want = forces;
      reset(want);
      c.change(want);
      V log;
      EXPECT_EQ(read_block(c.block, log), c.status);
      EXPECT_EQ(log, c.log);
      expect_settings(forces, want);
      next_case();
    }
  }
}

TEST_F(ForceSettings, ParValuesAndUnsetMembersPersistAcrossBlocks) {
  open_deck(
      "{ type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid sigma_rad = 2e-4 rintmi = 5e-9"
      "  par2 = 3 par5 = -1 sbox = 0.25 }"
      "{ type = projected sigma_long = relative relative_long = 1.5 par1 = 1 }");
  ASSERT_EQ(lyforc(), 0);
  ASSERT_EQ(lyforc(), 0);
  EXPECT_EQ(forces.PAR, (std::array<double, 5>{1, 3, 0, 0, -1}));
  EXPECT_EQ(forces.ITYPE, 1);
  // shape, sizes rules and rintmi of the first block stay; the boxes and sizes are reset
  EXPECT_EQ(forces.ISHAPE, 3);
  EXPECT_FALSE(forces.LRELR);
  EXPECT_EQ(forces.RINTMI, 5e-9);
  EXPECT_EQ(forces.SBOX, 0.5);
  EXPECT_EQ(forces.SIGRAD, 0.0);
  EXPECT_TRUE(forces.LRELL);
  EXPECT_EQ(forces.RELLON, 1.5);
}

// ---------------------------------------------------------------------------------------------
// sub-bunch property table

/// n rows with increasing ct and positive sizes.
std::string table_of(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += std::to_string(k) + " 1e-4 2e-4 3e-4\n";
  return s;
}

TEST_F(ForceSettings, SubBunchTable) {
  const std::string read = " read subbunch properties";
  const std::string length = "sigma_long = file";
  const std::string both = "sigma_long = 1e-4 shape = ellipsoid sigma_rad = file sigma_vert = 1";
  // clang-format off
  struct Case {
    const char* what;
    std::string sizes;  ///< size keywords of the csr_p_to_p block
    std::string file;   ///< contents of "sub.dat"
    bool missing;
    int status;  ///< -1: the failed open's status
    int nsubtab;  ///< NSUBTAB afterwards (9 when not set)
    std::vector<std::array<double, 4>> head;  ///< first rows
    V log;
  } cases[] = {
      {"two rows, comma separated, more than four values", length,
       "0 1e-4 2e-4 3e-4\n0.5,2e-4,3e-4,4e-4,99\n", false, 0, 2,
       {{0, 1e-4, 2e-4, 3e-4}, {0.5, 2e-4, 3e-4, 4e-4}}, {read}},
      {"equal ct, blank line", length, "1 1e-4 1 1\n\n1 2e-4 1 1\n", false, 0, 2,
       {{1, 1e-4, 1, 1}, {1, 2e-4, 1, 1}}, {read}},
      {"1999 rows", length, table_of(1999), false, 0, 1999, {{0, 1e-4, 2e-4, 3e-4}}, {read}},
      {"2000 rows", length, table_of(2000), false, 1, 9, {},
       {read, " too many points in file: increase matist", failed}},
      {"decreasing ct", length, "1 1e-4 1 1\n0.5 1e-4 1 1\n", false, 1, 9, {},
       {read, " first column with c*time is not increasing", failed}},
      {"zero length", length, "0 1e-4 1 1\n1 0 1 1\n", false, 1, 9, {},
       {read, " file with nonepositive subbunch length", failed}},
      // only the columns taken from the file are tested
      {"zero in a column not used", length, "0 1e-4 0 -1\n", false, 0, 1, {{0, 1e-4, 0, -1}},
       {read}},
      {"zero horizontal size", both, "0 0 -1 0\n", false, 1, 9, {},
       {read, " file with nonepositive subbunch length", failed}},
      {"empty", length, "", false, 1, 0, {}, {read, failed}},
      {"three values", length, "0 1e-4 2e-4\n", false, 1, 9, {},
       {read, " error in subbunch properties: unreadable row", failed}},
      {"word in a row", length, "0 1e-4 x 3e-4\n", false, 1, 9, {},
       {read, " error in subbunch properties: unreadable row", failed}},
      {"missing file", length, "", true, -1, 9, {},
       {" error in subbunch properties: cannot open file", " sub.dat", failed}},
      {"row past the bound", length, "0 1e-4 2e-4 3e-4" + repeat(" 9", 600000), false, 1, 9, {},
       {read, " error in subbunch properties: line too long", failed}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forces.NSUBTAB = 9;
    if (!c.missing) write("sub.dat", c.file);
    V log;
    const int status =
        read_block("{ type = csr_p_to_p " + c.sizes + " sigma_file = sub.dat }", log);
    if (c.status < 0)
      EXPECT_NE(status, 0);
    else
      EXPECT_EQ(status, c.status);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(forces.NSUBTAB, c.nsubtab);
    for (std::size_t k = 0; k < c.head.size(); ++k) EXPECT_EQ(forces.SUBTAB[k], c.head[k]) << k;
    EXPECT_TRUE(pool_free());
    next_case();
  }
}

// Sub-bunch sizes beyond what a bunch can be, or so unequal that the transverse models cannot
// resolve them, are refused by the layer with a line naming the bound: a metre for every size,
// a factor 1e3 between the transverse sizes, 1e4 between a transverse size and the length; and
// for the retarded fields (not the projected type) sizes below 1e-9 m, where their profile is
// lost in the rounding of the path. Given numbers and every table row are checked; sizes
// relative to the bunch are left to the evaluation.
TEST_F(ForceSettings, SubBunchSizesBeyondTheirBoundsAreRefused) {
  const std::string length = " sub-bunch length above 1 m";
  const std::string size = " sub-bunch size above 1 m";
  const std::string flat = " sub-bunch sizes sigma_rad and sigma_vert apart by more than 1e3";
  const std::string aspect = " sub-bunch size and length apart by more than 1e4";
  const std::string short_length = " sub-bunch length below 1e-9 m";
  const std::string small = " sub-bunch size below 1e-9 m";
  const std::string ell = "type = csr_p_to_p sigma_long = 1e-4 shape = ellipsoid ";
  // clang-format off
  const struct {
    std::string block;
    std::string table;  ///< contents of "sub.dat" (sigma_file)
    V log;              ///< empty: accepted
  } cases[] = {
      {ell + "sigma_rad = 20e-6 sigma_vert = 1e-22", "", {flat, failed}},
      {ell + "sigma_rad = 1e-22 sigma_vert = 20e-6", "", {flat, failed}},
      {ell + "sigma_rad = 1e300 sigma_vert = 20e-6", "", {size, failed}},
      {ell + "sigma_rad = 20e-6 sigma_vert = 1e300", "", {size, failed}},
      {ell + "sigma_rad = 1e-3 sigma_vert = 2e-6", "", {}},
      {ell + "sigma_rad = 1e-3 sigma_vert = 5e-7", "", {flat, failed}},
      // sigma_rad follows the length
      {ell + "sigma_vert = 2e-7", "", {}},
      {ell + "sigma_vert = 5e-8", "", {flat, failed}},
      {"type = csr_p_to_p sigma_long = 1e-5 shape = ellipsoid sigma_rad = 0.5 sigma_vert = 0.5",
       "", {aspect, failed}},
      {"type = csr_g_to_m sigma_long = 1e-9 shape = ellipsoid sigma_rad = 2e-5", "", {aspect, failed}},
      {"type = csr_g_to_m sigma_long = 1e-9 shape = ellipsoid sigma_rad = 5e-6", "", {}},
      // a size relative to the bunch is not known yet
      {ell + "sigma_rad = 20e-6 sigma_vert = relative relative_vert = 1", "", {}},
      {"type = csr_p_to_m sigma_long = relative relative_long = 1 shape = ellipsoid"
       " sigma_rad = 1e-3 sigma_vert = 1e-9", "", {flat, failed}},
      {"type = csr_p_to_m sigma_long = relative relative_long = 1 shape = ellipsoid"
       " sigma_rad = 2", "", {size, failed}},
      // the length, for every type but none
      {"type = projected sigma_long = 1", "", {}},
      {"type = projected sigma_long = 1.000001", "", {length, failed}},
      {"type = csr_g_to_p sigma_long = 1e8", "", {length, failed}},
      {"type = csr_p_to_p sigma_long = 1e100", "", {length, failed}},
      {"type = csr_p_to_p sigma_long = 1e400", "", {failed}},  // not a number it can hold
      {"type = none sigma_long = 1e8", "", {}},
      // a sphere has one size; the projected type reads no transverse size
      {"type = csr_p_to_p sigma_long = 1e-9", "", {}},
      // the smallest size, for the retarded fields only
      {"type = csr_p_to_p sigma_long = 1e-12", "", {short_length, failed}},
      {"type = csr_g_to_m sigma_long = 9.99e-10", "", {short_length, failed}},
      {"type = projected sigma_long = 1e-12", "", {}},
      {"type = csr_p_to_m sigma_long = 1e-7 shape = ellipsoid sigma_rad = 1e-7 sigma_vert = 1e-9",
       "", {}},
      {"type = csr_p_to_m sigma_long = 1e-7 shape = ellipsoid sigma_rad = 1e-7 sigma_vert = 5e-10",
       "", {small, failed}},
      {"type = csr_p_to_m sigma_long = relative relative_long = 1 shape = ellipsoid"
       " sigma_rad = 5e-10 sigma_vert = 1e-7", "", {small, failed}},
      {"type = projected sigma_long = 1e-4 shape = ellipsoid sigma_rad = 1e300", "", {}},
      // every row of the table
      {"type = csr_g_to_p sigma_long = file sigma_file = sub.dat",
       "0 1e-4 1 1\n1 0.9 1 1\n", {}},
      {"type = csr_g_to_p sigma_long = file sigma_file = sub.dat",
       "0 1e-4 1 1\n1 1.5 1 1\n2 1e-4 1 1\n", {length, failed}},
      {ell + "sigma_rad = file sigma_vert = file sigma_file = sub.dat",
       "0 0 1e-4 1e-4\n1 0 1e-4 1e-8\n", {flat, failed}},
      {ell + "sigma_rad = file sigma_vert = 1e-4 sigma_file = sub.dat",
       "0 0 1e-4 0\n1 0 1 0\n", {flat, failed}},
      {ell + "sigma_rad = file sigma_vert = 1e-4 sigma_file = sub.dat",
       "0 0 1e-4 0\n1 0 1e-2 0\n", {}},
      {"type = csr_p_to_p sigma_long = file shape = ellipsoid sigma_rad = 1e-4 sigma_file = sub.dat",
       "0 1e-4 0 0\n1 1e-9 0 0\n", {aspect, failed}},
      {"type = csr_g_to_p sigma_long = file sigma_file = sub.dat",
       "0 1e-4 1 1\n1 1e-12 1 1\n2 1e-4 1 1\n", {short_length, failed}},
      {"type = projected sigma_long = file sigma_file = sub.dat", "0 1e-4 1 1\n1 1e-12 1 1\n", {}},
      {"type = csr_p_to_p sigma_long = 1e-7 shape = ellipsoid sigma_rad = file sigma_vert = 1e-7"
       " sigma_file = sub.dat", "0 0 1e-7 0\n1 0 5e-10 0\n", {small, failed}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    if (!c.table.empty()) write("sub.dat", c.table);
    V log;
    EXPECT_EQ(read_block("{ " + c.block + " }", log), c.log.empty() ? 0 : 1);
    V lines_wanted = c.log;
    if (!c.table.empty()) lines_wanted.insert(lines_wanted.begin(), " read subbunch properties");
    EXPECT_EQ(log, lines_wanted);
    next_case();
  }
}

// ---------------------------------------------------------------------------------------------
// wake table

/// A wake file: header lines, the four items, then samples 0, 1, 2, ...
std::string wake_of(const std::string& header, const std::string& items, long long samples) {
  std::string s = header + items;
  for (long long k = 0; k < samples; ++k) s += std::to_string(k) + "\n";
  return s;
}

TEST_F(ForceSettings, WakeTable) {
  const std::string read = " read wakefile: wake.dat";
  // SIGWAK 0.25 and STPWAK 0.125 are exact binary fractions: -6 and 6 steps lie exactly at
  // -3 and +3 SIGWAK, the bounds that are still accepted.
  const std::string items = "0.25\n0.125\n-6\n6\n";
  const std::string hdr = "! computed for a test\nsigma and step ! follow\n";
  // clang-format off
  struct Case {
    const char* what;
    std::string file;
    int status;
    int n1, n2;  ///< N1WAK, N2WAK afterwards (0 when not read)
    V log;
  } cases[] = {
      {"header and 13 samples", wake_of(hdr, items, 13), 0, -6, 6,
       {read, " ! computed for a test", " sigma and step ! follow"}},
      {"blank lines between items", wake_of("", "0.25\n\n0.125 x\n-6\n\n6\n", 13), 0, -6, 6,
       {read}},
      // a "!" after column 72 belongs to no header line
      {"late !", wake_of("", "0.25" + std::string(68, ' ') + "!\n0.125\n-6\n6\n", 13), 0, -6, 6,
       {read}},
      {"50000 samples", wake_of("", "0.25\n0.125\n-6\n49993\n", 50000), 0, -6, 49993, {read}},
      {"50001 samples", wake_of("", "0.25\n0.125\n-6\n49994\n", 0), 1, -6, 49994,
       {read, " error in wake file: ??? n2wak-n1wak+1.>.narcsr", failed}},
      {"too few samples", wake_of(hdr, items, 12), 1, -6, 6,
       {read, " ! computed for a test", " sigma and step ! follow",
        " error in wake file: ??? data array", failed}},
      {"unreadable sample", wake_of("", items, 5) + "x\n", 1, -6, 6,
       {read, " error in wake file: ??? data array", failed}},
      {"sigwak zero", wake_of(hdr, "0\n0.125\n-6\n6\n", 13), 1, 0, 0,
       {read, " ! computed for a test", " sigma and step ! follow",
        " error in wake file: ??? sigwak.le.0", failed}},
      {"sigwak unreadable", "sigma\n", 1, 0, 0,
       {read, " error in wake file: ??? sigwak.le.0", failed}},
      {"blank sigwak line", "\n0.25\n", 1, 0, 0,
       {read, " error in wake file: ??? sigwak.le.0", failed}},
      {"header only", "! a\n", 1, 0, 0,
       {read, " ! a", " error in wake file: ??? sigwak.le.0", failed}},
      {"empty file", "", 1, 0, 0, {read, " error in wake file: ??? sigwak.le.0", failed}},
      {"stpwak negative", "0.25\n-0.125\n", 1, 0, 0,
       {read, " error in wake file: ??? stpwak.le.0", failed}},
      {"no stpwak", "0.25\n", 1, 0, 0, {read, " error in wake file: ??? stpwak.le.0", failed}},
      {"n1wak too high", "0.25\n0.125\n-5\n6\n", 1, -5, 0,
       {read, " error in wake file: ??? n1wak*stpwak > -3*sigwak", failed}},
      {"n1wak not an integer", "0.25\n0.125\n-6.0\n6\n", 1, 0, 0,
       {read, " error in wake file: ??? n1wak*stpwak > -3*sigwak", failed}},
      {"n2wak too low", "0.25\n0.125\n-6\n5\n", 1, -6, 5,
       {read, " error in wake file: ??? n2wak*stpwak < 3*sigwak", failed}},
      {"no n2wak", "0.25\n0.125\n-6\n", 1, -6, 0,
       {read, " error in wake file: ??? n2wak*stpwak < 3*sigwak", failed}},
      {"header line past the bound", "! a" + repeat(" !", 600000), 1, 0, 0,
       {read, " error in wake file: ??? line too long", failed}},
      {"sample line past the bound", wake_of("", items, 5) + "5" + repeat(" 0", 600000), 1, -6, 6,
       {read, " error in wake file: ??? line too long", failed}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("wake.dat", c.file);
    V log;
    EXPECT_EQ(read_block("{ type = none wake_file = wake.dat }", log), c.status);
    EXPECT_EQ(log, c.log);
    EXPECT_TRUE(forces.LWAKE);
    EXPECT_EQ(forces.N1WAK, c.n1);
    EXPECT_EQ(forces.N2WAK, c.n2);
    if (c.status == 0) {
      EXPECT_EQ(forces.SIGWAK, 0.25);
      EXPECT_EQ(forces.STPWAK, 0.125);
      const auto count = static_cast<std::size_t>(c.n2 - c.n1 + 1);
      EXPECT_EQ(forces.WAKE[0], 0.0);
      EXPECT_EQ(forces.WAKE[count - 1], static_cast<double>(count - 1));
    }
    EXPECT_TRUE(pool_free());
    next_case();
  }
}

TEST_F(ForceSettings, WakeFileNameIsCutInItsLogLine) {
  const std::string name(70, 'w');
  write("in/" + name, wake_of("", "0.25\n0.125\n-6\n6\n", 13));
  open_deck("{ type = none wake_file = " + name + " }");
  run::iopcom.INPATH = "in";  // side files are read under the input prefix
  capture();
  ASSERT_EQ(lyforc(), 0);
  EXPECT_EQ(lines(), V{" " + ("read wakefile: " + name).substr(0, 72)});
}

TEST_F(ForceSettings, MissingWakeFileFailsItsOpen) {
  V log;
  EXPECT_NE(read_block("{ type = none wake_file = absent.dat }", log), 0);
  EXPECT_EQ(log, (V{" error in wake file: cannot open file", " absent.dat", failed}));
  EXPECT_TRUE(pool_free());
}

}  // namespace
}  // namespace qv::forces
