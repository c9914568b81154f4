// Thin elements: the thin quadrupole's maps, the discrete element's parameter blocks and the
// failure trails of both blocks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/lattice_layer.hpp"
#include "beamline/thin_element.hpp"
#include "run/parser.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
using Map = std::array<double, nthinq>;

/// Entry (i, j), 1-based, of a 4x4 matrix stored column by column from `at`.
double entry(const double* at, int i, int j) { return at[(i - 1) + 4 * (j - 1)]; }

TEST(ThinQuadrupole, MapsOfTheHalfStrengthExample) {
  // effective_length 0.1 and quadrupole_k 5: kL = 0.5.
  Map m{};
  thin_quadrupole_maps(0.1 * 5, m);
  const Map want{1, -0.5, 0, 0, 0,   1, 0, 0, 0, 0, 1, 0.5, 0, 0, 0,    1,
                 1, 0,    0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0,   0, 0, -0.5, 1};
  EXPECT_EQ(m, want);
}

TEST(ThinQuadrupole, FocusesHorizontallyAndNIsTheTransposedInverse) {
  const double kl = 1.3;
  Map m{};
  thin_quadrupole_maps(kl, m);
  // M on (X, X', Z, Z'): X' loses kl X, Z' gains kl Z, offsets unchanged.
  const double v[4] = {0.2, 0.01, -0.3, 0.02};
  double out[4] = {};
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) out[i - 1] += entry(m.data(), i, j) * v[j - 1];
  EXPECT_DOUBLE_EQ(out[0], 0.2);
  EXPECT_DOUBLE_EQ(out[1], 0.01 - kl * 0.2);
  EXPECT_DOUBLE_EQ(out[2], -0.3);
  EXPECT_DOUBLE_EQ(out[3], 0.02 + kl * -0.3);
  // M N^T = I.
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 4; ++j) {
      double sum = 0;
      for (int l = 1; l <= 4; ++l) sum += entry(m.data(), i, l) * entry(m.data() + nmap, j, l);
      EXPECT_EQ(sum, i == j ? 1.0 : 0.0) << i << "," << j;
    }
  }
}

class Thin : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
  }
  int layer(const std::string& deck) {
    open_deck(deck);
    capture();
    const int status = lylatt();
    log = lines();
    return status;
  }
  V log;
};

TEST_F(Thin, AThinQuadrupoleAsTheFirstBoundary) {
  ASSERT_EQ(layer("{ thin_quadrupole { position { delta_s = 2 marker = TQ }\n"
                  "    properties { effective_length = 0.1 quadrupole_k = 5 } } }"),
            0);
  ASSERT_EQ(latcom.NFB, 1);
  EXPECT_EQ(latcom.IFB[0], (std::array<int, 4>{0, 1, 0, 32}));
  EXPECT_EQ(latcom.NRLA, 32);
  EXPECT_FALSE(latcom.LDUTY[0]);
  EXPECT_EQ(latcom.FB[0][fb_x], 2.0);
  EXPECT_EQ(latcom.FB[0][fb_r], 0.0);
  EXPECT_EQ(latcom.RLA[1], -0.5);   // M(2,1) at RLA(2)
  EXPECT_EQ(latcom.RLA[11], 0.5);   // M(4,3) at RLA(12)
  EXPECT_EQ(latcom.RLA[20], 0.5);   // N(1,2) at RLA(21)
  EXPECT_EQ(latcom.RLA[30], -0.5);  // N(3,4) at RLA(31)
  const std::string file = read("latout.dat");
  EXPECT_NE(file.find("\n   private reals\n           1   1.0000000000000000"), std::string::npos);
  EXPECT_NE(file.find("\n          32   1.0000000000000000     \n ---"), std::string::npos);
}

TEST_F(Thin, AThinQuadrupoleAfterAMultipole) {
  ASSERT_EQ(layer("{ quadrupole { position { delta_s = 1 } properties { strength = 1 }\n"
                  "               position { delta_s = 1 } }\n"
                  "  thin_quadrupole { position { delta_s = 1 duty = yes }\n"
                  "    properties { effective_length = 2 quadrupole_k = -0.25 } } }"),
            0);
  EXPECT_EQ(latcom.IFB[2], (std::array<int, 4>{0, 1, 1, 36}));
  EXPECT_TRUE(latcom.LDUTY[2]);
  const auto block = rla_block(3);
  ASSERT_EQ(block.size(), 32u);
  Map want{};
  thin_quadrupole_maps(-0.5, want);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), want.begin()));
}

