// The monitor layer and the monitor file formats fmt0 to fmt3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "beamline/collective.hpp"
#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/monitor.hpp"
#include "beamline/online_monitor.hpp"
#include "beamline/particles.hpp"
#include "run/fileio.hpp"
#include "run/parser.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
using Rows = std::vector<std::vector<double>>;

/// The numbers of a monitor file, one vector per line.
Rows numbers(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (std::string f; fields >> f;) row.push_back(std::strtod(f.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

std::string zeros(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += "   0.00000000000000E+00";
  return s;
}

class Monitor : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)inilat();
    (void)iniprt();
    (void)inimon();
    forget_forces();
    collective.state = nullptr;
    prtcls.CTPTCL = 0.0;
    prtcls.P0 = 0.0;
  }
  void TearDown() override {
    collective.state = nullptr;
    DeckTest::TearDown();
  }

  /// Runs the layers of the deck text as the driver does, up to its end or a failed layer.
  void run_layers(const std::string& deck, std::vector<int>* statuses = nullptr) {
    open_deck(deck);
    for (std::string word; run::getcmd(word) == 0 && word != "exit";) {
      int status = -1;
      if (word == "particles") status = lypart();
      if (word == "monitor") status = lymoni();
      if (statuses != nullptr) statuses->push_back(status);
      if (status > 0) break;  // a failed layer ends the run
    }
  }

  /// Sets particle i (1-based) of the store.
  static void particle(int i, double x, double y, double z, double p, double phi, double theta,
                       double q, int region = 1) {
    const auto k = static_cast<std::size_t>(i - 1);
    prtcls.XP[k] = {x, y, z, p, phi, theta, q};
    prtcls.IP[k][ip_region] = region;
    prtcls.LFORCE[k] = true;
    prtcls.LCHARGE[k] = q != 0.0;
    if (i > prtcls.NPART) prtcls.NPART = i;
  }
};

// A bunch read from fmt1 or fmt2 data and written back in the same format gives back its
// numbers: the reader and the monitor are inverse transforms.
TEST_F(Monitor, Fmt1AndFmt2RoundTrip) {
  for (const char* format : {"fmt1", "fmt2"}) {
    next_case();
    (void)iniprt();
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // ct, six numbers, the reference particle (with a vertical momentum component, so that the
    // vertical axis of fmt2 is tilted), then 999 particles relative to it.
    Rows in{{0.75, 0, 0, 0, 0, 0, 0}, {1.2, 0.7, 0.01, 3e8, 8e8, 2e7, 1e-13}};
    for (int i = 2; i <= 1000; ++i)
      in.push_back({1e-3 * u(rng), 1e-3 * u(rng), 1e-3 * u(rng), 1e6 * u(rng), 1e6 * u(rng),
                    1e6 * u(rng), 1e-13 * (1.5 + u(rng))});
    std::string data;
    char buf[64];
    for (const auto& row : in) {
      for (double v : row) {
        std::snprintf(buf, sizeof buf, " %.17g", v);
        data += buf;
      }
      data += '\n';
    }
    write("bunch.dat", data);
    run_layers(std::string("particles { format = ") + format +
               " reference_point_x = 2.5 reference_point_y = -1.25 reference_point_phi = 30\n"
               "  array = #file { name = bunch.dat } }\n"
               "monitor { format = " +
               format + " name = out.dat }\n");
    ASSERT_EQ(prtcls.NPART, 1000);
    const Rows out = numbers(read("out.dat"));
    ASSERT_EQ(out.size(), in.size()) << format;
    // E22.14 keeps 14 digits; the transforms lose a few ulps of the reference particle's
    // absolute momentum (1e9 eV/c) in the differences (1e6 eV/c): 1e-12 of the spread bounds both.
    const double scale[] = {1e-3, 1e-3, 1e-3, 1e6, 1e6, 1e6, 1e-13};
    for (std::size_t r = 0; r < in.size(); ++r) {
      ASSERT_EQ(out[r].size(), 7u);
      for (std::size_t c = 0; c < 7; ++c) {
        const double tol = 1e-12 * std::max(std::abs(in[r][c]), scale[c]);
        EXPECT_NEAR(out[r][c], in[r][c], tol) << format << " row " << r << " column " << c;
      }
    }
    EXPECT_TRUE(pool_free());
  }
}

