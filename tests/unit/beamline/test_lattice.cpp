// The lattice layer: magnet blocks and their properties, section lengths, the summary file, the
// failure trails and the capacities of the store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/lattice_layer.hpp"
#include "run/fileio.hpp"
#include "run/text.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
constexpr double pi = std::numbers::pi;
// Boundary positions are sums of a few rounded sines and cosines of size <= 20 m: some ulps.
constexpr double tol = 1e-13;

class Lattice : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
  }
  /// Runs one lattice layer on the deck text (which starts after the word "lattice"), with the
  /// output prefix of an io_path layer.
  int layer(const std::string& deck, const std::string& output = "undefined") {
    open_deck(deck);
    run::iopcom.OUTPATH = output;
    capture();
    const int status = lylatt();
    log = lines();
    return status;
  }
  /// The lines of "latout.dat" without their trailing blanks.
  [[nodiscard]] V summary() const {
    std::istringstream in(read("latout.dat"));
    V out;
    for (std::string l; std::getline(in, l);) out.emplace_back(run::trimr(l));
    return out;
  }
  V log;
};

const std::string rule = " " + std::string(48, '-');

/// The design orbit walked by hand: straight runs and arcs turned about their centres.
struct Orbit {
  double x = 0, y = 0, w = 0, s = 0;
  void straight(double l) {
    x += l * std::cos(w);
    y += l * std::sin(w);
    s += l;
  }
  /// An arc of radius r (positive: clockwise) and length l: the centre lies r to the right.
  void arc(double r, double l) {
    const double cx = x + r * std::sin(w);
    const double cy = y - r * std::cos(w);
    const double a = std::atan2(y - cy, x - cx) - l / r;
    x = cx + std::fabs(r) * std::cos(a);
    y = cy + std::fabs(r) * std::sin(a);
    w -= l / r;
    s += l;
  }
};

void expect_at(int k, const Orbit& o, double r) {
  SCOPED_TRACE("boundary " + std::to_string(k));
  const auto& fb = latcom.FB[boundary(k)];
  EXPECT_NEAR(fb[fb_x], o.x, tol);
  EXPECT_NEAR(fb[fb_y], o.y, tol);
  EXPECT_NEAR(fb[fb_tx], std::cos(o.w), tol);
  EXPECT_NEAR(fb[fb_ty], std::sin(o.w), tol);
  EXPECT_NEAR(fb[fb_s], o.s, tol);
  EXPECT_EQ(fb[fb_r], r);
}

TEST_F(Lattice, AnEmptyLayer) {
  ASSERT_EQ(layer("{ }"), 0);
  EXPECT_EQ(latcom.NFB, 0);
  EXPECT_EQ(log, V{" end of lattice definition"});
  EXPECT_EQ(summary(), V{rule});
}

TEST_F(Lattice, ADipoleAsTheFirstElement) {
  ASSERT_EQ(layer("{ dipole { position { delta_s = 1 } properties { r = 2 }\n"
                  "           position { delta_s = 0.5 } } }"),
            0);
  ASSERT_EQ(latcom.NFB, 2);
  Orbit o;
  o.straight(1);
  expect_at(1, o, 0.0);
  o.arc(2, 0.5);
  expect_at(2, o, 2.0);
  // The chord 2R sin(theta/2) for the turn theta = 0.5/2.
  EXPECT_NEAR(std::hypot(latcom.FB[1][fb_x] - 1, latcom.FB[1][fb_y]), 4 * std::sin(0.125), tol);
  for (int k : {1, 2}) {
    EXPECT_EQ(latcom.IFB[boundary(k)], (std::array<int, 4>{1, 0, 0, 0}));
    EXPECT_TRUE(latcom.LDUTY[boundary(k)]);  // magnet boundaries default to duty
    EXPECT_EQ(latmks.MARKER[boundary(k)], "undefined");
  }
  EXPECT_EQ(log, (V{" section           1  length=  0.50000000000000000     ",
                    " end of lattice definition"}));
}