TEST_F(Thin, DiscreteElementParameterBlocks) {
  using run::iundef;
  using run::rundef;
  struct Case {
    const char* body;
    std::array<int, 4> ifb;
    std::vector<int> ila;
    std::vector<double> rla;
  } cases[] = {
      {"properties { type = 1 integer = 0 real = 16 }\n"
       "real_array { 1 0 0 0  0.5 1 0 0  0 0 1 0  0 0 -0.5 1 }",
       {0, 1, 0, 16},
       {},
       {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.5, 1}},
      {"properties { type = 4 integer = 3 real = 0 } integer_array { 7 -8 }",
       {0, 4, 3, 0},
       {7, -8, iundef},
       {}},
      {"properties { type = 4 integer = 2 real = 3 }",
       {0, 4, 2, 3},
       {iundef, iundef},
       {rundef, rundef, rundef}},
      {"properties { type = 0 integer = 1 real = 3 } real_array { 1.5D0 } integer_array { 9 }",
       {0, 0, 1, 3},
       {9},
       {1.5, rundef, rundef}},
      {"properties { type = 2 integer = 0 real = 0 } integer_array { } real_array { }",
       {0, 2, 0, 0},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // An earlier lattice leaves other values in the lists; a new block never shows them.
    ASSERT_EQ(layer("{ discrete_free { position { delta_s = 1 } properties { type = 3 integer = 4"
                    " real = 4 } integer_array { 1 2 3 4 } real_array { 1 2 3 4 } } }"),
              0);
    ASSERT_EQ(layer(std::string("{ discrete_free { position { delta_s = 1 }\n") + c.body + " } }"),
              0);
    EXPECT_EQ(latcom.IFB[0], c.ifb);
    EXPECT_FALSE(latcom.LDUTY[0]);
    const auto ila = ila_block(1);
    const auto rla = rla_block(1);
    EXPECT_EQ(std::vector<int>(ila.begin(), ila.end()), c.ila);
    EXPECT_EQ(std::vector<double>(rla.begin(), rla.end()), c.rla);
    next_case();
  }
}

TEST_F(Thin, FailureTrails) {
  const V tq{" error in thin_quadrupole", " error in lattice"};
  const V tqp{" error in thin_quadrupole_properties", " error in thin_quadrupole",
              " error in lattice"};
  const V df{" error in dicrete_free", " error in lattice"};
  const V dfp{" error in dicrete_free_properties", " error in dicrete_free", " error in lattice"};
  const std::string t = "{ thin_quadrupole { position { delta_s = 1 } ";
  const std::string d = "{ discrete_free { position { delta_s = 1 } ";
  auto props = [&](const std::string& p) { return d + "properties { " + p + " } "; };
  auto fill = [](int nint, int nreal) {
    return "{ discrete_free { position { delta_s = 1 } properties { type = 2 integer = " +
           std::to_string(nint) + " real = " + std::to_string(nreal) + " } } ";
  };
  struct Case {
    std::string deck;
    V log;
  } cases[] = {
      {t + "properties { effective_length = 1 } } }", tqp},
      {t + "properties { quadrupole_k = 1 } } }", tqp},
      {t + "properties { effective_length = a quadrupole_k = 1 } } }", tqp},
      {t + "properties { effective_length = 1 quadrupole_k = 1 type = 1 } } }",
       {" error in assign: unknown identifyer", " error in thin_quadrupole_properties",
        " error in thin_quadrupole", " error in lattice"}},
      {t + "} }", tq},
      {"{ thin_quadrupole { properties { effective_length = 1 quadrupole_k = 1 } } }", tq},
      {t + "position { delta_s = 1 } } }", tq},
      {t + "properties { effective_length = 1 quadrupole_k = 1 } real_array { } } }", tq},
      {"{ thin_quadrupole { position { psi = 3 } } }",
       {" error in position: first field boundary", " error in thin_quadrupole",
        " error in lattice"}},
      {"{ thin_quadrupole position }",
       {" io error in getspc, expected:", " {", " error in thin_quadrupole", " error in lattice"}},
      {fill(0, rlalen - 31) + t.substr(1) +
           "properties { effective_length = 1 quadrupole_k = 1 } } }",
       {" increase rlalen (latcom)", " error in thin_quadrupole", " error in lattice"}},
      {props("integer = 0 real = 0") + "} }", dfp},
      {props("type = 1 real = 16") + "} }", dfp},
      {props("type = 1 integer = 0") + "} }", dfp},
      {props("type = 1 integer = 1.0 real = 0") + "} }", dfp},
      {props("type = 2 integer = -1 real = 0") + "} }", df},
      {props("type = 2 integer = 0 real = -1") + "} }", df},
      {props("type = 2 integer = 10001 real = 0") + "} }",
       {" increase ilalen (latcom)", " error in dicrete_free", " error in lattice"}},
      {props("type = 2 integer = 0 real = 10001") + "} }",
       {" increase rlalen (latcom)", " error in dicrete_free", " error in lattice"}},
      {fill(5000, 0) + d.substr(1) + "properties { type = 2 integer = 5001 real = 0 } } }",
       {" increase ilalen (latcom)", " error in dicrete_free", " error in lattice"}},
      {props("type = 2 integer = 2 real = 0") + "integer_array { 1 2 3 } } }",
       {" io error in getspc, expected:", " }", " error in dicrete_free", " error in lattice"}},
      {props("type = 2 integer = 0 real = 1") + "real_array { 1 2 } } }",
       {" io error in getspc, expected:", " }", " error in dicrete_free", " error in lattice"}},
      {props("type = 2 integer = 2 real = 0") + "integer_array { 1 x } } }", df},
      {props("type = 2 integer = 2 real = 0") + "integer_array { 1.5 } } }", df},
      {props("type = 2 integer = 1 real = 0") + "integer_array { 1 } integer_array { 2 } } }", df},
      {props("type = 2 integer = 0 real = 1") + "real_array { 1 } real_array { 2 } } }", df},
      {d + "integer_array { 1 } properties { type = 2 integer = 1 real = 0 } } }", df},
      {d + "} }", df},
      {"{ discrete_free { real_array { 1 } } }", df},
      {props("type = 2 integer = 0 real = 0") + "properties { } } }", df},
      // A 4x4 map needs 16 given reals.
      {props("type = 1 integer = 0 real = 15") + "real_array { 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 } } }",
       df},
      {props("type = 1 integer = 0 real = 16") + "real_array { 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 } } }",
       df},
      {props("type = 1 integer = 0 real = 20") + "} }", df},
      // Maps far beyond any lens would overflow the tracking: L k = 1e310 overflows, and a map
      // entry beyond 1e4 is refused like an unset one.
      {t + "properties { effective_length = 1e10 quadrupole_k = 1e300 } } }",
       {" quadrupole strength out of range", " error in thin_quadrupole_properties",
        " error in thin_quadrupole", " error in lattice"}},
      {t + "properties { effective_length = 1 quadrupole_k = -10001 } } }",
       {" quadrupole strength out of range", " error in thin_quadrupole_properties",
        " error in thin_quadrupole", " error in lattice"}},
      {props("type = 1 integer = 0 real = 16") +
           "real_array { 1 0 0 0 1e300 1 0 0 0 0 1 0 0 0 0 1 } } }",
       df},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_EQ(layer(c.deck), 1);
    EXPECT_EQ(log, c.log);
    next_case();
  }
}

TEST_F(Thin, FullListsLeaveTheCountsAsTheyWere) {
  const std::string tq =
      "thin_quadrupole { position { delta_s = 1 } properties { effective_length = 1"
      " quadrupole_k = 1 } } }";
  auto fill = [](int nint, int nreal) {
    return "{ discrete_free { position { delta_s = 1 } properties { type = 2 integer = " +
           std::to_string(nint) + " real = " + std::to_string(nreal) + " } } ";
  };
  EXPECT_EQ(layer(fill(3, rlalen - 31) + tq), 1);
  EXPECT_EQ(latcom.NRLA, rlalen - 31);
  EXPECT_EQ(latcom.NILA, 3);
  EXPECT_EQ(latcom.NFB, 2);
  EXPECT_EQ(latcom.IFB[1], (std::array<int, 4>{0, 1, 3, rlalen - 31}));
  ASSERT_EQ(layer(fill(3, rlalen - 32) + tq), 0);  // exactly full
  EXPECT_EQ(latcom.NRLA, rlalen);
  EXPECT_EQ(latcom.RLA[rlalen - 1], 1.0);  // N(4,4)
  // The integer list has room but the reals do not: neither count moves.
  EXPECT_EQ(layer(fill(10, rlalen - 5) +
                  "discrete_free { position { delta_s = 1 } properties { type = 2 integer = 5"
                  " real = 6 } } }"),
            1);
  EXPECT_EQ(latcom.NILA, 10);
  EXPECT_EQ(latcom.NRLA, rlalen - 5);
}

}  // namespace
}  // namespace qv::beamline
