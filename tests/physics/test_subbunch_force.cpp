// The direct sub-bunch sum with the field library against closed forms: a thin bunch deep in a
// long bend feels the steady-state CSR force of the projected theory for the line density
// smoothed by the sub-bunch, and particles beside a sub-bunch far behind a bend feel the field of
// its charges in uniform motion (the boosted Coulomb law), antisymmetric across the orbit.
//
// Both need the retarded integration of the field library. While it gives no field at all (the
// field of a sub-bunch 1 mm beside its straight path is exactly zero) they are skipped and say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "../support/beamline.hpp"
#include "../support/bunch.hpp"
#include "../support/csr_closed_forms.hpp"
#include "../support/gaussian.hpp"
#include "../support/source_path.hpp"
#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "fieldlib/fieldlib.hpp"
#include "forces/force2.hpp"
#include "forces/force3.hpp"
#include "forces/force_entry.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "forces/subbunch_field.hpp"

namespace qv::forces {
namespace {

using namespace test::csr_closed_forms;
using beamline::prtcls;

/// Whether the field library gives a field: a sub-bunch on a straight path, seen 1 mm beside it.
bool library_gives_field() {
  const test::Orbit orbit(0.0, 0.0, 0.0);
  const test::SyntheticSource src{orbit, 100.0, 5.0};
  test::give_field_settings(1e-12, 5.0);
  src.build(std::vector<double>{0.0, 10.0});
  fieldlib::fldvec w{};
  fieldlib::field(0.0, {0.0, 1e-3, 0.0}, 100.0, {1.0, 0.0, 0.0}, w);
  return std::any_of(w.begin(), w.end(), [](double v) { return v != 0.0; });
}

/// The settings of a spherical sub-bunch of rms size sigma, without shielding.
void sphere(double sigma) {
  forces = forces_t{};
  forces.ITYPE = 2;
  forces.ISHAPE = shape_sphere;
  forces.SIGLON = forces.SIGRAD = forces.SIGVER = sigma;
  forces.RINTMI = 1e-9;
  forces.SHIMAX = 0.5;
}

/// The lattice frame at the given boundary (1-based): its point and the orbit's heading there.
test::Frame frame_at(int k) {
  const auto& b = beamline::latcom.FB[beamline::boundary(k)];
  return {b[beamline::fb_x], b[beamline::fb_y], std::atan2(b[beamline::fb_ty], b[beamline::fb_tx])};
}

std::vector<double> direct_sum() {
  prtcls.LREGP = false;
  beamline::latcom.LREGL = false;
  EXPECT_EQ(beamline::inila2(), 0);
  std::vector<double> fi(3 * static_cast<std::size_t>(prtcls.NPART));
  EXPECT_EQ(force2(beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), prtcls.CTPTCL, fi), 0);
  return fi;
}

// 4 m into a bend of R = 10 m (0.4 rad; the bend's start lies hundreds of bunch lengths back),
// a Gaussian bunch of 50 um rms at 5 GeV with spherical sub-bunches of 20 um: the sub-bunches
// smear the line density into a Gaussian of rms sqrt(50^2 + 20^2) um, and the longitudinal force
// is the steady-state field of that density (the projected type's law). The sub-bunch's width is
// far below (sigma^2 R)^(1/3) = 3 mm, so the line model holds; a few % for the transverse size,
// the finite sum and the library's accuracy.
TEST(SubBunchPhysics, ThinBunchDeepInALongBendFeelsTheSteadyStateForce) {
  use_field_library();
  if (!library_gives_field()) GTEST_SKIP() << "the field library gives no field yet";
  const double p0 = 1e4, r = 10.0, qtot = 1e-9, sigb = 50e-6, sigs = 20e-6;
  const double beta = test::beta_of(p0);
  test::LineBuilder line(p0);
  (void)line.field(1.0);
  (void)line.field(5.0, r);
  (void)line.field(1.0);
  const double a = 0.4;
  const double xr = 1.0 + r * std::sin(a), yr = -r * (1.0 - std::cos(a));
  const test::Frame fr{xr, yr, -a};
  sphere(sigs);
  const int n = 200;
  const auto lags = test::gaussian_lags(n, sigb);
  prtcls.NPART = n + 1;
  prtcls.CTPTCL = 4.0 / beta + 1.0 / beta;
  test::put(0, xr, yr, fr.phi, p0, 0.0, true);  // the reference particle, uncharged
  for (int i = 1; i <= n; ++i) {
    const auto [x, y] = fr.lab(-beta * lags[static_cast<std::size_t>(i - 1)], 0.0);
    test::put(i, x, y, fr.phi, p0, qtot / n, i % 10 == 5);
  }
  const auto fi = direct_sum();
  const double sigtot = std::sqrt(sigb * sigb * beta * beta + sigs * sigs);
  double peak = 0.0, dev = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (!prtcls.LFORCE[static_cast<std::size_t>(i)]) continue;
    const double u = lags[static_cast<std::size_t>(i - 1)];
    const double want = -qtot * beamline::EVC_TO_MEC * w_steady(-u * beta, r, sigtot) / fourpieps0;
    peak = std::max(peak, std::abs(want));
    dev = std::max(dev, std::abs(fi[3 * static_cast<std::size_t>(i)] - want));
  }
  EXPECT_LT(dev, 0.04 * peak);
}