TEST_F(Lattice, AFourDipoleChicaneReturnsToTheAxis) {
  // Equal bends of 10 m radius and 0.1 rad alternating in sense, drifts 2, 1, 2 between them.
  ASSERT_EQ(layer("{\n"
                  " dipole { position { rho = 1 psi = 0 } properties { r = 10 }\n"
                  "          position { delta_s = 1 } }\n"
                  " dipole { position { delta_s = 2 } properties { r = -10 }\n"
                  "          position { delta_s = 1 } }\n"
                  " dipole { position { delta_s = 1 } properties { r = -10 }\n"
                  "          position { delta_s = 1 } }\n"
                  " dipole { position { delta_s = 2 } properties { r = 10 }\n"
                  "          position { delta_s = 1 } }\n"
                  "}"),
            0);
  ASSERT_EQ(latcom.NFB, 8);
  Orbit o;
  int k = 0;
  const double r[] = {10, -10, -10, 10};
  const double drift[] = {1, 2, 1, 2};
  for (int b = 0; b < 4; ++b) {
    o.straight(drift[b]);
    expect_at(++k, o, 0.0);
    o.arc(r[b], 1.0);
    expect_at(++k, o, r[b]);
  }
  // Parallel to x again, on the axis, the bends' chords 2R sin(0.05) at headings -+0.05.
  EXPECT_NEAR(latcom.FB[7][fb_y], 0.0, tol);
  EXPECT_NEAR(latcom.FB[7][fb_ty], 0.0, tol);
  EXPECT_NEAR(latcom.FB[7][fb_x],
              1 + 4 * 20 * std::sin(0.05) * std::cos(0.05) + 2 * 2 * std::cos(0.1) + 1, tol);
  EXPECT_NEAR(latcom.FB[2][fb_y], -20 * std::sin(0.05) * std::sin(0.05) - 2 * std::sin(0.1), tol);
  ASSERT_EQ(log.size(), 8u);
  for (int i = 0; i < 7; ++i) {
    const double want = i % 2 == 0 ? 1.0 : drift[(i + 1) / 2];
    char head[40];
    std::snprintf(head, sizeof head, " section %11d  length=", i + 1);
    EXPECT_EQ(log[static_cast<std::size_t>(i)].substr(0, 29), head);
    EXPECT_NEAR(std::stod(log[static_cast<std::size_t>(i)].substr(29)), want, 1e-15);
  }
}

TEST_F(Lattice, TheSummaryFile) {
  ASSERT_EQ(layer("{ quadrupole {\n"
                  "   position { delta_s = 1 marker = Q1_entry duty = no }\n"
                  "   properties { strength = 2.5 alpha = 90 horizontal_offset = 1e-3\n"
                  "                vertical_offset = -2e-3 }\n"
                  "   position { delta_s = 0.5 marker = "
                  "a_marker_with_no_blank_in_eighty_characters_is_printed_whole_in_the_summary"
                  "_file_X } } }"),
            0);
  EXPECT_EQ(latcom.IFB[1], (std::array<int, 4>{1, 1, 1, 4}));
  EXPECT_EQ(summary(),
            (V{rule,
               " i=           1   marker=Q1_entry  duty= F",
               "",
               "           1   1.0000000000000000",
               "           2   0.0000000000000000",
               "           3   1.0000000000000000",
               "           4   0.0000000000000000",
               "           5   1.0000000000000000",
               "           6   0.0000000000000000",
               "           7   1.0000000000000000",
               "           8   0.0000000000000000",
               "",
               "           1           1",
               "           2           0",
               "           3           0",
               "           4           0",
               rule,
               " i=           2   marker=a_marker_with_no_blank_in_eighty_characters_is_printed_"
               "whole_in_the_summary_file  duty= T",
               "",
               "           1   1.5000000000000000",
               "           2   0.0000000000000000",
               "           3   1.0000000000000000",
               "           4   0.0000000000000000",
               "           5   1.0000000000000000",
               "           6   0.0000000000000000",
               "           7   1.5000000000000000",
               "           8   0.0000000000000000",
               "",
               "           1           1",
               "           2           1",
               "           3           1",
               "           4           4",
               "",
               "   private integers",
               "           1           2",
               "",
               "   private reals",
               "           1   1.0000000000000000E-003",
               "           2  -2.0000000000000000E-003",
               "           3   2.5000000000000000",
               "           4   1.5707963267948966",
               rule}));
}

