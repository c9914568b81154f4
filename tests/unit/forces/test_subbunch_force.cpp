// The direct sub-bunch sum and the csr_p_to_m mesh driver with synthetic fields in place of the
// field library: the boosted Coulomb law of a point charge in uniform motion (closed forms ahead
// of and beside the charge), a uniform field (the turn into each particle's heading), chargeless
// particles, the symmetry of a bunch about its orbit, the mesh against the direct sum, a set
// without net charge, the progress lines and the test output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "forces/force2.hpp"
#include "forces/force3.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "forces/subbunch_field.hpp"
#include "run/freefmt.hpp"
#include "support/bunch.hpp"
#include "support/deck.hpp"
#include "support/synthetic_field.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;
using std::numbers::pi;
using test::coulomb_k;
using test::put;

constexpr double K = beamline::EVC_TO_MEC;

class SubBunchForce : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    forces = forces_t{};
    forces.ISHAPE = shape_sphere;
    forces.SIGLON = forces.SIGRAD = forces.SIGVER = 1e-3;
    forces.RINTMI = 1e-9;
    forces.SBOX = forces.RBOX = 0.5;
    beamline::latcom.NFB = 0;
    prtcls.NPART = 0;
  }
  void TearDown() override {
    use_field_library();
    DeckTest::TearDown();
  }

  /// One evaluation of the type on the store at ct = 1; the captured output lines in out.
  static std::vector<double> evaluate(int type, std::vector<std::string>* out = nullptr) {
    std::vector<double> fi(3 * static_cast<std::size_t>(prtcls.NPART), -99.0);
    capture();
    const int status =
        type == 2 ? force2(beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 1.0, fi)
                  : force3(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 1.0, fi);
    const auto l = lines();
    if (out != nullptr) *out = l;
    EXPECT_EQ(status, 0);
    return fi;
  }
};

// A uniform lab field (E_x, E_y) on every particle: along the heading E.e, across it (to the
// left) E.n, times the summed charge of the sources. Turning F2 with the F1 already turned
// would show at every heading but 0.
TEST_F(SubBunchForce, UniformFieldIsTurnedIntoEachHeading) {
  test::use_synthetic_uniform(3e5, -4e5);
  const std::array<double, 6> headings{0.0, pi / 6, pi / 2, 3.5, -2.0, 1.0};
  // Charges of 1, 2, 0, 3, 0, 4 pC; particle 5 receives no force.
  const std::array<double, 6> q{1e-12, 2e-12, 0.0, 3e-12, 0.0, 4e-12};
  prtcls.NPART = 6;
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    put(i, 0.1 * i, -0.2 * i, headings[k], 100.0 + i, q[k], i != 4);
  }
  const double qsum = 10e-12;
  const auto fi = evaluate(2);
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double c = std::cos(headings[k]), s = std::sin(headings[k]);
    const double along = i == 4 ? 0.0 : K * qsum * (3e5 * c - 4e5 * s);
    const double across = i == 4 ? 0.0 : K * qsum * (-4e5 * c - 3e5 * s);
    EXPECT_NEAR(fi[3 * k], along, 1e-15) << i;
    EXPECT_NEAR(fi[3 * k + 1], across, 1e-15) << i;
    EXPECT_EQ(fi[3 * k + 2], 0.0) << i;
  }
  EXPECT_EQ(test::synthetic.sources, 4);  // one path per charge-giving particle
}