// Between plates 10 cm apart (images every 5 cm, up to 10 cm) a bunch of 30 um at gamma 1000
// travels from 0.410 to 0.418 m into a bend of 1 m radius. The first images observe the bunch
// from 5 cm above and below, and their retarded windows reach back to the bend's entrance, which
// crosses them during this travel: the longitudinal force on a particle one sigma ahead of the
// centre changes smoothly with the bunch's position (the windows and the entrance move by a
// centimetre for each other), without jumps where a mesh point and the entrance meet.
TEST(SubBunchPhysics, ForceBetweenPlatesIsSmoothWhileTheEntranceCrossesTheImagesWindows) {
  use_field_library();
  const double p0 = 1000.0, r = 1.0, sig = 30e-6;
  const double beta = test::beta_of(p0);
  test::LineBuilder line(p0);
  (void)line.field(1.0);
  (void)line.field(1.0, r);
  (void)line.field(1.0);
  sphere(sig);
  forces.SHIELD = 0.05;
  forces.SHIMAX = 0.1;
  // The orbit in the bend: the entrance at (1, 0) heading along +x, turning clockwise.
  auto put_on_arc = [&](int i, double a, double q, bool receives) {
    test::put(i, 1.0 + r * std::sin(a / r), -r * (1.0 - std::cos(a / r)), -a / r, p0, q, receives);
  };
  std::vector<double> f;
  const int n = 33;
  for (int k = 0; k < n; ++k) {
    const double a = 0.410 + 0.008 * k / (n - 1);
    prtcls.NPART = 2;
    prtcls.CTPTCL = (1.0 + a) / beta;
    put_on_arc(0, a, 1e-12, false);
    put_on_arc(1, a + sig, 0.0, true);
    f.push_back(direct_sum()[3]);
  }
  double peak = 0.0;
  double kink = 0.0;
  for (int k = 0; k < n; ++k) {
    const auto i = static_cast<std::size_t>(k);
    peak = std::max(peak, std::abs(f[i]));
    if (k > 0 && k + 1 < n) kink = std::max(kink, std::abs(f[i] - 0.5 * (f[i - 1] + f[i + 1])));
  }
  EXPECT_GT(peak, 0.0);
  // Its second differences over steps of 0.25 mm: 2e-6 of the force (with the entrance left
  // out of the integral between two mesh points, bumps of 4 % and kinks of 3e-3).
  EXPECT_LT(kink, 1e-4 * peak);
}