TEST_F(Lattice, MagnetProperties) {
  struct Case {
    const char* element;
    const char* properties;
    std::array<int, 4> ifb;  // descriptor of the exit boundary (block ends after 0 entries)
    double radius;
    std::vector<int> ila;
    std::vector<double> rla;
  } cases[] = {
      {"dipole", "r = -3.5", {1, 0, 0, 0}, -3.5, {}, {}},
      {"dipole", "", {1, 0, 0, 0}, 0.0, {}, {}},
      {"quadrupole", "strength = 4", {1, 1, 1, 4}, 0.0, {2}, {0, 0, 4, 0}},
      {"quadrupole",
       "alpha = 45 vertical_offset = 0.25",
       {1, 1, 1, 4},
       0.0,
       {2},
       {0, 0.25, 0, pi / 4}},
      {"multipole",
       "poles = 6 strength = -1 horizontal_offset = 2",
       {1, 1, 1, 4},
       0.0,
       {3},
       {2, 0, -1, 0}},
      {"multipole", "poles = 4", {1, 1, 1, 4}, 0.0, {2}, {0, 0, 0, 0}},
      // Two poles: order 1, which acts like a straight drift; its values are dropped.
      {"multipole", "poles = 2 strength = 7", {1, 0, 0, 0}, 0.0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.properties);
    ASSERT_EQ(layer(std::string("{ ") + c.element + " { position { delta_s = 1 } properties { " +
                    c.properties + " } position { delta_s = 1 } } }"),
              0);
    ASSERT_EQ(latcom.NFB, 2);
    EXPECT_EQ(latcom.IFB[0], (std::array<int, 4>{1, 0, 0, 0}));
    EXPECT_EQ(latcom.IFB[1], c.ifb);
    EXPECT_EQ(latcom.FB[1][fb_r], c.radius);
    const auto ila = ila_block(2);
    const auto rla = rla_block(2);
    EXPECT_EQ(std::vector<int>(ila.begin(), ila.end()), c.ila);
    ASSERT_EQ(rla.size(), c.rla.size());
    for (std::size_t i = 0; i < rla.size(); ++i) EXPECT_DOUBLE_EQ(rla[i], c.rla[i]);
    next_case();
  }
}