// A point charge q in uniform motion (gamma 10, heading 0.5) and test particles around it:
// ahead on its line the field is k q/(gamma^2 d^2) along; beside it the electric field is
// gamma k q/d^2 across and c*Bz = beta times that, so a co-moving particle feels k q/(gamma d^2)
// and one of another speed and heading E sin(dpsi) along, E cos(dpsi) - beta' c*Bz across. The
// direct sum and the mesh (every receiver its own point: no cell holds four) agree with them.
TEST_F(SubBunchForce, BoostedCoulombAheadAndBesideACharge) {
  test::use_synthetic_coulomb(0.0);
  const double p = 10.0, g = std::sqrt(p * p + 1.0), b = p / g, q = 1e-12, d = 1e-3;
  const test::Frame fr{0.3, -0.2, 0.5};
  const double p5 = 5.0, b5 = p5 / std::sqrt(p5 * p5 + 1.0), dpsi = 0.3;
  prtcls.NPART = 6;
  const auto at = [&](int i, double u, double v, double phi, double pp, double qq, bool rec) {
    const auto [x, y] = fr.lab(u, v);
    put(i, x, y, phi, pp, qq, rec);
  };
  at(0, 0.0, 0.0, fr.phi, p, q, false);            // the charge
  at(1, d, 0.0, fr.phi, p, 0.0, true);             // ahead
  at(2, 0.0, d, fr.phi, p, 0.0, true);             // beside, left
  at(3, 0.0, -2 * d, fr.phi, p, 0.0, true);        // beside, right
  at(4, 0.0, 3 * d, fr.phi, p5, 0.0, true);        // beside, slower
  at(5, 0.0, 3 * d, fr.phi + dpsi, p, 0.0, true);  // beside, turned
  const double e3 = g * coulomb_k * q / (9 * d * d);
  const std::array<std::array<double, 2>, 6> want{{
      {0.0, 0.0},
      {K * coulomb_k * q / (g * g * d * d), 0.0},
      {0.0, K * coulomb_k * q / (g * d * d)},
      {0.0, -K * coulomb_k * q / (g * 4 * d * d)},
      {0.0, K * (e3 - b5 * b * e3)},
      {K * e3 * std::sin(dpsi), K * (e3 * std::cos(dpsi) - b * b * e3)},
  }};
  for (int type : {2, 3}) {
    const auto fi = evaluate(type);
    for (std::size_t i = 0; i < 6; ++i) {
      // Rounding of the positions turned through the lab frame: about 1e-12 of the force.
      const double scale = std::abs(want[i][0]) + std::abs(want[i][1]) + 1e-30;
      EXPECT_NEAR(fi[3 * i], want[i][0], 1e-10 * scale) << "type " << type << " particle " << i;
      EXPECT_NEAR(fi[3 * i + 1], want[i][1], 1e-10 * scale) << "type " << type << " particle " << i;
      EXPECT_EQ(fi[3 * i + 2], 0.0);
    }
  }
}

/// A Gaussian bunch about the frame's origin (rms su along, sv across), momenta about p0 with
/// rms spread dp, headings about the frame's with rms dphi; every particle charged and
/// receiving unless told otherwise. Particle 1 sits at the origin.
void gaussian_bunch(int n, const test::Frame& fr, double su, double sv, double p0, double dp,
                    double dphi, double q) {
  test::Lcg rng;
  prtcls.NPART = n;
  put(0, fr.x0, fr.y0, fr.phi, p0, q, true);
  for (int i = 1; i < n; ++i) {
    const auto [x, y] = fr.lab(su * rng.normal(), sv * rng.normal());
    put(i, x, y, fr.phi + dphi * rng.normal(), p0 * (1.0 + dp * rng.normal()), q, true);
  }
}

// Particles that give no charge add nothing: inserted between the others (receiving force in
// the direct sum, which shifts the observer count; outside the mesh's receivers in the mesh
// method, which keeps its points), they leave every other particle's force as it was.
TEST_F(SubBunchForce, ChargelessParticlesLeaveTheOthersForcesUnchanged) {
  test::use_synthetic_coulomb(2e-4);
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    gaussian_bunch(40, {1.0, 2.0, 0.7}, 1e-3, 5e-4, 20.0, 0.01, 1e-3, 1e-12);
    const auto before = evaluate(type);
    // Every third place gets a chargeless particle.
    std::vector<std::array<double, beamline::NXP>> xp;
    std::vector<bool> charge, force;
    std::vector<int> orig;
    for (int i = 0; i < 40; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (i % 3 == 2) {
        auto extra = prtcls.XP[k];
        extra[beamline::ix_x] += 2e-4;
        xp.push_back(extra);
        charge.push_back(false);
        force.push_back(type == 2);
        orig.push_back(-1);
      }
      xp.push_back(prtcls.XP[k]);
      charge.push_back(true);
      force.push_back(true);
      orig.push_back(i);
    }
    prtcls.NPART = static_cast<int>(xp.size());
    for (std::size_t k = 0; k < xp.size(); ++k) {
      prtcls.XP[k] = xp[k];
      prtcls.LCHARGE[k] = charge[k];
      prtcls.LFORCE[k] = force[k];
    }
    const auto after = evaluate(type);
    for (std::size_t k = 0; k < xp.size(); ++k) {
      if (orig[k] < 0) continue;
      const auto o = static_cast<std::size_t>(orig[k]);
      EXPECT_EQ(after[3 * k], before[3 * o]) << k;
      EXPECT_EQ(after[3 * k + 1], before[3 * o + 1]) << k;
    }
  }
}

/// The largest deviation of a from b in components 1 and 2, over the largest |b| there.
double relative_deviation(const std::vector<double>& a, const std::vector<double>& b, int c) {
  double dev = 0.0, peak = 0.0;
  for (std::size_t k = static_cast<std::size_t>(c); k < a.size(); k += 3) {
    dev = std::max(dev, std::abs(a[k] - b[k]));
    peak = std::max(peak, std::abs(b[k]));
  }
  return dev / peak;
}