/// The field across the orbit at the distance d beside the centre of a Gaussian line of charges
/// of rms length sigma moving with gamma, per coulomb: the boosted Coulomb law gamma k d /
/// (d^2 + gamma^2 s^2)^(3/2) over the line density.
double boosted_line_field(double d, double sigma, double gamma) {
  const auto f = [&](double s) {
    const double r2 = d * d + gamma * gamma * s * s;
    return lambda(s, sigma) * gamma * d / (r2 * std::sqrt(r2));
  };
  return integrate(f, -8.0 * sigma, 8.0 * sigma, 1e-10 * gamma / (d * d)) / fourpieps0;
}

// 25 m behind a bend at 50 MeV the radiation of the bend has overtaken the bunch by more than
// ten of its lengths: what is left is the field of the sub-bunch in uniform motion. Particles at
// 1 and 2 mm on either side of a sub-bunch of 100 um (d = 10 and 20 sigma, so the sub-bunch's
// width changes the field by about (sigma/d)^2 = 1 %) feel E/gamma^2 across, pointing away from
// it, and nothing along.
TEST(SubBunchPhysics, FarBehindABendTheFieldIsTheBoostedCoulombLaw) {
  use_field_library();
  if (!library_gives_field()) GTEST_SKIP() << "the field library gives no field yet";
  const double p0 = 100.0, q = 1e-12, sig = 100e-6;
  const double gamma = std::sqrt(p0 * p0 + 1.0);
  test::LineBuilder line(p0);
  (void)line.field(1.0);
  (void)line.field(1.0, 5.0);
  (void)line.field(40.0);
  test::Frame fr = frame_at(2);
  const auto [x0, y0] = fr.lab(25.0, 0.0);
  fr = {x0, y0, fr.phi};
  sphere(sig);
  const std::array<double, 4> offsets{1e-3, -1e-3, 2e-3, -2e-3};
  prtcls.NPART = 5;
  prtcls.CTPTCL = 27.0 / test::beta_of(p0);
  test::put(0, x0, y0, fr.phi, p0, q, false);
  for (int i = 1; i <= 4; ++i) {
    const auto [x, y] = fr.lab(0.0, offsets[static_cast<std::size_t>(i - 1)]);
    test::put(i, x, y, fr.phi, p0, 0.0, true);
  }
  const auto fi = direct_sum();
  for (int i = 1; i <= 4; ++i) {
    const double d = offsets[static_cast<std::size_t>(i - 1)];
    const double want = std::copysign(
        q * beamline::EVC_TO_MEC * boosted_line_field(std::abs(d), sig, gamma) / (gamma * gamma),
        d);
    EXPECT_NEAR(fi[3 * static_cast<std::size_t>(i) + 1], want, 0.03 * std::abs(want)) << d;
    EXPECT_LT(std::abs(fi[3 * static_cast<std::size_t>(i)]), 0.01 * std::abs(want)) << d;
  }
  EXPECT_NEAR(fi[4], -fi[7], 1e-3 * std::abs(fi[4]));
  EXPECT_NEAR(fi[10], -fi[13], 1e-3 * std::abs(fi[10]));
}

/// Observers' leads over the sub-bunch's centre in the entrance-transient cases, in sigma.
const std::vector<double> entrance_leads = {-2.0, -1.0, 0.0, 1.0, 2.0};

/// A charged sub-bunch (rms size sig, charge q, momentum p0) at the angle `angle` into a bend of
/// radius r after a straight of the given length, and uncharged particles riding with it on the
/// orbit at entrance_leads: the lattice, the settings and the particles.
void entrance_bunch(double straight, double r, double angle, double p0, double sig, double q) {
  test::LineBuilder line(p0);
  (void)line.field(straight);
  (void)line.field(1.0, r);
  (void)line.field(1.0);
  const test::Frame fr{straight + r * std::sin(angle), -r * (1.0 - std::cos(angle)), -angle};
  sphere(sig);
  const auto& zs = entrance_leads;
  prtcls.NPART = static_cast<int>(zs.size()) + 1;
  prtcls.CTPTCL = (straight + r * angle) / test::beta_of(p0);
  test::put(0, fr.x0, fr.y0, fr.phi, p0, q, false);
  for (std::size_t i = 0; i < zs.size(); ++i) {
    const auto [x, y] = fr.lab(zs[i] * sig, 0.0);
    test::put(static_cast<int>(i) + 1, x, y, fr.phi, p0, 0.0, true);
  }
}