// Hand-worked rows: one particle in fmt1 (header and one absolute row), a particle equal to the
// reference particle in fmt2 (six zeros and its charge), and fmt0 (the stored values).
TEST_F(Monitor, RowsByHand) {
  run_layers(
      "particles { array = 0.25 0 0 0 0 0 0   1.5 -0.25 0.125  1e9 0 0  1e-12 }\n"
      "monitor { name = one.dat }\n"
      "particles { format = fmt2 array = 0 0 0 0 0 0 0\n"
      "  0 0 0  0 6e8 8e8  1e-12   0 0 0  0 0 0  3e-12 }\n"
      "monitor { format = fmt2 name = same.dat }\n");
  EXPECT_EQ(read("one.dat"),
            "   0.25000000000000E+00" + zeros(6) + "\n" +
                "   0.15000000000000E+01  -0.25000000000000E+00   0.12500000000000E+00"
                "   0.10000000000000E+10" +
                zeros(2) + "   0.10000000000000E-11\n");
  const V same = [&] {
    V l;
    std::istringstream in(read("same.dat"));
    for (std::string s; std::getline(in, s);) l.push_back(s);
    return l;
  }();
  ASSERT_EQ(same.size(), 3u);
  EXPECT_EQ(same[2], zeros(6) + "   0.30000000000000E-11");

  next_case();
  (void)iniprt();
  prtcls.CTPTCL = 1.0;
  particle(1, 1.0, -2.0, 0.5, 300.0, -0.25, 0.0625, -1e-12);
  ASSERT_EQ(monito("zero.dat", 0), 0);
  EXPECT_EQ(read("zero.dat"),
            "   0.10000000000000E+01  -0.20000000000000E+01   0.50000000000000E+00"
            "   0.30000000000000E+03  -0.25000000000000E+00   0.62500000000000E-01"
            "  -0.10000000000000E-11\n");
}

// A beamline of a 2 m straight section and a 1 m arc of radius 10 m, built by hand: boundary 1
// at the origin heading +x, boundary 2 at (2, 0), boundary 3 at the end of the clockwise arc
// whose centre lies at (2, -10). `mirror` reflects everything in the x axis (the arc then turns
// anticlockwise with radius -10): s is unchanged and h changes sign.
struct Orbit {
  double sign;
  void build() const {
    const double a = 0.1;
    latcom.NFB = 3;
    latcom.FB[0] = {0, 0, 1, 0, 1, 0, 0, 0};
    latcom.FB[1] = {2, 0, 1, 0, 1, 0, 2, 0};
    const double x3 = 2 + 10 * std::sin(a);
    const double y3 = sign * (-10 + 10 * std::cos(a));
    latcom.FB[2] = {
        x3, y3, std::cos(a), -sign * std::sin(a), std::cos(a), -sign * std::sin(a), 3, sign * 10};
  }
  /// The point at arc length s and offset h (left of the orbit) of the unmirrored orbit, and its
  /// orbit direction angle; then mirrored.
  void point(double s, double h, double& x, double& y, double& phi) const {
    if (s <= 2) {
      x = s;
      y = h;
      phi = 0;
    } else if (s <= 3) {
      const double b = (s - 2) / 10;
      x = 2 + (10 + h) * std::sin(b);
      y = -10 + (10 + h) * std::cos(b);
      phi = -b;
    } else {
      const double a = 0.1;
      x = 2 + 10 * std::sin(a) + (s - 3) * std::cos(a) + h * std::sin(a);
      y = -10 + 10 * std::cos(a) - (s - 3) * std::sin(a) + h * std::cos(a);
      phi = -a;
    }
    y *= sign;
    phi *= sign;
  }
};

TEST_F(Monitor, OrbitPositionOnStraightAndArc) {
  struct Case {
    double s, h;
    int region;
  };
  // Before boundary 1, in the straight section, in the arc (also with regions that are wrong or
  // out of range, which are clamped and searched from), behind the last boundary.
  const Case cases[] = {{-0.5, 0.03, 1},  {1.25, -0.04, 2}, {2.4, 0.002, 3}, {2.4, 0.002, 0},
                        {2.4, -0.05, 9},  {2.95, 0.01, 3},  {3.7, 0.02, 4},  {3.7, -0.02, 1},
                        {-0.5, 0.03, -3}, {0.0, 0.1, 1}};
  for (double sign : {1.0, -1.0}) {
    const Orbit orbit{sign};
    orbit.build();
    for (const auto& c : cases) {
      double x = 0, y = 0, phi = 0;
      orbit.point(c.s, c.h, x, y, phi);
      const OrbitPosition o = orbit_position(x, y, c.region);
      EXPECT_NEAR(o.s, c.s, 1e-13) << "sign " << sign << " s " << c.s << " region " << c.region;
      EXPECT_NEAR(o.h, sign * c.h, 1e-13) << "sign " << sign << " s " << c.s;
      EXPECT_NEAR(o.cx, std::cos(phi), 1e-13) << "sign " << sign << " s " << c.s;
      EXPECT_NEAR(o.cy, std::sin(phi), 1e-13) << "sign " << sign << " s " << c.s;
    }
  }
  // Without boundaries the x axis is the orbit.
  latcom.NFB = 0;
  const OrbitPosition o = orbit_position(1.5, -0.25, 7);
  EXPECT_EQ(o.s, 1.5);
  EXPECT_EQ(o.h, -0.25);
  EXPECT_EQ(o.cx, 1.0);
  EXPECT_EQ(o.cy, 0.0);
}