// The mesh method carries a smooth field (a Coulomb law softened over 1 mm, seen in the rest
// frame of a source at gamma 3.2, so varying over 0.3 mm along) from the corners of the cells to
// the particles. Bilinear interpolation leaves an error quadratic in the cell size: cells of 0.1
// sub-bunch sizes (0.1 mm) keep the mesh within 1 % of the direct sum's peak, and halving the
// cells cuts the deviation about four times. Momenta and headings spread, so the mesh's
// reference observer and the turn to every particle are exercised.
TEST_F(SubBunchForce, MeshAgreesWithTheDirectSumForSmallCells) {
  test::use_synthetic_coulomb(1e-3);
  gaussian_bunch(2000, {-1.0, 0.5, 0.4}, 1e-3, 5e-4, 3.0, 0.01, 2e-3, 1e-12);
  const auto direct = evaluate(2);
  std::array<std::array<double, 2>, 2> dev{};
  for (std::size_t m = 0; m < 2; ++m) {
    forces.SBOX = forces.RBOX = m == 0 ? 0.1 : 0.2;
    std::vector<std::string> log;
    const auto meshed = evaluate(3, &log);
    ASSERT_GT(mesh.NBOX, 100);  // most particles sit in boxes
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("boxes =") == 2; }),
              1);
    for (int c = 0; c < 2; ++c)
      dev[m][static_cast<std::size_t>(c)] = relative_deviation(meshed, direct, c);
  }
  EXPECT_LT(dev[0][0], 0.01);
  EXPECT_LT(dev[0][1], 0.01);
  EXPECT_GT(dev[1][0], 3.0 * dev[0][0]);
  EXPECT_GT(dev[1][1], 3.0 * dev[0][1]);
}

// A bunch symmetric about its straight orbit (pairs at +v and -v with the same momentum and the
// orbit's heading) feels a longitudinal force symmetric and a horizontal force antisymmetric
// across it, in both methods.
TEST_F(SubBunchForce, BunchSymmetricAboutItsOrbitFeelsAnAntisymmetricHorizontalForce) {
  test::use_synthetic_coulomb(3e-4);
  const test::Frame fr{2.0, -1.0, 2.2};
  test::Lcg rng;
  const int pairs = 150;
  prtcls.NPART = 2 * pairs + 1;
  put(0, fr.x0, fr.y0, fr.phi, 30.0, 1e-12, true);
  for (int j = 0; j < pairs; ++j) {
    const double u = 1e-3 * rng.normal(), v = std::abs(4e-4 * rng.normal()),
                 p = 30.0 * (1.0 + 0.01 * rng.normal());
    for (int side : {0, 1}) {
      const auto [x, y] = fr.lab(u, side == 0 ? v : -v);
      put(1 + 2 * j + side, x, y, fr.phi, p, 1e-12, true);
    }
  }
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    const auto fi = evaluate(type);
    double peak = 0.0;
    for (double f : fi) peak = std::max(peak, std::abs(f));
    ASSERT_GT(peak, 0.0);
    // Rounding of positions turned through the lab frame.
    EXPECT_NEAR(fi[1], 0.0, 1e-9 * peak);
    for (int j = 0; j < pairs; ++j) {
      const auto a = 3 * static_cast<std::size_t>(1 + 2 * j), b = a + 3;
      EXPECT_NEAR(fi[a], fi[b], 1e-9 * peak) << j;
      EXPECT_NEAR(fi[a + 1], -fi[b + 1], 1e-9 * peak) << j;
    }
  }
}