/// The largest deviation of the longitudinal forces fi on those particles from the entrance
/// transient, as a fraction of its peak.
double entrance_deviation(const std::vector<double>& fi, double r, double angle, double sig,
                          double q) {
  double peak = 0.0, dev = 0.0;
  for (std::size_t i = 0; i < entrance_leads.size(); ++i) {
    const double z = entrance_leads[i] * sig;
    const double want = -q * beamline::EVC_TO_MEC * w_entrance(z, angle, r, sig) / fourpieps0;
    peak = std::max(peak, std::abs(want));
    dev = std::max(dev, std::abs(fi[3 * (i + 1)] - want));
  }
  return dev / peak;
}

// A sub-bunch of 20 um 1 cm to 40 cm into a bend of R = 10 m after a long straight, at momenta
// from 50 GeV/c to the 1e20 eV/c that the particles layer accepts: the force on particles riding
// with it on the orbit is the entrance transient of the ultrarelativistic theory, which no longer
// depends on gamma once 1 / gamma is far below the bend's angle and its space charge (1 / gamma^2)
// far below the transient. Up to the largest Lorentz factor at which the fields hold (2e6) the
// force entry gives it within 1 % of its peak; above it the entry refuses the evaluation, where
// it gave a force 12 % of the peak off 10 cm into the bend at 1e14 eV/c, and 1e52 times the peak
// at 1e17 eV/c.
TEST(SubBunchPhysics, EntranceTransientAtEveryMomentumOrARefusal) {
  use_field_library();
  if (!library_gives_field()) GTEST_SKIP() << "the field library gives no field yet";
  const double r = 10.0, sig = 20e-6, q = 1e-12;
  for (const double angle : {0.001, 0.01, 0.04}) {
    for (const double p_evc : {5e10, 1e12, 1e14, 1e17, 1e20}) {
      const double p0 = p_evc * beamline::EVC_TO_MEC;
      SCOPED_TRACE(testing::Message() << "angle " << angle << " p " << p_evc << " eV/c");
      entrance_bunch(3.0, r, angle, p0, sig, q);
      prtcls.LREGP = false;
      beamline::latcom.LREGL = false;
      ASSERT_EQ(beamline::inila2(), 0);
      std::vector<double> fi(3 * entrance_leads.size() + 3, 0.0);
      const int status =
          forcei(2, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), prtcls.CTPTCL, fi);
      if (std::sqrt(p0 * p0 + 1.0) > max_lorentz_factor) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(forces.NFAIL, 1);
        for (const double v : fi) EXPECT_EQ(v, 0.0);
        continue;
      }
      ASSERT_EQ(status, 0);
      EXPECT_LT(entrance_deviation(fi, r, angle, sig, q), 0.01);
    }
  }
}

