// The particle store, the particles layer and its data formats.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "beamline/particles.hpp"
#include "run/freefmt.hpp"
#include "support/deck.hpp"

namespace qv::beamline {
namespace {

using V = std::vector<std::string>;
using Row = std::array<double, NXP>;

constexpr double f = 1.957047868709806e-06;  // eV/c to m_e c
constexpr double pi = std::numbers::pi;

class Particles : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    (void)iniprt();
  }
  /// Reads one block (the layer word already read) and keeps its message lines.
  int block(const std::string& deck) {
    open_deck(deck);
    capture();
    const int status = lypart();
    log = lines();
    return status;
  }
  /// Fills the store with raw data as the readers leave it, then converts it.
  int convert(ParticleFormat format, double x0, double y0, double phi0_deg,
              const std::vector<Row>& raw) {
    auto& s = prtcls;
    s.REFPTX = x0;
    s.REFPTY = y0;
    s.REFPHI = phi0_deg / 180.0 * pi;
    s.NPART = static_cast<int>(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      s.XP[i] = raw[i];
      s.LFORCE[i] = true;
      s.LCHARGE[i] = raw[i][6] != 0.0;
    }
    capture();
    const int status = ptrafo(format, RefMomentum::reference_particle);
    log = lines();
    return status;
  }
  V log;
};

/// The value at the end of a free-format log line that starts with text.
double logged(const V& log, const std::string& text) {
  for (const auto& l : log) {
    if (l.rfind("  " + text, 0) == 0) {
      double v = 0.0;
      EXPECT_EQ(run::read_real(l.substr(2 + text.size()), v), 0) << l;
      return v;
    }
  }
  ADD_FAILURE() << "no line " << text;
  return 0.0;
}