// Without any charge the mesh method builds no path and no polygon and gives zero force. Charges
// that cancel still have a field: +q, -q and a chargeless particle (one of them off the others'
// heading) get from the mesh method what the direct sum gives them, not zero.
TEST_F(SubBunchForce, MeshSumsChargesThatCancelAndNothingWithoutCharge) {
  test::use_synthetic_coulomb(1e-4);
  prtcls.NPART = 4;
  for (int i = 0; i < 4; ++i) put(i, 1e-3 * i, 2e-4 * (i % 2), 0.1, 50.0, 0.0, true);
  EXPECT_EQ(charge_of(beamline::xp_flat(prtcls)), Charge::none);
  mesh.MPOLY.fill({-7.0, 7.0});
  test::synthetic.sources = 0;
  for (double f : evaluate(3)) EXPECT_EQ(f, 0.0);
  EXPECT_EQ(test::synthetic.sources, 0);
  EXPECT_EQ(mesh.MPOLY[3], (Vertex{-7.0, 7.0}));

  prtcls.NPART = 3;
  put(0, 0.0, 0.0, 0.1, 50.0, 1e-12, true);
  put(1, 3e-4, 1e-4, 0.1, 50.0, -1e-12, true);
  put(2, -2e-4, 2e-4, 0.1, 50.0, 0.0, true);
  EXPECT_EQ(charge_of(beamline::xp_flat(prtcls)), Charge::cancels);
  EXPECT_FALSE(net_charge(beamline::xp_flat(prtcls)));
  const auto direct = evaluate(2);
  const auto meshed = evaluate(3);
  double peak = 0.0;
  for (double f : direct) peak = std::max(peak, std::abs(f));
  ASSERT_GT(peak, 0.0);
  for (std::size_t k = 0; k < direct.size(); ++k)
    EXPECT_NEAR(meshed[k], direct[k], 1e-12 * peak) << k;
  // The chargeless particle feels both: the sum is not that of either alone.
  EXPECT_GT(std::abs(direct[6]) + std::abs(direct[7]), 0.0);
  prtcls.XP[1][beamline::ix_q] = -0.5e-12;
  EXPECT_EQ(charge_of(beamline::xp_flat(prtcls)), Charge::net);
}

// The progress lines: the direct sum names the first and the last source, and every hundredth
// from 900 particles on; the mesh method every hundredth from 1000 on. One charged receiver
// keeps the sums cheap.
TEST_F(SubBunchForce, ProgressLinesOfBothMethods) {
  test::use_synthetic_uniform(1.0, 0.0);
  struct Case {
    int type, n;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {2,
       899,
       {"  isrc       =           1  npart =         899",
        "  isrc       =         899  npart =         899"}},
      {2, 900, {}},
      {3, 999, {}},
      {3, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.n));
    prtcls.NPART = c.n;
    for (int i = 0; i < c.n; ++i) put(i, 1e-6 * i, 0.0, 0.0, 10.0, i == 0 ? 1e-12 : 0.0, i < 2);
    std::vector<std::string> out;
    (void)evaluate(c.type, &out);
    std::vector<std::string> progress;
    for (const auto& l : out)
      if (l.find("isrc") != std::string::npos) progress.push_back(l);
    if (!c.lines.empty()) {
      EXPECT_EQ(progress, c.lines);
    } else if (c.type == 2) {
      ASSERT_EQ(progress.size(), 10u);  // 1, 100, ..., 900
      EXPECT_EQ(progress[1], "  isrc       =         100  npart =         900");
    } else if (c.n == 999) {
      EXPECT_TRUE(progress.empty());
    } else {
      ASSERT_EQ(progress.size(), 10u);  // 100, ..., 1000
      EXPECT_EQ(progress[0], " isrc=         100  npart=        1000");
    }
  }
}

// Test output of the direct sum: the sizes in the log and "fc2.dat", one line per particle of
// its position relative to particle 1 and its force in E13.6.
TEST_F(SubBunchForce, TestOutputWritesTheSizesAndFc2) {
  test::use_synthetic_uniform(1e6, 0.0);
  forces.ISHAPE = shape_ellipsoid;
  forces.SIGLON = 1e-4;
  forces.SIGRAD = 2e-4;
  forces.SIGVER = 3e-4;
  forces.LTEST = true;
  prtcls.NPART = 3;
  put(0, 1.0, 2.0, 0.0, 1.0, 1e-9, true);
  put(1, 1.5, 1.75, 0.0, 1.0, 0.0, true);
  put(2, 0.0, 2.0, 0.0, 1.0, 0.0, false);
  std::vector<std::string> out;
  const auto fi = evaluate(2, &out);
  const double beta1 = 1.0 / std::sqrt(2.0);
  const std::vector<std::string> log = {" " + (run::ListOut() << "ctsig =" << 1e-4 / beta1).str(),
                                        "  sigmar=   2.0000000000000001E-004",
                                        "  sigmaz=   2.9999999999999997E-004", " "};
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(out.end() - 4, out.end()), log);
  // The receivers: 1e6 V/m times 1 nC along their heading (1.957e-9 m_e c/m).
  EXPECT_EQ(read("fc2.dat"),
            "  0.000000E+00  0.000000E+00  0.195705E-08  0.000000E+00\n"
            "  0.500000E+00 -0.250000E+00  0.195705E-08  0.000000E+00\n"
            " -0.100000E+01  0.000000E+00  0.000000E+00  0.000000E+00\n");
  EXPECT_EQ(fi[6], 0.0);
}

}  // namespace
}  // namespace qv::forces