// The smallest sub-bunch the forces layer accepts (1e-9 m), a kilometre down the line, where the
// path's lengths and times keep their digits down to some 1e-13 m: its fields are those of the
// closed forms as for large sizes. At gamma 1e6, 0.4 m into a bend of 10 m, the force on
// particles riding with it is the entrance transient within 1e-3 of its peak (1e-4 for large
// sizes, the sub-bunch's own space charge 3e-5; 2e-3 at 1e-11 m and 2 % at 1e-12 m); at gamma 100
// on a straight, particles 50 um beside it feel its boosted Coulomb field within 1e-4 (1e-5 for
// large sizes, 3e-4 at 1e-11 m).
TEST(SubBunchPhysics, SmallestSubBunchAKilometreDownTheLineKeepsItsFields) {
  use_field_library();
  if (!library_gives_field()) GTEST_SKIP() << "the field library gives no field yet";
  const double sig = min_subbunch_size, q = 1e-12, pre = 1000.0;
  const double r = 10.0, angle = 0.04;
  entrance_bunch(pre + 3.0, r, angle, 1e6, sig, q);
  EXPECT_LT(entrance_deviation(direct_sum(), r, angle, sig, q), 1e-3);

  // 10 m down a straight of 1013 m.
  const double p0 = 100.0, d = 50e-6, s = pre + 10.0;
  const double gamma = std::sqrt(p0 * p0 + 1.0);
  test::LineBuilder line(p0);
  (void)line.field(s + 3.0);
  (void)line.field(1.0, r);
  (void)line.field(1.0);
  sphere(sig);
  prtcls.NPART = 3;
  prtcls.CTPTCL = s / test::beta_of(p0);
  test::put(0, s, 0.0, 0.0, p0, q, false);
  test::put(1, s, d, 0.0, p0, 0.0, true);
  test::put(2, s, -d, 0.0, p0, 0.0, true);
  const auto fi = direct_sum();
  const double want =
      q * beamline::EVC_TO_MEC * boosted_line_field(d, sig, gamma) / (gamma * gamma);
  EXPECT_NEAR(fi[4], want, 1e-4 * want);
  EXPECT_NEAR(fi[7], -want, 1e-4 * want);
}

// A mono-energetic bunch on a straight line of drifts: every source's sub-bunch has the path of
// the bunch centroid shifted and its field is that of the green sub-bunch at the same relative
// position, so the Green's table (csr_g_to_p) gives the direct sum's forces (csr_p_to_p) to the
// table's interpolation error: within 1 % of the peak force. The table costs a fraction of the
// direct sum's field evaluations.
TEST(SubBunchPhysics, GreensTableEqualsTheDirectSumInADrift) {
  use_field_library();
  if (!library_gives_field()) GTEST_SKIP() << "the field library gives no field yet";
  const double p0 = 100.0, sigb = 300e-6, sigs = 100e-6;
  test::LineBuilder line(p0);
  (void)line.field(2.0);
  (void)line.field(2.0);
  (void)line.field(2.0);
  test::Frame fr = frame_at(2);
  const auto [x0, y0] = fr.lab(0.5, 0.0);
  fr = {x0, y0, fr.phi};
  sphere(sigs);
  const int n = 120;
  test::Lcg rng;
  prtcls.NPART = n;
  prtcls.CTPTCL = 2.5 / test::beta_of(p0);
  for (int i = 0; i < n; ++i) {
    const auto [x, y] =
        fr.lab(i == 0 ? 0.0 : sigb * rng.normal(), i == 0 ? 0.0 : 2e-4 * rng.normal());
    test::put(i, x, y, fr.phi, p0, 1e-12, true);
  }
  const auto direct = direct_sum();
  gmeshi();
  std::vector<double> table(direct.size());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(force3(4, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), prtcls.CTPTCL, table),
            0);
  (void)::testing::internal::GetCapturedStdout();
  double peak = 0.0, dev = 0.0;
  for (std::size_t k = 0; k < direct.size(); ++k) {
    peak = std::max(peak, std::abs(direct[k]));
    dev = std::max(dev, std::abs(table[k] - direct[k]));
  }
  EXPECT_GT(peak, 0.0);
  EXPECT_LT(dev, 0.01 * peak) << "peak " << peak;
}