TEST_F(Lattice, ElementsMayStopEarly) {
  struct Case {
    const char* deck;
    int nfb;
  } cases[] = {
      {"{ dipole { } quadrupole { } multipole { } }", 0},
      {"{ dipole { position { delta_s = 1 } } }", 1},
      {"{ multipole { position { delta_s = 1 } properties { poles = 8 } } }", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    ASSERT_EQ(layer(c.deck), 0);
    EXPECT_EQ(latcom.NFB, c.nfb);
    EXPECT_EQ(latcom.NILA, 0);
    EXPECT_EQ(latcom.NRLA, 0);
    next_case();
  }
}

TEST_F(Lattice, FailureTrails) {
  const V elem{" error in dipole/multipole", " error in lattice"};
  const V props{" error in dipole/multipole_properties", " error in dipole/multipole",
                " error in lattice"};
  const V unknown{" error in assign: unknown identifyer", " error in dipole/multipole_properties",
                  " error in dipole/multipole", " error in lattice"};
  const V poles{" undefined or invalid pole number", " error in dipole/multipole_properties",
                " error in dipole/multipole", " error in lattice"};
  auto placed = [](const char* line) {
    return V{line, " error in dipole/multipole", " error in lattice"};
  };
  const std::string d = "{ dipole { position { delta_s = 1 } properties { r = 1 } ";
  struct Case {
    std::string deck;
    V log;
  } cases[] = {
      {"{ drift { } }", {" error in lattice"}},
      {"dipole { }", {" io error in getspc, expected:", " {", " error in lattice"}},
      {"{ dipole properties }",
       {" io error in getspc, expected:", " {", " error in dipole/multipole", " error in lattice"}},
      {"{ dipole { properties { r = 1 } } }", elem},
      {"{ dipole { position { delta_s = 1 } position { delta_s = 1 } } }", elem},
      {d + "position { delta_s = 1 } position { delta_s = 1 } } }", elem},
      {d + "properties { r = 1 } } }", elem},
      {"{ dipole { position { delta_s = 1 } properties { strength = 1 } } }", unknown},
      {"{ quadrupole { position { delta_s = 1 } properties { r = 1 } } }", unknown},
      {"{ quadrupole { position { delta_s = 1 } properties { poles = 4 } } }", unknown},
      {"{ dipole { position { delta_s = 1 } properties { r = 1m } } }", props},
      {"{ multipole { position { delta_s = 1 } properties { alpha = x poles = 3 } } }", props},
      {"{ multipole { position { delta_s = 1 } properties { poles = 3 } } }", poles},
      {"{ multipole { position { delta_s = 1 } properties { strength = 1 } } }", poles},
      {"{ multipole { position { delta_s = 1 } properties { poles = 0 } } }", poles},
      {"{ multipole { position { delta_s = 1 } properties { poles = -4 } } }", poles},
      {"{ multipole { position { delta_s = 1 } properties { poles = 4.0 } } }", poles},
      {"{ dipole { position { length = 1 } } }",
       {" error in assign: unknown identifyer", " error in dipole/multipole", " error in lattice"}},
      {"{ dipole { position { delta_s = x } } }", elem},
      {"{ dipole { position { psi = 10 } } }", placed(" error in position: first field boundary")},
      {"{ quadrupole { position { rho = 1 psi = -90 } } }", placed(" error in position")},
      {d + "position { psi = 3 } } }", placed(" error in position")},
      {d + "position { rho = 3 } } }", placed(" error in position, arc definition")},
      {d + "position { delta_s = -1 } } }", placed(" error in position, relative arc definition")},
      {d + "position { rho = 5 psi = 90 } } }",
       placed(" error in position, absolute arc definition")},
      {"{ dipole { position { delta_s = 1 } properties { } position { rho = 2 psi = 90 } } }",
       placed(" error in position")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_EQ(layer(c.deck), 1);
    EXPECT_EQ(log, c.log);
    EXPECT_FALSE(exists("latout.dat"));
    next_case();
  }
}

// Values that would make the tracking overflow or work without end are refused with the block's
// trail; values at the bounds, generous for any beamline, still pass.
TEST_F(Lattice, ValuesBeyondTheTrackingsBoundsAreRefused) {
  const auto props = [](const char* detail) {
    return V{detail, " error in dipole/multipole_properties", " error in dipole/multipole",
             " error in lattice"};
  };
  const V far{" error in position: farther than 100 km", " error in dipole/multipole",
              " error in lattice"};
  const V multipole{" multipole too long or too strong", " error in dipole/multipole",
                    " error in lattice"};
  const auto magnet = [](const std::string& kind, const std::string& properties,
                         const std::string& length) {
    return "{ " + kind + " { position { delta_s = 1 } properties { " + properties +
           " } position { delta_s = " + length + " } } }";
  };
  struct Case {
    std::string deck;
    V log;  ///< empty: accepted
  } cases[] = {
      {magnet("dipole", "r = -1e300", "1"), props(" bending radius out of range")},
      {magnet("dipole", "r = 1e-4", "1e-4"), props(" bending radius out of range")},
      {magnet("dipole", "r = -1e5", "1"), {}},
      {magnet("dipole", "r = 1e-3", "1e-3"), {}},
      {magnet("quadrupole", "horizontal_offset = 1e308", "1"), props(" offset out of range")},
      {magnet("quadrupole", "vertical_offset = -2e5", "1"), props(" offset out of range")},
      {magnet("quadrupole", "horizontal_offset = 1e5 vertical_offset = -1e5", "1"), {}},
      {magnet("multipole", "poles = 2000000000", "1"), props(" undefined or invalid pole number")},
      {magnet("multipole", "poles = 102", "1"), props(" undefined or invalid pole number")},
      {magnet("multipole", "poles = 100 strength = 1", "1"), {}},
      {magnet("quadrupole", "strength = 1", "2000"), multipole},  // a 2 km quadrupole
      {magnet("quadrupole", "strength = 1", "100"), {}},
      {magnet("quadrupole", "strength = 1e300", "1"), multipole},
      {magnet("multipole", "poles = 6 strength = -1e4", "1"), {}},
      {magnet("multipole", "poles = 6 strength = -1e4", "1.0001"), multipole},
      {"{ dipole { position { rho = 1e308 } } }", far},
      {"{ dipole { position { delta_s = 1e7 } } }", far},
      {"{ dipole { position { delta_s = 1e5 } } }", {}},
      {"{ dipole { position { delta_s = 1 } } dipole { position { delta_s = 99999.5 } } }", far},
      // a line nearly parallel to the orbit: the crossing lies 5700 km ahead
      {"{ dipole { position { delta_s = 1 } } dipole { position { rho = 10 psi = 89.9999 } } }",
       far},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_EQ(layer(c.deck), c.log.empty() ? 0 : 1);
    if (c.log.empty()) {
      EXPECT_EQ(log.back(), " end of lattice definition");
      // The summary holds numbers only.
      const std::string text = read("latout.dat");
      EXPECT_EQ(text.find("NaN"), std::string::npos);
      EXPECT_EQ(text.find("Infinity"), std::string::npos);
    } else {
      EXPECT_EQ(log, c.log);
    }
    next_case();
  }
}

TEST_F(Lattice, NegativeSectionsAreCountedAfterTheSummary) {
  EXPECT_EQ(
      layer("{ dipole { position { delta_s = 3 } properties { } position { rho = 1 } }\n"
            "  dipole { position { delta_s = 1 } properties { } position { delta_s = -2 } } }"),
      2);
  EXPECT_EQ(log, (V{" section           1  length=  -2.0000000000000000     ",
                    " section           2  length=   1.0000000000000000     ",
                    " section           3  length=  -2.0000000000000000     ",
                    " end of lattice definition", " error in lattice"}));
  EXPECT_EQ(summary().size(), 4u * 16u + 1u);
}

TEST_F(Lattice, ASummaryThatCannotBeOpenedFailsTheLayer) {
  EXPECT_NE(layer("{ dipole { position { delta_s = 1 } } }", "no_such_folder"), 0);
  EXPECT_EQ(log, (V{" error in latout", " end of lattice definition", " error in lattice"}));
  write("out/.keep", "");
  ASSERT_EQ(layer("{ }", "out"), 0);
  EXPECT_EQ(read("out/latout.dat"), rule + "\n");  // under the output prefix
}

TEST_F(Lattice, ParameterListCapacitiesAreCheckedBeforeCounting) {
  const std::string quad =
      " quadrupole { position { delta_s = 1 } properties { strength = 1 } position { delta_s = 1 } "
      "} }";
  auto full = [](int nint, int nreal) {
    return "{ discrete_free { position { delta_s = 1 } properties { type = 2 integer = " +
           std::to_string(nint) + " real = " + std::to_string(nreal) + " } }";
  };
  EXPECT_EQ(layer(full(ilalen, 0) + quad), 1);
  EXPECT_EQ(log, (V{" global constant ilalen too small", " error in dipole/multipole",
                    " error in lattice"}));
  EXPECT_EQ(latcom.NILA, ilalen);
  EXPECT_EQ(latcom.NRLA, 0);
  EXPECT_EQ(latcom.NFB, 3);
  EXPECT_EQ(latcom.IFB[2], (std::array<int, 4>{1, 1, ilalen, 0}));

  EXPECT_EQ(layer(full(0, rlalen - 3) + quad), 1);
  EXPECT_EQ(log, (V{" global constant rlalen too small", " error in dipole/multipole",
                    " error in lattice"}));
  EXPECT_EQ(latcom.NILA, 0);  // the integer list had room, yet it did not grow
  EXPECT_EQ(latcom.NRLA, rlalen - 3);

  EXPECT_EQ(layer(full(ilalen - 1, rlalen - 4) + quad), 0);
  EXPECT_EQ(latcom.NILA, ilalen);
  EXPECT_EQ(latcom.NRLA, rlalen);
  EXPECT_EQ(latcom.ILA[ilalen - 1], 2);
  EXPECT_EQ(latcom.RLA[rlalen - 2], 1.0);
}

TEST_F(Lattice, The1001stBoundaryFails) {
  std::string deck = "{\n";
  for (int i = 0; i < maxlat / 2; ++i)
    deck += "dipole { position { delta_s = 1 } properties { } position { delta_s = 1 } }\n";
  ASSERT_EQ(layer(deck + "}"), 0);
  EXPECT_EQ(latcom.NFB, maxlat);
  EXPECT_EQ(log.size(), static_cast<std::size_t>(maxlat));  // 999 sections and the end line
  EXPECT_EQ(layer(deck + "thin_quadrupole { position { delta_s = 1 } } }"), 1);
  EXPECT_EQ(log.back(), " error in lattice");
  EXPECT_EQ(V(log.end() - 3, log.end()), (V{" error in position: increase maxlat (latcom)",
                                            " error in thin_quadrupole", " error in lattice"}));
  EXPECT_EQ(latcom.NFB, maxlat);
  EXPECT_EQ(latcom.FB[maxlat - 1][fb_s], 1000.0);
}

TEST_F(Lattice, ASecondLayerReplacesTheFirst) {
  ASSERT_EQ(layer("{ quadrupole { position { delta_s = 1 marker = A } properties { strength = 1 }"
                  " position { delta_s = 1 } } }"),
            0);
  latcom.LREGL = true;
  ASSERT_EQ(layer("{ dipole { position { delta_s = 5 marker = B } } }"), 0);
  EXPECT_EQ(latcom.NFB, 1);
  EXPECT_EQ(latcom.NILA, 0);
  EXPECT_EQ(latcom.NRLA, 0);
  EXPECT_FALSE(latcom.LREGL);
  EXPECT_EQ(latmks.MARKER[0], "B");
  EXPECT_EQ(latcom.FB[0][fb_s], 5.0);
  // A failed layer keeps what it placed before the failure.
  EXPECT_EQ(layer("{ dipole { position { delta_s = 2 } } dipole { position { } } }"), 1);
  EXPECT_EQ(latcom.NFB, 2);
  EXPECT_EQ(latcom.FB[0][fb_s], 2.0);
}

}  // namespace
}  // namespace qv::beamline
