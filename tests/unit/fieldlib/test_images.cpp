// Shielding plates by image charges: the image sum against the explicit sum of free fields at
// the image positions with their signs and taper (a synthetic free field stands in for the
// retarded integration); no shielding gives the free field bit for bit; the images of a sub-bunch
// in uniform motion against the boosted Coulomb field of its line density; the boundary
// conditions on a plate, tangential E and normal B vanishing as the series grows; and with the
// library's own free field, the hand-over of the far images to uniform motion and the 1dmirror
// switch, each against the image sum written out image by image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fieldlib/internal.hpp"
#include "support/source_path.hpp"

namespace qv::fieldlib {
namespace {

using test::clight;
using test::Orbit;
using test::SyntheticSource;

constexpr double coulomb = 8987551787.366543;

/// Replaces the free-space field for the life of the object.
struct FreeFieldHook {
  explicit FreeFieldHook(FreeField f) { free_field = f; }
  ~FreeFieldHook() { free_field = freesp; }
  FreeFieldHook(const FreeFieldHook&) = delete;
  FreeFieldHook& operator=(const FreeFieldHook&) = delete;
};

/// A made-up field that differs in every word and with every coordinate; its source interval is
/// never on the straight far end, so that every image is taken as a near image.
std::vector<Vec3> calls;
fldacc synthetic_at(const Vec3& r) {
  fldacc w{};
  for (std::size_t i = 0; i < NFLDA; ++i) {
    const double a = static_cast<double>(i + 1);
    w[i] = a * std::cos(37.0 * r[2] + a) + 3.0 * r[0] - a * r[1] + 1.0 / (1.0 + r[2] * r[2]);
  }
  return w;
}
void synthetic(double, const Vec3& robs, double, const Vec3&, fldacc& w, bool) {
  calls.push_back(robs);
  w = synthetic_at(robs);
  f12dat.S1 = -1e9;
  f12dat.S2 = 1e9;
}

class Images : public testing::Test {
 protected:
  void SetUp() override {
    reset_fieldlib();
    calls.clear();
    static const Orbit line(0.0, 0.0, 0.0);
    static const SyntheticSource src{line, 20.0, 0.0};
    src.build(std::vector<double>{-3.0, -1.0, 1.0, 3.0});
    test::give_field_settings(1e-12, 5.0);
    lamini(1e-9, 1e-12, 5.0);
    pthini();
    fsmini({0.0, 1e-3, 0.0}, acclim.Slow, acclim.Shigh, 1e-12);
  }
};

TEST_F(Images, ImageSumIsTheExplicitSumWithSignsAndTaper) {
  const FreeFieldHook hook(synthetic);
  struct Case {
    double hc;
    double hmax;
    int pairs;  // N + 1
  };
  // hmax/hc = 3.5 and 3 (four pairs, the last beyond the range with a negative weight), a
  // negative range (the taper is even), and one pair.
  const Case cases[] = {{0.25, 0.875, 4}, {0.25, 0.75, 4}, {0.25, -0.875, 4}, {0.25, 0.3, 2}};
  for (const Case& c : cases) {
    for (double z : {0.0, 0.03}) {
      const Vec3 robs = {0.001, 0.002, z};
      calls.clear();
      fldacc w{};
      fldmir(0.0, robs, 20.0, {1.0, 0.0, 0.0}, w, c.hc, c.hmax, false);
      ASSERT_EQ(calls.size(), static_cast<std::size_t>(1 + 2 * c.pairs));
      fldacc want = synthetic_at(robs);
      for (int k = 1; k <= c.pairs; ++k) {
        const double weight =
            (k % 2 == 0 ? 1.0 : -1.0) * std::cos(std::numbers::pi / 2.0 * k * c.hc / c.hmax);
        const fldacc lo = synthetic_at({robs[0], robs[1], z - k * c.hc});
        const fldacc hi = synthetic_at({robs[0], robs[1], z + k * c.hc});
        for (std::size_t i = 0; i < NFLDA; ++i) want[i] += weight * (lo[i] + hi[i]);
      }
      for (std::size_t i = 0; i < NFLDA; ++i)
        EXPECT_NEAR(w[i], want[i], 1e-13 * (1.0 + std::abs(want[i]))) << c.hmax << " " << i;
      // The observer handed in is as it was.
      EXPECT_EQ(robs[2], z);
    }
  }
  // The last pair's weight at hmax = 3 hc: cos(2 pi/3) = -0.5.
  EXPECT_NEAR(mirwin(4.0, 3.0), -0.5, 1e-15);
}

TEST_F(Images, StraightFarEndSearchEndsAtTheRoundingOfItsArcLength) {
  // The straight far end is bisected down to c sigmat; its end here is a bend 2 km back, where a
  // sub-bunch shorter than the rounding of arc lengths (3e-22 s: 9e-14 m against 2.3e-13 m) must
  // not keep the bisection going.
  const FreeFieldHook hook(synthetic);
  static const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(1.0, 0.5).section(2000.0, 0.0);
  const SyntheticSource src{orbit, 20.0, 2001.0};
  src.build(orbit.ends());
  lamini(1e-9, 3e-22, 5.0);
  fldacc w{};
  fldmir(0.0, {0.001, 0.002, 0.0}, 20.0, {1.0, 0.0, 0.0}, w, 0.25, 0.875, false);
  EXPECT_EQ(calls.size(), 9u);
  // The far images' walk along the line, for an observer 2 km from the bunch along it: its
  // panels of a quarter rms are below the rounding of the offset there, and the walk still ends.
  fldacc v{};
  mirmlt(0.0, {-2000.0, 0.001, 0.0}, 20.0, {1.0, 0.0, 0.0}, v, -2500.0, 1, 3, 0.25, 0.875);
  for (std::size_t i = 0; i < NFLDV; ++i) EXPECT_TRUE(std::isfinite(v[i])) << i;
}

TEST_F(Images, MidPlaneObserverTakesTheLowerImagesTwice) {
  const FreeFieldHook hook(synthetic);
  setup.zsymmetry = true;
  const Vec3 robs = {0.001, 0.002, 0.0};
  fldacc w{};
  fldmir(0.0, robs, 20.0, {1.0, 0.0, 0.0}, w, 0.25, 0.875, true);
  ASSERT_EQ(calls.size(), 5u);
  const fldacc free = synthetic_at(robs);
  fldacc want = free;
  for (int k = 1; k <= 4; ++k) {
    const double weight =
        (k % 2 == 0 ? 1.0 : -1.0) * std::cos(std::numbers::pi / 2.0 * k * 0.25 / 0.875);
    const fldacc lo = synthetic_at({robs[0], robs[1], -k * 0.25});
    for (std::size_t i = 0; i < NFLDA; ++i) want[i] += 2.0 * weight * lo[i];
  }
  // Words 3, 4, 5, 10, 14 and the error word cancel between the two images of a pair.
  for (std::size_t i : {2u, 3u, 4u, 9u, 13u, 14u}) EXPECT_EQ(w[i], free[i]) << i;
  for (std::size_t i : {0u, 1u, 5u, 6u, 7u, 8u, 10u, 11u, 12u})
    EXPECT_NEAR(w[i], want[i], 1e-13 * (1.0 + std::abs(want[i]))) << i;
  // Off the mid-plane the shortcut is off.
  calls.clear();
  fldmir(0.0, {0.001, 0.002, 1e-3}, 20.0, {1.0, 0.0, 0.0}, w, 0.25, 0.875, true);
  EXPECT_EQ(calls.size(), 9u);
}

TEST_F(Images, NoShieldingIsTheFreeFieldBitForBit) {
  const FreeFieldHook hook(synthetic);
  const Vec3 robs = {0.001, 0.002, 0.003};
  const fldacc free = synthetic_at(robs);
  struct Case {
    double hc;
    double hmax;
  };
  for (const Case& c :
       {Case{0.0, 0.5}, Case{-1.0, 0.5}, Case{0.5, 0.5}, Case{0.6, 0.5}, Case{0.6, -0.5}}) {
    calls.clear();
    fldacc w{};
    fldmir(0.0, robs, 20.0, {1.0, 0.0, 0.0}, w, c.hc, c.hmax, false);
    EXPECT_EQ(calls.size(), 1u);
    for (std::size_t i = 0; i < NFLDA; ++i) EXPECT_EQ(w[i], free[i]) << c.hc << " " << i;
  }
}

// ----- uniform motion
// ------------------------------------------------------------------------------

/// The field of the sub-bunch moving uniformly along x (centre at beta c t), computed as the
/// boosted Coulomb field of each charge element of its line density, by Simpson's rule: words
/// 1-14, the force for a charge moving with the sub-bunch.
fldacc uniform_field(double t, const Vec3& r) {
  const double gamma = std::sqrt(20.0 * 20.0 + 1.0);
  const double beta = std::sqrt(1.0 - 1.0 / (gamma * gamma));
  const double bc = beta * clight;
  const double half = fbdata.xnsigt * fbdata.sigmat;
  const int n = 200000;
  const double xa = bc * (t - half);
  const double h = 2.0 * bc * half / n;
  double phi = 0.0;
  double dphi = 0.0;
  Vec3 e{};
  for (int i = 0; i <= n; ++i) {
    const double x = xa + i * h;
    const double tau = t - x / bc;
    const double s = fbdata.sigmat;
    const double g = fbdata.A * std::exp(-0.5 * tau * tau / (s * s));
    const double lam = (g - fbdata.B + fbdata.C * tau * tau) / beta;
    const double dlam = (2.0 * fbdata.C * tau - g * tau / (s * s)) / beta;
    const double w = (i == 0 || i == n ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0)) * h / 3.0;
    const Vec3 d = {r[0] - x, r[1], r[2]};
    const double rho2 = d[1] * d[1] + d[2] * d[2];
    const double dd = std::sqrt(d[0] * d[0] + rho2 / (gamma * gamma));
    phi += w * lam / dd;
    dphi += w * dlam / dd;
    for (std::size_t k = 0; k < 3; ++k) e[k] += w * lam * d[k] / (gamma * gamma * dd * dd * dd);
  }
  fldacc out{};
  // c B = beta x E; the force on a co-moving charge E + beta x c B.
  const Vec3 cb = {0.0, -beta * coulomb * e[2], beta * coulomb * e[1]};
  out[fw_force] = coulomb * e[0];
  out[fw_force + 1] = coulomb * e[1] - beta * cb[2];
  out[fw_force + 2] = coulomb * e[2] + beta * cb[1];
  for (std::size_t k = 0; k < 3; ++k) out[fw_cb + k] = cb[k];
  out[fw_phi] = coulomb * phi;
  out[fw_a] = beta * coulomb * phi / clight;
  out[fw_dphi] = coulomb * dphi;
  out[fw_da] = beta * coulomb * dphi / clight;
  return out;
}

/// Largest magnitude of the words 1-14 of a field, for tolerances.
double scale_of(const fldacc& w, std::size_t first, std::size_t count) {
  double m = 0.0;
  for (std::size_t i = first; i < first + count; ++i) m = std::max(m, std::abs(w[i]));
  return m;
}

void expect_field_near(const fldacc& got, const fldacc& want, double rel) {
  // Each group of words against its own magnitude.
  struct Group {
    std::size_t first;
    std::size_t count;
  };
  for (const Group& g : {Group{fw_force, 3}, Group{fw_cb, 3}, Group{fw_phi, 1}, Group{fw_a, 3},
                         Group{fw_dphi, 1}, Group{fw_da, 3}}) {
    const double tol = rel * scale_of(want, g.first, g.count);
    for (std::size_t i = g.first; i < g.first + g.count; ++i)
      EXPECT_NEAR(got[i], want[i], tol) << "word " << i + 1;
  }
}

TEST_F(Images, UniformMotionIsTheBoostedCoulombFieldOfTheLineDensity) {
  // A sub-bunch of 1 ps (0.3 mm) rms length at gamma 20, observers in and off the plane of the
  // path.
  const double t = 2e-12;
  // Observers beside, ahead of and behind the sub-bunch (it spans -0.9 mm to 2.1 mm in x at
  // this time).
  for (const Vec3& r :
       {Vec3{0.0006, 0.0004, 0.0}, Vec3{0.0, 0.001, 0.002}, Vec3{-0.002, -0.0005, 0.003},
        Vec3{0.003, 0.0, -0.004}, Vec3{-0.0005, 0.0, -0.004}}) {
    // Any point of the straight path serves as the line's point.
    for (double s_str : {0.0, -0.5}) {
      fldacc v{};
      mircha(t, r, 20.0, {1.0, 0.0, 0.0}, v, s_str);
      // Boole panels as long as the boosted field's width (poles at +-i rho/gamma about the
      // observer's foot, a panel's length away): a few parts in 1e-5 of phi, and up to 5e-4 of
      // its time derivative.
      expect_field_near(v, uniform_field(t, r), 1e-3);
    }
  }
  // All image pairs at once, with taper and signs, in and off the mid-plane.
  const double hc = 0.004;
  const double hmax = 0.011;
  for (double z : {0.0, 0.0013}) {
    const Vec3 r = {0.0007, 0.0006, z};
    fldacc v{};
    mirmlt(t, r, 20.0, {1.0, 0.0, 0.0}, v, 0.0, 2, 3, hc, hmax);
    fldacc want{};
    for (int j = 2; j <= 3; ++j) {
      const double weight = (j % 2 == 0 ? 1.0 : -1.0) * mirwin(j * hc, hmax);
      const fldacc lo = uniform_field(t, {r[0], r[1], z - j * hc});
      const fldacc hi = uniform_field(t, {r[0], r[1], z + j * hc});
      for (std::size_t i = 0; i < NFLDV; ++i) want[i] += weight * (lo[i] + hi[i]);
    }
    expect_field_near(v, want, 1e-3);
    EXPECT_EQ(v[fw_err], 0.0);
  }
  fldacc v{};
  mirmlt(t, {0.0, 0.001, 0.0}, 20.0, {1.0, 0.0, 0.0}, v, 0.0, 3, 2, hc, hmax);
  for (double w : v) EXPECT_EQ(w, 0.0);
}

/// The uniform-motion field as the free-space field of the image sum, with the source interval
/// of the retardation geometry.
void uniform_free(double t, const Vec3& robs, double, const Vec3&, fldacc& w, bool) {
  f12ini(t, robs, acclim.Slow - acclim.Rintma, acclim.Shigh + clight * 1e-12 * 5.0, 5.1e-12, 0.0,
         0.05 * clight * 1e-12);
  w = uniform_field(t, robs);
}

TEST_F(Images, PlatesSeeNoTangentialFieldAsTheSeriesGrows) {
  // Plates 4 mm apart, the observer on the upper plate beside the sub-bunch; the first image by
  // the free-field routine, the rest (their source intervals on the straight path) all at once.
  const FreeFieldHook hook(uniform_free);
  const double hc = 0.004;
  const Vec3 r = {0.0002, 0.0007, hc / 2.0};
  const double beta = std::sqrt(1.0 - 1.0 / (20.0 * 20.0 + 1.0));
  double last = 1.0;
  for (double range : {4.0, 16.0, 64.0}) {
    fldacc w{};
    fldmir(0.0, r, 20.0, {1.0, 0.0, 0.0}, w, hc, range * hc, false);
    // E = force - beta x (c B).
    const double ex = w[fw_force];
    const double ey = w[fw_force + 1] + beta * w[fw_cb + 2];
    const double ez = w[fw_force + 2] - beta * w[fw_cb + 1];
    const double tangential = std::hypot(ex, ey) / std::abs(ez);
    const double normal_b = std::abs(w[fw_cb + 2]) / std::abs(ez);
    // The taper's mismatch between neighbouring images falls as the range grows.
    EXPECT_LT(tangential, 0.5 * last) << range;
    EXPECT_LT(normal_b, tangential + 1e-12) << range;
    last = tangential;
  }
  EXPECT_LT(last, 3e-3);
}

// ----- the real field: the switch to uniform motion, and 1dmirror
// ------------------------------------------------------------------------------

/// The free-space field itself, its calls counted (1 + 2 per near image pair off the mid-plane).
int free_calls = 0;
void counted_freesp(double t, const Vec3& robs, double gamma, const Vec3& tref, fldacc& w,
                    bool image) {
  ++free_calls;
  freesp(t, robs, gamma, tref, w, image);
}

fldvec field_at(const Vec3& pos) {
  fldvec w{};
  field(0.0, pos, 1.0, {1.0, 0.0, 0.0}, w);
  return w;
}

/// The image sum written out: the field with no plates at the observer shifted by -k hc and
/// +k hc, k = 1 .. N + 1, with the signs (-1)^k and the taper cos(pi k hc / (2 hmax)).
fldvec explicit_images(const Vec3& pos, double hc, double hmax) {
  const int n = static_cast<int>(std::abs(hmax / hc));
  fldvec sum{};
  for (int k = 1; k <= n + 1; ++k) {
    const double weight =
        (k % 2 == 0 ? 1.0 : -1.0) * std::cos(std::numbers::pi / 2.0 * k * hc / hmax);
    const fldvec lo = field_at({pos[0], pos[1], pos[2] - k * hc});
    const fldvec hi = field_at({pos[0], pos[1], pos[2] + k * hc});
    for (std::size_t i = 0; i < NFLDV; ++i) sum[i] += weight * (lo[i] + hi[i]);
  }
  return sum;
}

/// The field with plates w less the free field is the image sum, each group of words within rel
/// of its largest word.
void expect_images_are(const fldvec& w, const fldvec& free, const fldvec& images, double rel) {
  fldacc got{};
  fldacc want{};
  for (std::size_t i = 0; i < NFLDV; ++i) {
    got[i] = w[i] - free[i];
    want[i] = images[i];
  }
  expect_field_near(got, want, rel);
}

TEST(ImageHandOver, FarImagesInUniformMotionMeetTheRetardedImages) {
  // A sub-bunch at gamma 20 (1 ps rms) d metres past the exit of a 0.1 rad arc, between plates
  // 4 mm apart (13 image pairs). Image k is seen from about gamma k hc = 8 cm k back along the
  // path: the images whose source interval lies before the arc are taken in uniform motion along
  // the straight that precedes it, the nearer ones by the retarded integration. As d grows the
  // switch moves out by one image at a time; on either side of it the image sum is that of the
  // retarded field at every image. The explicit sum matches the near images to their rounding;
  // the far ones differ by the integrations' errors, the retarded one's below relacc = 1e-4 of
  // each image and the uniform-motion panels' below that (a few 1e-5 of the potential, see the
  // uniform-motion test), so 1e-4 of the image sum's largest word of each group: measured, up to
  // 5e-7.
  const FreeFieldHook hook(counted_freesp);
  const double hc = 0.004;
  const double hmax = 0.05;
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(0.1, 1.0);
  struct Observer {
    Vec3 pos;  // in the source's frame: along its heading, across, vertical
    bool zsymmetry;
  };
  std::vector<int> near_pairs;
  for (double d : {0.02, 0.04, 0.06, 0.08, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6}) {
    const SyntheticSource src{orbit, 20.0, 0.1 + d};
    for (const Observer& o :
         {Observer{{0.0, 0.0005, 0.001}, false}, Observer{{0.0006, -0.001, 0.0}, true}}) {
      SCOPED_TRACE(testing::Message() << "d " << d << " zsymmetry " << o.zsymmetry);
      reset_fieldlib();
      test::give_field_settings(1e-12, 5.0);
      finit("1dmirror", 1.0);
      finit("zsymmetry", o.zsymmetry ? 1.0 : 0.0);
      src.build(orbit.ends());
      finit("hc", hc);
      finit("hmax", hmax);
      free_calls = 0;
      const fldvec w = field_at(o.pos);
      near_pairs.push_back((free_calls - 1) / (o.zsymmetry ? 1 : 2));
      finit("hc", 0.0);
      const fldvec free = field_at(o.pos);
      const fldvec images = explicit_images(o.pos, hc, hmax);
      expect_images_are(w, free, images, 1e-4);
    }
  }
  // The table crosses the switch image by image, from 5 near pairs to all 13.
  EXPECT_EQ(*std::min_element(near_pairs.begin(), near_pairs.end()), 5);
  EXPECT_EQ(*std::max_element(near_pairs.begin(), near_pairs.end()), 13);
  for (int k = 5; k <= 13; ++k)
    EXPECT_NE(std::find(near_pairs.begin(), near_pairs.end(), k), near_pairs.end()) << k;
}

TEST(ImageOneDMirror, NearImagesAreLineChargesOnlyWith1dmirror) {
  // A round sub-bunch (method 2) of 1 mm radius rms and 1 ps length at gamma 20 on a circle of
  // 10 m radius, between plates 3 mm apart: the images are as close as three radii, where the
  // transverse size changes their field. The path is curved at its far end, so every image is a
  // near image. With 1dmirror the images are line charges and the sub-bunch itself keeps its
  // size; without it every image has the sub-bunch's size too.
  const FreeFieldHook hook(counted_freesp);
  const double hc = 0.003;
  const double hmax = 0.01;  // N = 3: four pairs
  const Orbit orbit = Orbit(0.0, 0.0, 0.0).section(10.0, 0.1);
  const SyntheticSource src{orbit, 20.0, 5.0};
  for (const Vec3& pos : {Vec3{0.0, 0.0005, 0.001}, Vec3{0.0004, -0.0012, 0.0002}}) {
    fldvec with_mirror{};
    fldvec without{};
    for (bool mirror : {true, false}) {
      SCOPED_TRACE(testing::Message() << "1dmirror " << mirror << " at " << pos[1]);
      reset_fieldlib();
      test::give_field_settings(1e-12, 5.0);
      finit("method", 2.0);
      finit("sigmaz", 0.001);
      finit("1dmirror", mirror ? 1.0 : 0.0);
      finit("zsymmetry", 0.0);
      src.build(orbit.ends());
      finit("hc", hc);
      finit("hmax", hmax);
      free_calls = 0;
      const fldvec w = field_at(pos);
      EXPECT_EQ(free_calls, 9);
      (mirror ? with_mirror : without) = w;
      finit("hc", 0.0);
      const fldvec free = field_at(pos);
      // The images written out with the line charge (method 0) or with the sub-bunch's size.
      if (mirror) finit("method", 0.0);
      const fldvec images = explicit_images(pos, hc, hmax);
      expect_images_are(w, free, images, 1e-6);
      // The sub-bunch itself keeps its size either way: its own field is not the line's.
      if (mirror) {
        const double line = field_at(pos)[fw_force + 2];
        EXPECT_GT(std::abs(free[fw_force + 2] - line), 0.05 * std::abs(line));
      }
    }
    // What the switch changes is no rounding: the vertical force, which the plates make, by
    // 2 % and 10 % here.
    EXPECT_GT(std::abs(with_mirror[fw_force + 2] - without[fw_force + 2]),
              0.01 * std::abs(without[fw_force + 2]));
  }
}

}  // namespace
}  // namespace qv::fieldlib