/// A bunch of 5 GeV/c (n particles, 50 um long, 100 um wide, sub-bunches of 20 um) 0.25 m of arc
/// into a bend of 0.3 m and 10.35 m radius after 0.5 m of straight: the bend in one piece
/// (gap < 0) or as two halves with a drift of `gap` between them, the bunch 0.1 m past the joint
/// in both (moved by the gap along the heading there).
void split_bend_bunch(double gap, int n) {
  const double p0 = 5e9 * beamline::EVC_TO_MEC, r = 10.35, sigb = 50e-6, sigx = 100e-6;
  const double beta = test::beta_of(p0);
  test::LineBuilder line(p0);
  (void)line.field(0.5);
  if (gap < 0.0) {
    (void)line.field(0.3, r);
  } else {
    (void)line.field(0.15, r);
    (void)line.field(gap);
    (void)line.field(0.15, r);
  }
  (void)line.field(1.0);
  const double a = 0.25 / r, joint = 0.15 / r, g = std::max(gap, 0.0);
  const test::Frame fr{0.5 + r * std::sin(a) + g * std::cos(joint),
                       -r * (1.0 - std::cos(a)) - g * std::sin(joint), -a};
  sphere(20e-6);
  test::Lcg rng;
  prtcls.NPART = n;
  prtcls.CTPTCL = (0.75 + g) / beta;
  for (int i = 0; i < n; ++i) {
    const auto [x, y] =
        fr.lab(i == 0 ? 0.0 : sigb * rng.normal(), i == 0 ? 0.0 : sigx * rng.normal());
    test::put(i, x, y, fr.phi, p0, 1e-9 / n, true);
  }
}

/// The Green's table's forces (csr_g_to_p) on the particle store, from a new table.
std::vector<double> table_sum() {
  prtcls.LREGP = false;
  beamline::latcom.LREGL = false;
  EXPECT_EQ(beamline::inila2(), 0);
  gmeshi();
  std::vector<double> fi(3 * static_cast<std::size_t>(prtcls.NPART));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(force3(4, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), prtcls.CTPTCL, fi), 0);
  (void)::testing::internal::GetCapturedStdout();
  return fi;
}

/// The largest longitudinal force of fi, and the largest difference of fi from ref.
std::array<double, 2> peak_and_deviation(const std::vector<double>& fi,
                                         const std::vector<double>& ref) {
  double peak = 0.0, dev = 0.0;
  for (std::size_t k = 0; k < ref.size(); ++k) {
    if (k % 3 == 0) peak = std::max(peak, std::abs(ref[k]));
    dev = std::max(dev, std::abs(fi[k] - ref[k]));
  }
  return {peak, dev};
}

// A bend written as two halves with a short drift between them is, to its field, the bend in
// one piece: a drift of 1 um changes the direct field by 8e-6 of the peak force, 1 nm by 3e-6
// (the integration's own noise). The Green's table's rows along s are laid out around the change
// points of the path and resolve s to the fine row step of 0.2 sub-bunch lengths (4 um): a drift
// far shorter than that must not lay out the rows anew (its change points shifted them by a fifth
// of a step and the forces by 1.2e-3 of the peak, the table's own interpolation error being some
// 5e-3). Up to 1 um the forces stay within 1e-4 of the peak of those of the bend in one piece
// (4e-6 measured); drifts of 0.1 mm and 1 mm are real changes of the path, and there the table
// gives the direct sum (csr_p_to_p) on the same path within 1 % of the peak (its interpolation
// error, 4e-3 measured; as in a drift).
TEST(SubBunchPhysics, GreensTableOfABendInTwoHalvesIsThatOfTheBendInOnePiece) {
  use_field_library();
  if (!library_gives_field()) GTEST_SKIP() << "the field library gives no field yet";
  const int n = 12;
  split_bend_bunch(-1.0, n);
  const auto whole = table_sum();
  for (const double gap : {1e-12, 1e-9, 1e-6}) {
    split_bend_bunch(gap, n);
    const auto [peak, dev] = peak_and_deviation(table_sum(), whole);
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(dev, 1e-4 * peak) << "gap " << gap << " peak " << peak;
  }
  for (const double gap : {1e-4, 1e-3}) {
    split_bend_bunch(gap, n);
    const auto table = table_sum();
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](double v) { return std::isfinite(v); }));
    const auto [peak, dev] = peak_and_deviation(table, direct_sum());
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(dev, 0.01 * peak) << "gap " << gap << " peak " << peak;
  }
}

}  // namespace
}  // namespace qv::forces