struct Vec {
  double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

/// Position and momentum [eV/c] of a stored particle, taken back into the data frame: the
/// momentum from its magnitude and angles, then both turned by +phi0 and shifted by the
/// reference point.
struct DataState {
  Vec pos, mom;
};
DataState to_data(const Row& xp, double x0, double y0, double phi0) {
  const double p = xp[ix_p] / f;
  const Vec b{p * std::cos(xp[ix_theta]) * std::cos(xp[ix_phi]),
              p * std::cos(xp[ix_theta]) * std::sin(xp[ix_phi]), p * std::sin(xp[ix_theta])};
  const double c = std::cos(phi0), s = std::sin(phi0);
  return {{x0 + c * xp[ix_x] - s * xp[ix_y], y0 + s * xp[ix_x] + c * xp[ix_y], xp[ix_z]},
          {c * b.x - s * b.y, s * b.x + c * b.y, b.z}};
}

/// Beamline-frame position and momentum [eV/c] of a stored particle.
DataState in_beamline(const Row& xp) { return to_data(xp, 0.0, 0.0, 0.0); }

// ------------------------------------------------------------------------------------------
// Conversion

TEST_F(Particles, HandWorkedQuarterTurns) {
  // fmt1: reference at (1, 0, 0) moving along the data's +y, beamline origin at x = 1 pointing
  // along +y: the reference sits at the origin heading along +x, and a particle 1 mm further
  // along the data's y lies 1 mm ahead.
  ASSERT_EQ(convert(ParticleFormat::fmt1, 1.0, 0.0, 90.0,
                    {{1, 0, 0, 0, 1e9, 0, 1e-12}, {0, 0.001, 0, 0, 0, 0, 1e-12}}),
            0);
  const auto& xp = prtcls.XP;
  EXPECT_NEAR(xp[0][ix_x], 0.0, 1e-15);
  EXPECT_NEAR(xp[0][ix_y], 0.0, 1e-15);
  EXPECT_NEAR(xp[0][ix_phi], 0.0, 1e-15);
  EXPECT_EQ(xp[0][ix_theta], 0.0);
  EXPECT_DOUBLE_EQ(xp[0][ix_p], 1957.047868709806);
  EXPECT_NEAR(xp[1][ix_x], 0.001, 1e-15);
  EXPECT_NEAR(xp[1][ix_y], 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(prtcls.P0, 1957.047868709806);

  // fmt2, same reference: the offsets are along the reference's own axes.
  ASSERT_EQ(convert(ParticleFormat::fmt2, 0.0, 0.0, 90.0,
                    {{0, 0, 0, 0, 1e9, 0, 1e-12},
                     {0.001, 0, 0, 0, 0, 0, 1e-12},
                     {0, 0.001, 0, 0, 0, 0, 1e-12},
                     {0, 0, 0.001, 0, 0, 0, 1e-12}}),
            0);
  const Vec want[] = {{0.001, 0, 0}, {0, 0.001, 0}, {0, 0, 0.001}};  // ahead, left, up
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_NEAR(xp[i][ix_x], want[i - 1].x, 1e-15);
    EXPECT_NEAR(xp[i][ix_y], want[i - 1].y, 1e-15);
    EXPECT_NEAR(xp[i][ix_z], want[i - 1].z, 1e-15);
  }
}

TEST_F(Particles, RoundTripsThroughTheBeamlineFrame) {
  struct Case {
    ParticleFormat format;
    double x0, y0, phi0_deg;
    std::vector<Row> raw;
  } cases[] = {
      {ParticleFormat::fmt1,
       0.3,
       -0.2,
       30.0,
       {{1.3, 0.4, 0.01, 3e8, 4e8, 1.2e8, 1e-12},
        {1e-3, -2e-3, 5e-4, 1e5, -2e5, 3e4, 2e-12},
        {-4e-4, 1e-4, -2e-4, -3e6, 1e6, -1e5, 0.0}}},
      {ParticleFormat::fmt1,
       -1.5,
       2.0,
       -135.0,
       {{-2.0, 1.0, 0.0, -1e9, -2e8, 0.0, 1e-12}, {2e-3, 1e-3, -1e-3, 1e6, 2e6, -3e6, 1e-12}}},
      {ParticleFormat::fmt2,
       0.3,
       -0.2,
       30.0,
       {{1.3, 0.4, 0.01, 3e8, 4e8, 1.2e8, 1e-12},
        {1e-3, -2e-3, 5e-4, 1e5, -2e5, 3e4, 2e-12},
        {-4e-4, 1e-4, -2e-4, -3e6, 1e6, -1e5, 0.0}}},
      {ParticleFormat::fmt2,
       5.0,
       1.0,
       200.0,
       {{4.0, 0.5, -0.1, -2e8, 5e8, -3e7, 1e-12}, {0.0, 0.0, 1e-3, 0.0, 0.0, 1e6, 1e-12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phi0_deg);
    ASSERT_EQ(convert(c.format, c.x0, c.y0, c.phi0_deg, c.raw), 0);
    const double phi0 = c.phi0_deg / 180.0 * pi;
    const auto& ref = c.raw[0];
    const double pref = std::sqrt(ref[3] * ref[3] + ref[4] * ref[4] + ref[5] * ref[5]);
    // round-off of a few units in the last place of the largest values involved
    const double tol_x = 1e-14 * (std::abs(c.x0) + std::abs(c.y0) + 2.0);
    const double tol_p = 1e-14 * pref;

    // the reference particle comes back to its data
    const auto r = to_data(prtcls.XP[0], c.x0, c.y0, phi0);
    EXPECT_NEAR(r.pos.x, ref[0], tol_x);
    EXPECT_NEAR(r.pos.y, ref[1], tol_x);
    EXPECT_NEAR(r.pos.z, ref[2], tol_x);
    EXPECT_NEAR(r.mom.x, ref[3], tol_p);
    EXPECT_NEAR(r.mom.y, ref[4], tol_p);
    EXPECT_NEAR(r.mom.z, ref[5], tol_p);
    EXPECT_DOUBLE_EQ(prtcls.XP[0][ix_p], f * pref);

    // the reference's own axes in the beamline frame, from its heading and vertical angle
    const double ph = prtcls.XP[0][ix_phi], th = prtcls.XP[0][ix_theta];
    const Vec eL{std::cos(th) * std::cos(ph), std::cos(th) * std::sin(ph), std::sin(th)};
    const Vec eH{-std::sin(ph), std::cos(ph), 0.0};
    const Vec eV{-std::sin(th) * std::cos(ph), -std::sin(th) * std::sin(ph), std::cos(th)};
    const auto rb = in_beamline(prtcls.XP[0]);
    for (std::size_t i = 1; i < c.raw.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& rel = c.raw[i];
      Vec dpos, dmom;
      if (c.format == ParticleFormat::fmt1) {  // differences along the data frame's axes
        const auto d = to_data(prtcls.XP[i], c.x0, c.y0, phi0);
        dpos = d.pos - r.pos;
        dmom = d.mom - r.mom;
      } else {  // differences along the reference's longitudinal, horizontal, vertical axes
        const auto b = in_beamline(prtcls.XP[i]);
        const Vec dp = b.pos - rb.pos, dm = b.mom - rb.mom;
        dpos = {dot(dp, eL), dot(dp, eH), dot(dp, eV)};
        dmom = {dot(dm, eL), dot(dm, eH), dot(dm, eV)};
      }
      EXPECT_NEAR(dpos.x, rel[0], tol_x);
      EXPECT_NEAR(dpos.y, rel[1], tol_x);
      EXPECT_NEAR(dpos.z, rel[2], tol_x);
      EXPECT_NEAR(dmom.x, rel[3], tol_p);
      EXPECT_NEAR(dmom.y, rel[4], tol_p);
      EXPECT_NEAR(dmom.z, rel[5], tol_p);
      EXPECT_EQ(prtcls.XP[i][ix_q], rel[6]);
    }
  }
}

TEST_F(Particles, ChargeSignAndTotals) {
  // charges sum to -2e-12 over the charge-giving particles: every charge is negated, also the
  // one of a particle that gives no charge
  ASSERT_EQ(convert(ParticleFormat::fmt1, 0, 0, 0,
                    {{0, 0, 0, 3e8, 4e8, 0, -3e-12}, {0, 0, 0, 3e8, 4e8, 0, 1e-12}}),
            0);
  EXPECT_EQ(prtcls.IQSIGN, -1);
  EXPECT_DOUBLE_EQ(prtcls.QTOTAL, 2e-12);
  EXPECT_EQ(prtcls.XP[0][ix_q], 3e-12);
  EXPECT_EQ(prtcls.XP[1][ix_q], -1e-12);
  EXPECT_DOUBLE_EQ(logged(log, "total charge / C               ="), -2e-12);
  // the second particle moves with the doubled momentum (6e8, 8e8): |p| 1e9, mean 7.5e8 eV/c
  EXPECT_DOUBLE_EQ(logged(log, "momentum of reference particle ="), 5e8 * f);
  EXPECT_DOUBLE_EQ(logged(log, "averaged momentum              ="), 7.5e8 * f);
  EXPECT_DOUBLE_EQ(logged(log, "reference momentum             ="), 5e8 * f);

  ASSERT_EQ(convert(ParticleFormat::fmt1, 0, 0, 0,
                    {{0, 0, 0, 1e9, 0, 0, 1e-12}, {0, 0, 0, 0, 0, 0, -5e-13}}),
            0);
  EXPECT_EQ(prtcls.IQSIGN, 1);
  EXPECT_DOUBLE_EQ(prtcls.QTOTAL, 5e-13);
  EXPECT_EQ(prtcls.XP[1][ix_q], -5e-13);
}

// ------------------------------------------------------------------------------------------
// The layer

TEST_F(Particles, ReadsTheBlockAndLogsTheTotals) {
  write("bunch", "0.25 9 9 9 9 9 9\n0 0 0 3e8 4e8 0 1e-12\n0 0 0 3e8 4e8 0 1e-12\n");
  ASSERT_EQ(block("{ reference_momentum = average\n array = #file { name = bunch } }"), 0);
  EXPECT_EQ(prtcls.NPART, 2);
  EXPECT_EQ(prtcls.CTPTCL, 0.25);
  EXPECT_DOUBLE_EQ(prtcls.P0, 7.5e8 * f);
  EXPECT_FALSE(prtcls.LREGP);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "  end of particles definition, npart =           2");
  EXPECT_EQ(log[5], " ");
  EXPECT_DOUBLE_EQ(logged(log, "total charge / C               ="), 2e-12);
}

TEST_F(Particles, KeywordsAndTheirUnits) {
  // reference point and angle in degrees, a given momentum in eV/c; the later format wins
  ASSERT_EQ(block("{ format = orvex format = fmt2 reference_point_x = 0.5 "
                  "reference_point_y = -2 reference_point_phi = 45\n"
                  " reference_momentum = 1e9\n array = 0 0 0 0 0 0 0  0.5 -2 0 0 2e9 0 1 }"),
            0);
  EXPECT_EQ(prtcls.REFPTX, 0.5);
  EXPECT_EQ(prtcls.REFPTY, -2.0);
  EXPECT_DOUBLE_EQ(prtcls.REFPHI, pi / 4);
  EXPECT_DOUBLE_EQ(prtcls.P0, 1957.047868709806);
  EXPECT_DOUBLE_EQ(prtcls.XP[0][ix_p], 2e9 * f);
  EXPECT_NEAR(prtcls.XP[0][ix_phi], pi / 4, 1e-15);  // +y of the data, beamline x at 45 deg
}

TEST_F(Particles, OrvexRecords) {
  // orvex: x, y, z (beam axis), px, py, pz, t [ns], q [nC], index, status flag
  ASSERT_EQ(block("{ format = orvex reference_point_x = 0.1 array =\n"
                  " 0.001 0.002 0.5  1e3 2e3 5e8  2.0 -0.1 1 5\n"
                  " 0 0 0.001  0 0 0  7.0 -0.2 2 4\n"
                  " 0 0 0.002  0 0 0  7.0 0.0 3 3\n"
                  " 0 -0.001 0  0 0 1e6  7.0 -0.3 4 3 }"),
            0);
  const auto& s = prtcls;
  ASSERT_EQ(s.NPART, 4);
  EXPECT_DOUBLE_EQ(s.CTPTCL, 2.0e-9 * 299792458.0);  // from the first record only
  const double p = std::sqrt(1e6 + 4e6 + 25e16);
  EXPECT_DOUBLE_EQ(s.XP[0][ix_x], 0.4);
  EXPECT_EQ(s.XP[0][ix_y], 0.001);
  EXPECT_EQ(s.XP[0][ix_z], 0.002);
  EXPECT_DOUBLE_EQ(s.XP[0][ix_p], f * p);
  EXPECT_DOUBLE_EQ(s.XP[0][ix_phi], std::atan2(1e3, 5e8));
  EXPECT_DOUBLE_EQ(s.XP[0][ix_theta], std::asin(2e3 / p));
  EXPECT_DOUBLE_EQ(s.XP[1][ix_x], 0.401);  // 1 mm further along the beam axis
  EXPECT_DOUBLE_EQ(s.XP[3][ix_z], 0.001);  // the outside y is vertical
  EXPECT_DOUBLE_EQ(s.XP[3][ix_p], f * std::sqrt(1e6 + 4e6 + 501e6 * 501e6));
  // charge from flags 3 and 5 only, and q != 0; every particle receives the force
  const bool charge[] = {true, false, false, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.LCHARGE[i], charge[i]) << i;
    EXPECT_TRUE(s.LFORCE[i]) << i;
  }
  // nC to C; the sum -0.4 nC is negative, so every charge is negated
  EXPECT_EQ(s.IQSIGN, -1);
  EXPECT_DOUBLE_EQ(s.QTOTAL, 0.4e-9);
  EXPECT_DOUBLE_EQ(s.XP[0][ix_q], 0.1e-9);
  EXPECT_DOUBLE_EQ(s.XP[1][ix_q], 0.2e-9);
}

TEST_F(Particles, ChargeFlagsOfFmt1) {
  ASSERT_EQ(block("{ array = 0 0 0 0 0 0 0  0 0 0 1e9 0 0 0  0 0 0 0 0 0 1e-12 }"), 0);
  EXPECT_FALSE(prtcls.LCHARGE[0]);
  EXPECT_TRUE(prtcls.LCHARGE[1]);
  EXPECT_TRUE(prtcls.LFORCE[0]);
  EXPECT_TRUE(prtcls.LFORCE[1]);
}

TEST_F(Particles, FailuresLeaveTheStoreEmpty) {
  const V arr{" error in array with particles", " error in particles"};
  const V own{" error in particles"};
  const std::string ref = "0 0 0 0 0 0 0  0 0 0 1e9 0 0 1e-12 ";
  struct Case {
    const char* what;
    std::string deck;
    V log;
  } cases[] = {
      {"no array", "{ format = fmt1 }", arr},
      {"empty array", "{ array = }", arr},
      {"header only", "{ array = 0 0 0 0 0 0 0 }", arr},
      {"header cut", "{ array = 0 0 0 }", arr},
      {"reference at rest", "{ array = 0 0 0 0 0 0 0  0 0 0 0 0 0 1e-12 }", arr},
      {"particle at rest", "{ array = " + ref + " 0 0 0 -1e9 0 0 1e-12 }", arr},
      {"zero given momentum", "{ reference_momentum = 0 array = " + ref + "}", arr},
      {"negative given momentum", "{ reference_momentum = -1e9 array = " + ref + "}", arr},
      {"fmt2 moving vertically",
       "{ format = fmt2 array = 0 0 0 0 0 0 0  0 0 0 0 0 1e9 1e-12  0 0.001 0 0 0 0 1e-12 }", arr},
      {"unreadable number", "{ array = " + ref + " 0 0 0 x 0 0 1e-12 }", arr},
      {"keyword after the data", "{ array = " + ref + " format = fmt1 }", arr},
      {"orvex integer", "{ format = orvex array = 0 0 0 0 0 1e9 0 1 1.5 3 }", arr},
      // coordinates, momenta and charges the tracking could not keep finite
      {"reference far away", "{ array = 0 0 0 0 0 0 0  1e79 0 0 1e9 0 0 1e-12 }", arr},
      {"reference beyond 100 km", "{ array = 0 0 0 0 0 0 0  0 0 -1.00001e5 1e9 0 0 1e-12 }", arr},
      {"point far away", "{ reference_point_y = 1e308 array = " + ref + "}", arr},
      {"particle far away", "{ array = " + ref + " 0 2e5 0 0 0 0 1e-12 }", arr},
      {"momentum beyond 1e20 eV/c", "{ array = 0 0 0 0 0 0 0  0 0 0 1.1e20 0 0 1e-12 }", arr},
      {"relative momentum overflows", "{ array = " + ref + " 0 0 0 1e308 1e308 0 1e-12 }", arr},
      {"charge of 2 C", "{ array = " + ref + " 0 0 0 0 0 0 2 }", arr},
      {"charges summing to infinity",
       "{ array = 0 0 0 0 0 0 0  0 0 0 1e9 0 0 1e308  0 0 0 0 0 0 1e308 }", arr},
      {"unknown keyword", "{ formats = fmt1 }", own},
      {"unknown format", "{ format = fmt3 }", own},
      {"unreadable point", "{ reference_point_x = 1m }", own},
      {"unreadable momentum", "{ reference_momentum = fast }", own},
      {"deck ends", "{ format = fmt1", own},  // the deck's end reads "exit"
      {"no =", "{ format fmt1 }", {" io error in getspc, expected:", " =", " error in particles"}},
      {"no {", "format = fmt1 }", {" io error in getspc, expected:", " {", " error in particles"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prtcls.P0 = 7.0;
    prtcls.CTPTCL = 3.0;
    EXPECT_EQ(block(c.deck), 1);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(prtcls.NPART, 0);
    EXPECT_FALSE(prtcls.LREGP);
    EXPECT_EQ(prtcls.P0, 7.0);
    EXPECT_EQ(prtcls.CTPTCL, 3.0);
    EXPECT_EQ(prtcls.REFPTX, 0.0);
    next_case();
  }
}

TEST_F(Particles, IncludedDataHoldsWholeRecords) {
  // a record cut by the end of its file reads the end marker as a number
  write("part", "0 0 0 0 0 0 0\n0 0 0 1e9 0 0\n");
  EXPECT_EQ(block("{ array = #file { name = part } 1e-12 }"), 1);
  EXPECT_EQ(log, (V{" error in array with particles", " error in particles"}));
  // records may continue after the included file, and a file may start after others
  next_case();
  write("head", "0.5 0 0 0 0 0 0\n");
  write("more", "0 0 0 0 0 0 2e-12\n");
  ASSERT_EQ(block("{ array = #file { name = head } 0 0 0 1e9 0 0 1e-12\n"
                  "#file { name = more } }"),
            0);
  EXPECT_EQ(prtcls.NPART, 2);
  EXPECT_EQ(prtcls.CTPTCL, 0.5);
  EXPECT_DOUBLE_EQ(prtcls.QTOTAL, 3e-12);
}

TEST_F(Particles, CapacityIsMaxprtParticles) {
  std::string data = "0 0 0 0 0 0 0\n0 0 0 1e9 0 0 1e-15\n";
  data.reserve(static_cast<std::size_t>(MAXPRT) * 16);
  for (int i = 1; i < MAXPRT; ++i) data += "0 0 0 0 0 0 0\n";
  write("big", data);
  ASSERT_EQ(block("{ array = #file { name = big } }"), 0);
  EXPECT_EQ(prtcls.NPART, MAXPRT);
  EXPECT_EQ(log.back(), " ");
  EXPECT_EQ(log[log.size() - 2], "  end of particles definition, npart =      300000");

  next_case();
  write("big", data);
  EXPECT_EQ(block("{ array = #file { name = big } 0 0 0 0 0 0 0 }"), 1);
  EXPECT_EQ(log, (V{" npart.ge.maxprt", " error in array with particles", " error in particles"}));
  EXPECT_EQ(prtcls.NPART, 0);
}

}  // namespace
}  // namespace qv::beamline