// More than a quarter turn into a bend the angle at the centre lies in another quadrant: a
// bend of 150 degrees (R = +-1 m, entry at x = 1), points 30 to 145 degrees into it, on the
// orbit and off it, searched from the exit (their region).
TEST_F(Monitor, OrbitPositionDeepInABend) {
  for (const double r : {1.0, -1.0}) {
    (void)inilat();
    latcom.NFB = 3;
    const double theta = 150.0 * std::numbers::pi / 180.0;
    auto row = [r](double a, double s) {
      const double sg = r > 0 ? 1.0 : -1.0;
      const double c = std::cos(a), sn = std::sin(a);
      // On the circle about (1, -R), heading -a (turned clockwise for R > 0).
      return fbrow{1.0 + std::fabs(r) * sn, sg * (-std::fabs(r) + std::fabs(r) * c), c, -sg * sn,
                   c, -sg * sn, s, r};
    };
    latcom.FB[0] = row(0.0, 1.0);
    latcom.FB[0][fb_r] = 0.0;
    latcom.FB[1] = row(theta, 1.0 + theta * std::fabs(r));
    latcom.FB[2] = row(theta, 2.0 + theta * std::fabs(r));
    latcom.FB[2][fb_x] += std::cos(theta);
    latcom.FB[2][fb_y] += -(r > 0 ? 1.0 : -1.0) * std::sin(theta);
    latcom.FB[2][fb_r] = 0.0;
    for (const double deg : {30.0, 90.0, 120.0, 145.0}) {
      for (const double h : {0.0, 0.05, -0.1}) {
        SCOPED_TRACE(::testing::Message() << "R=" << r << " at " << deg << " h=" << h);
        const double a = deg * std::numbers::pi / 180.0;
        const fbrow p = row(a, 0.0);
        // To the left of the orbit: (-ty, tx).
        const OrbitPosition o = orbit_position(p[fb_x] - h * p[fb_ty], p[fb_y] + h * p[fb_tx], 2);
        EXPECT_NEAR(o.s, 1.0 + a * std::fabs(r), 1e-13);
        EXPECT_NEAR(o.h, h, 1e-13);
        EXPECT_NEAR(o.cx, p[fb_tx], 1e-13);
        EXPECT_NEAR(o.cy, p[fb_ty], 1e-13);
      }
    }
  }
}

// fmt3 rows: slopes against the orbit, s relative to the reference particle, the energy
// deviation, and the forces and sub-bunch sizes only while the bunch time is the force's stamp.
TEST_F(Monitor, Fmt3RowsAndHeader) {
  const Orbit orbit{1.0};
  orbit.build();
  prtcls.P0 = 100.0;
  prtcls.CTPTCL = 2.5;
  double x = 0, y = 0, phi = 0;
  orbit.point(2.5, 0.0, x, y, phi);
  particle(1, x, y, 0.0, 100.0, phi, 0.0, 1e-12, 3);  // on the orbit at s = 2.5
  orbit.point(2.4, 0.002, x, y, phi);
  const double dphi = 0.01;
  const double theta = 0.02;
  particle(2, x, y, 0.003, 101.0, phi + dphi, theta, 0.0, 3);
  prtcls.LFORCE[1] = false;
  forcs2.FRCK[3] = 2e-6;
  forcs2.FRCK[4] = -1e-6;
  collective.state = [] { return ForceState{1e-4, 2e-4, 3e-4, {}}; };

  for (const bool stamped : {false, true}) {
    forcs2.CTK = stamped ? 2.5 : 2.0;
    ASSERT_EQ(monito("f3.dat", 3), 0);
    const Rows r = numbers(read("f3.dat"));
    ASSERT_EQ(r.size(), 3u);
    const double sizes = stamped ? 1 : 0;
    const std::vector<double> header{2.5,          std::sqrt(10001.0), 0, 0, 0, 0, 0, 1e-4 * sizes,
                                     2e-4 * sizes, 3e-4 * sizes,       0, 0};
    ASSERT_EQ(r[0].size(), 12u);
    for (std::size_t c = 0; c < 12; ++c)
      EXPECT_NEAR(r[0][c], header[c], 1e-13 * std::max(1.0, header[c])) << c;  // 14 digits
    // The reference particle on the orbit: every offset and slope 0, and gamma = gamma0.
    const std::vector<double> ref{0, 0, 0, 0, 0, 0, 1e-12, 0, 0, 0, 1, 1};
    ASSERT_EQ(r[1].size(), 12u);
    for (std::size_t c = 0; c < 12; ++c) EXPECT_NEAR(r[1][c], ref[c], 1e-13) << c;
    // Heading dphi off the orbit and theta up: h' = tan(dphi), z' = tan(theta) / cos(dphi).
    const double evm = 1.0 / EVC_TO_MEC;
    const std::vector<double> row{0.002,
                                  std::tan(dphi),
                                  0.003,
                                  std::tan(theta) / std::cos(dphi),
                                  -0.1,
                                  std::sqrt(10202.0 / 10001.0) - 1,
                                  0,
                                  stamped ? 2e-6 * evm : 0,
                                  stamped ? -1e-6 * evm : 0,
                                  0,
                                  0,
                                  0};
    ASSERT_EQ(r[2].size(), 12u);
    for (std::size_t c = 0; c < 12; ++c)
      EXPECT_NEAR(r[2][c], row[c], 1e-12 * std::max(1.0, std::abs(row[c]))) << c;
  }
  // The flags are I1 fields at the end of the row.
  const std::string text = read("f3.dat");
  EXPECT_NE(text.find(" 0 0\n"), std::string::npos);
  EXPECT_NE(text.find(" 1 1\n"), std::string::npos);
}

// Failures: the messages, the statuses, and no side-file unit left taken on any path.
TEST_F(Monitor, Failures) {
  struct Case {
    std::string deck;
    V lines;  // the captured message lines after the first one (the monitor= line, if any)
    bool file;
  };
  const Case cases[] = {
      {"monitor { format = fmt4 name = a.dat }", {" error in monitor"}, false},
      {"monitor { format = fmt1 }", {" error in monitor"}, false},
      {"monitor { name = a.dat colour = red }",
       {" error in assign: unknown identifyer", " error in monitor"},
       false},
      // 85 characters: cut to 80 it would name the file of 80 "x"
      {"monitor { name = " + std::string(80, 'x') + ".dat }", {" error in monitor"}, false},
      // the deck being read is no output
      {"monitor { name = quenvl.in }",
       {" error: output file is a deck file being read", " error in execution of monitor",
        " error in monitor"},
       false},
  };
  for (const auto& c : cases) {
    next_case();
    particle(1, 0, 0, 0, 1, 0, 0, 1e-12);
    capture();
    std::vector<int> st;
    run_layers(c.deck, &st);
    V got = lines();
    if (!got.empty() && got.front().starts_with("  monitor=")) got.erase(got.begin());
    EXPECT_EQ(got, c.lines) << c.deck;
    EXPECT_NE(st.empty() ? 0 : st.front(), 0) << c.deck;
    EXPECT_EQ(exists("a.dat"), c.file);
    EXPECT_EQ(read("quenvl.in"), c.deck);
    EXPECT_FALSE(exists(std::string(80, 'x')));
  }

  // An empty set: the log line, the error lines, no file.
  next_case();
  (void)iniprt();
  prtcls.CTPTCL = 0.5;
  capture();
  std::vector<int> st;
  run_layers("monitor { name = a_rather_long_monitor_file_name.dat }", &st);
  EXPECT_EQ(lines(), (V{"  monitor=a_rather_long_monito  ctptcl=  0.50000000000000000",
                        " error in execution of monitor", " error in monitor"}));
  EXPECT_EQ(st, std::vector<int>{1});
  EXPECT_FALSE(exists("a_rather_long_monitor_file_name.dat"));

  // A folder that does not exist: the open fails; a full device: a row write fails (logged for
  // the rows and for the snapshot) and the file is closed all the same.
  particle(1, 0, 0, 0, 1, 0, 0, 1e-12);
  for (int i = 2; i <= 2000; ++i) particle(i, 1e-3 * i, 0, 0, 1, 0, 0, 1e-12);
  capture();
  EXPECT_NE(monito("no/such/folder/a.dat", 1), 0);
  EXPECT_EQ(lines().back(), " error in execution of monitor");
  EXPECT_TRUE(pool_free());
  if (std::FILE* f = std::fopen("/dev/full", "w")) {
    std::fclose(f);
    capture();
    EXPECT_NE(monito("/dev/full", 1), 0);
    const V l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1], " error in execution of monitor");
    EXPECT_EQ(l[2], " error in execution of monitor");
    EXPECT_TRUE(pool_free());
  }
  // A format outside 0..3 writes nothing.
  EXPECT_EQ(monito("bad.dat", 4), 1);
  EXPECT_FALSE(exists("bad.dat"));
  EXPECT_TRUE(pool_free());
}

}  // namespace
}  // namespace qv::beamline
