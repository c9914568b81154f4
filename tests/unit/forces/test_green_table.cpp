// The Green's table: row fills (worked counts, strictly increasing rows ending exactly on their
// end value, bounded steps and growth), the transverse extent of the polygon over a strip against
// a brute-force clip, the rows of a table on straight and bent paths, the bucket search against
// upper_bound (at bucket edges and one ulp around them), the interpolation exact for fields
// bilinear in (s, x) with every point computed at most once, chunks of a small capacity, the
// csr_g_to_p driver against the direct sum with a synthetic field, the reuse rule and the dump
// of the green monitors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/online_monitor.hpp"
#include "beamline/particles.hpp"
#include "forces/force2.hpp"
#include "forces/force3.hpp"
#include "forces/force_settings.hpp"
#include "forces/green_table.hpp"
#include "forces/mesh.hpp"
#include "forces/subbunch_field.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "support/bunch.hpp"
#include "support/deck.hpp"
#include "support/synthetic_field.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;
using std::numbers::pi;

std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }

// ---------------------------------------------------------------------------------------------
// Test hooks: the change points of the path, and a field bilinear in (s, x).

std::vector<fieldlib::chgpnt> CHANGES;
void test_changes(std::span<fieldlib::chgpnt> out, int& count) {
  count = static_cast<int>(CHANGES.size());
  std::copy(CHANGES.begin(), CHANGES.end(), out.begin());
}

/// Coefficients of the bilinear field c0 + c1 s + c2 x + c3 s x of each of the three values.
constexpr std::array<std::array<double, 4>, 3> BILIN = {
    {{1.5, -2e3, 7e2, 3e6}, {-0.25, 5e2, -1e3, -2e6}, {2.0, 1e3, 4e2, 1e6}}};
double bilinear(std::size_t v, double s, double x) {
  const auto& c = BILIN[v];
  return c[0] + c[1] * s + c[2] * x + c[3] * s * x;
}
/// The positions the field was asked for.
std::vector<std::pair<double, double>> ASKED;
FieldXYB bilinear_frame(double, const fieldlib::Vec3& pos, double, const fieldlib::Vec3&) {
  ASKED.emplace_back(pos[0], pos[1]);
  return {bilinear(0, pos[0], pos[1]), bilinear(1, pos[0], pos[1]), bilinear(2, pos[0], pos[1])};
}

/// The polygon around a cloud of relative positions: s in [s0, s1], x in [-w, w] (an ellipse
/// with a few points off it, so that the polygon is not symmetric).
std::vector<double> CLOUD;
void cloud_support(std::span<const double>, double angle, double& value) {
  value = -1e300;
  for (std::size_t k = 0; k + 1 < CLOUD.size(); k += 2)
    value = std::max(value, std::cos(angle) * CLOUD[k] + std::sin(angle) * CLOUD[k + 1]);
}
void set_polygon(double s0, double s1, double w) {
  CLOUD.clear();
  const double sc = 0.5 * (s0 + s1), hs = 0.5 * (s1 - s0);
  for (int k = 0; k < 64; ++k) {
    const double t = 2.0 * pi * k / 64.0;
    CLOUD.push_back(sc + hs * std::cos(t));
    CLOUD.push_back(w * std::sin(t) * (k % 5 == 0 ? 0.7 : 1.0));
  }
  std::array<double, NPOLY> phi{}, rho{};
  bounda(cloud_support, {}, 0.0, phi, rho, greenc.GPOLY, NPOLY);
}

std::array<double, 2> s_extent() {
  double lo = 1e300, hi = -1e300;
  for (const auto& v : greenc.GPOLY) {
    lo = std::min(lo, v[0]);
    hi = std::max(hi, v[0]);
  }
  return {lo, hi};
}

class GreenTable : public test::DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    forces = forces_t{};
    forces.ISHAPE = shape_sphere;
    forces.SIGLON = forces.SIGRAD = forces.SIGVER = 1e-4;
    forces.RINTMI = 1e-9;
    forces.SBOX = forces.RBOX = 0.5;
    forces.SHIMAX = 0.3;
    beamline::latcom.NFB = 0;
    beamline::moncom = beamline::moncom_t{};
    prtcls.NPART = 0;
    greens.MAXCHUNK = MAXGRE;
    gmeshi();
    CHANGES.clear();
    ASKED.clear();
    subbunch_field.changes = test_changes;
  }
  void TearDown() override {
    use_field_library();
    greens.MAXCHUNK = MAXGRE;
    DeckTest::TearDown();
  }

  /// A new table over the current polygon in one call of the first pass (no output expected).
  static bool build() {
    bool more = false;
    EXPECT_EQ(gmesh0(true, more), 0);
    return more;
  }
};

// ---------------------------------------------------------------------------------------------
// Row fills.

/// Strictly increasing rows ending exactly on e, steps at most hmax.
void expect_rows(const std::vector<double>& r, double e, double hmax) {
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back(), e);
  for (std::size_t k = 1; k < r.size(); ++k) {
    EXPECT_GT(r[k], r[k - 1]) << k;
    EXPECT_LE(r[k] - r[k - 1], hmax * (1.0 + 1e-12)) << k;
  }
}

// Worked counts. Uniform: int(10/3 + 1) = 4 rows. Growing with h0 = 1.5, hmax = 10, q = 1.5:
// m = int(ln(10/1.5)/ln 1.5) = 4, L_g = 1.5 (1.5^5 - 1)/0.5 = 19.78125. D = 100 (one end):
// n_u = int(80.21875/10 + 1) = 9, 4 + 9 + 1 = 14 rows; both ends of 200: 2 (4 + 1 + 9) = 28.
// D = 5 < L_g: m' = int(ln(5*0.5/1.5 + 1)/ln 1.5) = 2, 3 rows (one end). A gap of 2 < 2 h0 from
// both ends: m' = 0, the midpoint and the end.
TEST(GreenRows, FillsGiveTheWorkedCountsWithBoundedStepsAndGrowth) {
  struct Case {
    double e;
    bool lower, upper;
    std::size_t rows;
  };
  const std::array<Case, 7> cases{{{10.0, false, false, 4},
                                   {100.0, true, false, 14},
                                   {100.0, false, true, 14},
                                   {200.0, true, true, 28},
                                   {5.0, true, false, 3},
                                   {5.0, false, true, 3},
                                   {2.0, true, true, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e + (c.lower ? 1000 : 0) + (c.upper ? 2000 : 0));
    const double hmax = c.lower || c.upper ? 10.0 : 3.0;
    std::vector<double> r{0.0};
    ASSERT_EQ(gmeshf(r, MAXROW, c.e, 1.5, hmax, 1.5, c.lower, c.upper), 0);
    EXPECT_EQ(r.size() - 1, c.rows);
    expect_rows(r, c.e, hmax);
    for (std::size_t k = 2; k < r.size(); ++k) {
      const double ratio = (r[k] - r[k - 1]) / (r[k - 1] - r[k - 2]);
      EXPECT_LE(ratio, 1.5 * (1.0 + 1e-12)) << k;
      EXPECT_GE(ratio, 1.0 / 1.5 * (1.0 - 1e-12)) << k;
    }
    if (c.lower) {
      EXPECT_LE(r[1] - r[0], 1.5);
    }
    if (c.upper) {
      EXPECT_LE(r.back() - r[r.size() - 2], 1.5);
    }
    if (c.lower && c.upper && c.rows == 2) {
      EXPECT_EQ(r[1], 1.0);
    }
  }
  // No room: nothing added, status 1.
  std::vector<double> r{0.0};
  EXPECT_EQ(gmeshf(r, 3, 10.0, 1.5, 3.0, 1.5, false, false), 1);
  EXPECT_EQ(r.size(), 1U);
}

// The extent of the polygon over a strip equals the extremes of its clip to the strip: the
// crossings of every edge with the two strip ends and the vertices between them.
TEST_F(GreenTable, StripExtentEqualsTheClippedPolygon) {
  set_polygon(-3e-3, 2e-3, 4e-4);
  const auto [smin, smax] = s_extent();
  test::Lcg rng;
  for (int trial = 0; trial < 400; ++trial) {
    double s1 = smin + (smax - smin) * rng.uniform();
    double s2 = smin + (smax - smin) * rng.uniform();
    if (trial % 10 == 0) s1 = smin;
    if (trial % 10 == 1) s2 = smax;
    if (s1 > s2) std::swap(s1, s2);
    double lo = 1e300, hi = -1e300;
    for (int v = 0; v < NPOLY; ++v) {
      const auto& P = greenc.GPOLY[idx((v + NPOLY - 1) % NPOLY)];
      const auto& Q = greenc.GPOLY[idx(v)];
      if (Q[0] >= s1 && Q[0] <= s2) {
        lo = std::min(lo, Q[1]);
        hi = std::max(hi, Q[1]);
      }
      for (double s : {s1, s2}) {
        if (Q[0] == P[0]) continue;
        const double t = (s - P[0]) / (Q[0] - P[0]);
        if (t < 0.0 || t > 1.0) continue;
        lo = std::min(lo, P[1] + t * (Q[1] - P[1]));
        hi = std::max(hi, P[1] + t * (Q[1] - P[1]));
      }
    }
    double xmin = 0.0, xmax = 0.0;
    gmmima(s1, s2, xmin, xmax);
    EXPECT_NEAR(xmin, lo, 1e-15) << s1 << " " << s2;
    EXPECT_NEAR(xmax, hi, 1e-15) << s1 << " " << s2;
  }
  // A strip reaching beyond the polygon is clamped to it.
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
  gmmima(smin - 1.0, smax + 1.0, a, b);
  gmmima(smin, smax, c, d);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, d);
}

/// The rows of a new table for the current polygon.
std::vector<double> table_rows(double shield = 0.0) {
  Intervals iv;
  EXPECT_EQ(gmeshs(forces.SIGLON, iv, shield), 0);
  return greenm.S;
}

// Straight path: fine rows (at most f = 0.2 sigma) over [-5 sigma, 5 sigma], at most 5 sigma
// elsewhere (0.5 sigma with plates); the rows run from s min to exactly s max.
TEST_F(GreenTable, StraightPathRowsAreFineAroundTheSubBunch) {
  const double sig = forces.SIGLON;
  set_polygon(-40 * sig, 60 * sig, 3 * sig);
  const auto [smin, smax] = s_extent();
  for (const double shield : {0.0, 0.01}) {
    const auto r = table_rows(shield);
    const double rmax = shield != 0.0 ? 0.5 * sig : 5.0 * sig;
    EXPECT_EQ(r.front(), smin);
    expect_rows(r, smax, rmax);
    for (std::size_t k = 1; k < r.size(); ++k)
      if (r[k - 1] >= -5 * sig && r[k] <= 5 * sig) {
        EXPECT_LE(r[k] - r[k - 1], 0.2 * sig * (1 + 1e-12)) << r[k];
      }
    EXPECT_EQ(greens.NSROW, static_cast<int>(r.size()));
  }
  // A polygon wholly behind the sub-bunch and no change point: uniform rows of at most 5 sigma.
  set_polygon(-100 * sig, -20 * sig, 3 * sig);
  const auto r = table_rows();
  const auto [lo, hi] = s_extent();
  expect_rows(r, hi, 5 * sig);
  EXPECT_EQ(r.size(), static_cast<std::size_t>((hi - lo) / (5 * sig) + 1) + 1);
}

// A past change point whose circle crosses the polygon: rows at most f apart where the circle
// runs (and within 5 sigma of it); a circle around the whole polygon refines nothing.
TEST_F(GreenTable, CircleOfAChangePointRefinesItsRange) {
  const double sig = forces.SIGLON;
  set_polygon(-200 * sig, 100 * sig, 20 * sig);
  CHANGES = {{-150 * sig, -100 * sig, 0.0, 0.1}, {0.0, 0.0, 0.0, 0.0}};
  const auto r = table_rows();
  // The circle of radius 150 sigma around s = -100 sigma crosses the polygon near s = 50 sigma
  // (on the axis) and a little before it off the axis.
  double widest = 0.0;
  for (std::size_t k = 1; k < r.size(); ++k)
    if (r[k - 1] >= 45 * sig && r[k] <= 55 * sig) widest = std::max(widest, r[k] - r[k - 1]);
  EXPECT_GT(widest, 0.0);
  EXPECT_LE(widest, 0.2 * sig * (1 + 1e-12));
  // Between the two fine ranges the rows are coarser.
  double coarse = 0.0;
  for (std::size_t k = 1; k < r.size(); ++k)
    if (r[k - 1] >= 10 * sig && r[k] <= 25 * sig) coarse = std::max(coarse, r[k] - r[k - 1]);
  EXPECT_GT(coarse, 0.2 * sig);

  CHANGES = {{-1.0, 0.0, 0.0, 0.1}};
  const auto plain = table_rows();
  CHANGES.clear();
  EXPECT_EQ(plain, table_rows());
}

// A bend written as two halves with a drift between them: the drift's two change points lay out
// rows of their own only when the drift is at least half the finest row step (f / 2 = 0.1 sigma)
// long; shorter, the halves' rows are those of the bend in one piece, to the bit. A short drift
// between two different curvatures is one change of curvature there, at its start.
TEST_F(GreenTable, AShortRunOfThePathIsNoChangeOfItsOwn) {
  const double sig = forces.SIGLON;
  set_polygon(-200 * sig, 100 * sig, 20 * sig);
  // The bend's entry long ago (its circle crosses the polygon near s = 10 sigma), its exit ahead;
  // the halves meet at s = -100 sigma, 150 sigma back (that circle crosses near 50 sigma).
  const fieldlib::chgpnt entry{-300 * sig, -290 * sig, 0.0, 0.1};
  const auto halves = [&](double gap, double curv) {
    return std::vector<fieldlib::chgpnt>{entry,
                                         {-150 * sig, -100 * sig, 0.0, 0.0},
                                         {-150 * sig + gap, -100 * sig + gap, 0.0, curv},
                                         {10 * sig + gap, 10 * sig + gap, 0.0, 0.0}};
  };
  CHANGES = {entry, {10 * sig, 10 * sig, 0.0, 0.0}};
  const auto whole = table_rows();
  CHANGES = {entry, {-150 * sig, -100 * sig, 0.0, 0.2}, {10 * sig, 10 * sig, 0.0, 0.0}};
  const auto kink = table_rows();
  ASSERT_NE(kink, whole);
  struct Case {
    double gap;                       // [sigma]
    double curv;                      // of the second half [1/m]
    const std::vector<double>* rows;  // expected, or nullptr: neither of the two
  };
  for (const Case c : {Case{1e-8, 0.1, &whole}, Case{1e-5, 0.1, &whole}, Case{0.09, 0.1, &whole},
                       Case{0.2, 0.1, nullptr}, Case{1.0, 0.1, nullptr}, Case{1e-5, 0.2, &kink},
                       Case{0.09, 0.2, &kink}}) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << " sigma, curvature " << c.curv);
    CHANGES = halves(c.gap * sig, c.curv);
    const auto r = table_rows();
    if (c.rows != nullptr) {
      EXPECT_EQ(r, *c.rows);
    } else {
      EXPECT_NE(r, whole);
      EXPECT_NE(r, kink);
    }
  }
  // A bend as short as those drifts between two straights turns the path: its change points
  // stay and lay out rows of their own.
  const fieldlib::chgpnt bend_exit{-150 * sig, -100 * sig, 0.0, 0.0};
  CHANGES = {entry, bend_exit};
  const auto straight = table_rows();
  CHANGES = {entry,
             bend_exit,
             {-50 * sig, -40 * sig, 0.0, 0.1},
             {-50 * sig + 1e-5 * sig, -40 * sig + 1e-5 * sig, 0.0, 0.0}};
  EXPECT_NE(table_rows(), straight);
  // The halves of an S-bend with such a drift between them: the path turns back there, a change
  // point of its own, as where the two arcs meet without a drift.
  CHANGES = {entry, {-150 * sig, -100 * sig, 0.0, 0.1, true}, {10 * sig, 10 * sig, 0.0, 0.0}};
  const auto turn = table_rows();
  ASSERT_NE(turn, whole);
  CHANGES = halves(1e-5 * sig, 0.1);
  CHANGES[2].left = true;
  EXPECT_EQ(table_rows(), turn);
}

// ---------------------------------------------------------------------------------------------
// Bucket index and search.

TEST(GreenBuckets, SearchEqualsUpperBoundAtEdgesAndOneUlpAround) {
  test::Lcg rng;
  for (const int n : {2, 3, 50, 5000}) {
    for (const int nb : {1000, 7}) {
      SCOPED_TRACE(n * 10000 + nb);
      std::vector<double> a(idx(n));
      double v = -1e-3 * rng.uniform();
      for (auto& x : a) {
        x = v;
        // Clustered and spread steps alike.
        v += rng.uniform() < 0.5 ? 1e-9 * rng.uniform() + 1e-15 : 1e-4 * rng.uniform();
      }
      std::vector<int> ib(idx(nb));
      fmesh1(a, ib);
      std::vector<double> xs;
      const auto around = [&xs](double x) {
        xs.push_back(x);
        xs.push_back(std::nextafter(x, -1e300));
        xs.push_back(std::nextafter(x, 1e300));
      };
      for (double x : a) around(x);
      for (int b = 0; b < nb; ++b) around(a.front() + (a.back() - a.front()) * b / (nb - 1.0));
      for (int k = 0; k < 2000; ++k)
        xs.push_back(a.front() + (a.back() - a.front()) * rng.uniform());
      for (double x : xs) {
        int j = -1;
        bool inside = false;
        fmesh2(a, ib, x, j, inside);
        ASSERT_EQ(inside, a.front() <= x && x <= a.back()) << x;
        if (!inside) continue;
        const auto want = std::upper_bound(a.begin(), a.end(), x) - a.begin();
        ASSERT_EQ(j, want) << x;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Points, interpolation and chunks.

/// A random position within the polygon's s range and within the row extents near it.
std::array<double, 2> random_position(test::Lcg& rng) {
  const auto [smin, smax] = s_extent();
  double lo = 0.0, hi = 0.0;
  const double s = smin + (smax - smin) * rng.uniform();
  gmmima(s, s, lo, hi);
  return {s, lo + (hi - lo) * rng.uniform()};
}

void expect_bilinear(const std::array<double, 2>& z) {
  bool incell = false, outside = true;
  std::array<double, 2> w{};
  double cbz = 0.0;
  gmesh2(z, incell, outside, w, cbz);
  ASSERT_TRUE(incell) << z[0] << " " << z[1];
  EXPECT_FALSE(outside);
  const std::array<double, 3> got{w[0], w[1], cbz};
  for (std::size_t v = 0; v < 3; ++v)
    EXPECT_NEAR(got[v], bilinear(v, z[0], z[1]), 1e-12 * (1.0 + std::abs(bilinear(v, z[0], z[1]))))
        << z[0] << " " << z[1] << " value " << v;
}

// A field bilinear in (s, x) is interpolated exactly: inside cells, on the first and the last
// row, at a row's upper x bound and on the bounds of a core row's fine band. Every point is
// computed once at most, on demand, at the position the layout gives it.
TEST_F(GreenTable, InterpolationIsExactForBilinearFieldsAndComputesEachPointOnce) {
  subbunch_field.frame = bilinear_frame;
  const double sig = forces.SIGLON;
  forces.SIGRAD = 0.2 * sig;  // a fine band narrower than the polygon
  set_polygon(-30 * sig, 20 * sig, 4 * sig);
  ASSERT_FALSE(build());
  const auto& g = greenm;
  const int n = greens.NSROW;
  test::Lcg rng;
  for (int k = 0; k < 3000; ++k) expect_bilinear(random_position(rng));
  expect_bilinear({g.S.front(), 0.5 * (g.XMIN[0] + g.XMAX[0])});
  expect_bilinear({g.S.back(), 0.5 * (g.XMIN[idx(n - 1)] + g.XMAX[idx(n - 1)])});
  int core_bounds = 0;
  for (int k = g.ISCORE1; k < std::min(g.ISCORE2, n - 1); ++k) {
    const auto& seg = g.CORESEG[idx(k - g.ISCORE1)];
    for (double x : {seg[1], seg[2]}) {
      const double lo = std::max(g.XMIN[idx(k - 1)], g.XMIN[idx(k)]);
      const double hi = std::min(g.XMAX[idx(k - 1)], g.XMAX[idx(k)]);
      if (x < lo || x > hi) continue;
      expect_bilinear({g.S[idx(k - 1)], x});
      ++core_bounds;
    }
    expect_bilinear({g.S[idx(k - 1)], std::min(g.XMAX[idx(k - 1)], g.XMAX[idx(k)])});
  }
  EXPECT_GT(core_bounds, 10);

  // Each position asked once, and each asked position is a table point of its row.
  std::set<std::pair<double, double>> unique(ASKED.begin(), ASKED.end());
  EXPECT_EQ(unique.size(), ASKED.size());
  EXPECT_LE(static_cast<std::int64_t>(ASKED.size()), g.NGTOTAL);
  const auto asked = ASKED.size();
  for (std::int64_t p = 1; p <= g.NGCHUNK; ++p) {
    if (!g.LREQ[idx(p - 1)]) continue;
    // Present values are the field at the point's own position.
    int k = 1;
    while (g.IGOFF[idx(k)] < p) ++k;
    const double x = point_x(k, p);
    EXPECT_NEAR(g.GTAB[idx(p - 1)][0], bilinear(0, g.S[idx(k - 1)], x), 1e-9);
  }
  // Outside the rows: outside, not in a cell.
  bool incell = true, outside = false;
  std::array<double, 2> w{};
  double cbz = 0.0;
  gmesh2({g.S.back() + sig, 0.0}, incell, outside, w, cbz);
  EXPECT_FALSE(incell);
  EXPECT_TRUE(outside);
  gmesh2({g.S[idx(n / 2)], g.XMAX[idx(n / 2)] + sig}, incell, outside, w, cbz);
  EXPECT_FALSE(incell);
  EXPECT_TRUE(outside);
  EXPECT_EQ(ASKED.size(), asked);
}

// A core row wholly inside the band gets the fine step only; a core row over the band has the
// fine step inside it and the coarse one outside; the positions of a row's points run from its
// x min to exactly its x max.
TEST_F(GreenTable, CoreRowsCarryTheFineBand) {
  const double sig = forces.SIGLON;
  forces.SIGRAD = 0.1 * sig;
  set_polygon(-20 * sig, 20 * sig, 3 * sig);
  (void)build();
  const auto& g = greenm;
  ASSERT_LT(g.ISCORE1, g.ISCORE2);
  for (int k = 1; k <= greens.NSROW; ++k) {
    const std::int64_t first = g.IGOFF[idx(k - 1)] + 1, last = g.IGOFF[idx(k)];
    EXPECT_EQ(point_x(k, first), g.XMIN[idx(k - 1)]);
    EXPECT_EQ(point_x(k, last), g.XMAX[idx(k - 1)]);
    for (std::int64_t p = first + 1; p <= last; ++p) EXPECT_GE(point_x(k, p), point_x(k, p - 1));
  }
  const int mid = (g.ISCORE1 + g.ISCORE2) / 2;  // near s = 0: the row spans the whole band
  const auto& seg = g.CORESEG[idx(mid - g.ISCORE1)];
  const auto& ic = g.ICORE[idx(mid - g.ISCORE1)];
  EXPECT_EQ(seg[1], -10 * forces.SIGRAD);
  EXPECT_EQ(seg[2], 10 * forces.SIGRAD);
  EXPECT_EQ(ic[2] - ic[1],
            1 + static_cast<std::int64_t>(20 * forces.SIGRAD / (0.2 * forces.SIGRAD)));
  EXPECT_EQ(point_x(mid, ic[1]), seg[1]);
  EXPECT_EQ(point_x(mid, ic[2]), seg[2]);
  // Rows outside the core have the coarse step only.
  const int outer = 1;
  ASSERT_LT(outer, g.ISCORE1);
  const double h = 5 * sig;
  EXPECT_EQ(g.IGOFF[1] - g.IGOFF[0], static_cast<std::int64_t>((g.XMAX[0] - g.XMIN[0]) / h) + 2);
}

// With a capacity of a third of the table: chunks of fewer points than that, each starting with
// the last row of the one before, every cell in exactly one of them; a position in another
// chunk's cell is neither in a cell nor outside; values stay exact.
TEST_F(GreenTable, ChunksShareOneRowAndHoldEveryCellOnce) {
  subbunch_field.frame = bilinear_frame;
  const double sig = forces.SIGLON;
  set_polygon(-30 * sig, 20 * sig, 4 * sig);
  (void)build();
  const std::int64_t total = greenm.NGTOTAL;
  const int n = greens.NSROW;
  greens.MAXCHUNK = total / 3;
  std::vector<int> owner(idx(n), 0);
  bool first = true, more = true;
  int chunk = 0, previous_last = 1;
  test::Lcg rng;
  while (more) {
    ASSERT_EQ(gmesh0(first, more), 0);
    ++chunk;
    const int r1 = greens.IROW1, r2 = greens.IROW2;
    EXPECT_EQ(r1, previous_last);
    EXPECT_LT(greenm.NGCHUNK, greens.MAXCHUNK);
    EXPECT_EQ(greenm.NGCHUNK, greenm.IGOFF[idx(r2)] - greenm.IGOFF[idx(r1 - 1)]);
    EXPECT_EQ(point_position(greens.IGBASE + 1)[0], greenm.S[idx(r1 - 1)]);
    EXPECT_EQ(point_position(greens.IGBASE + 1)[1], greenm.XMIN[idx(r1 - 1)]);
    EXPECT_EQ(point_position(greens.IGBASE + greenm.NGCHUNK)[0], greenm.S[idx(r2 - 1)]);
    EXPECT_EQ(point_position(greens.IGBASE + greenm.NGCHUNK)[1], greenm.XMAX[idx(r2 - 1)]);
    for (int j = r1; j < r2; ++j) ++owner[idx(j - 1)];
    for (int t = 0; t < 300; ++t) {
      const auto z = random_position(rng);
      int j = 0;
      bool inside = false;
      fmesh2(greenm.S, greens.IBUCKET, z[0], j, inside);
      j = std::min(j, n - 1);
      if (j >= r1 && j < r2) {
        expect_bilinear(z);
      } else {
        bool incell = true, outside = true;
        std::array<double, 2> w{};
        double cbz = 0.0;
        gmesh2(z, incell, outside, w, cbz);
        EXPECT_FALSE(incell);
        EXPECT_FALSE(outside);
      }
    }
    previous_last = r2;
    first = false;
  }
  EXPECT_GE(chunk, 3);
  EXPECT_EQ(previous_last, n);
  for (int j = 1; j < n; ++j) EXPECT_EQ(owner[idx(j - 1)], 1) << j;
}

// ---------------------------------------------------------------------------------------------
// The driver with a synthetic field (the boosted Coulomb field of a softened point charge).

/// A mono-energetic bunch of n particles heading along phi; every fifth gives no charge.
void drift_bunch(int n, double phi, double p0, double sl, double sr) {
  test::Lcg rng;
  const test::Frame fr{0.3, -0.2, phi};
  prtcls.NPART = n;
  for (int i = 0; i < n; ++i) {
    const auto [x, y] = fr.lab(i == 0 ? 0.0 : sl * rng.normal(), i == 0 ? 0.0 : sr * rng.normal());
    test::put(i, x, y, phi, p0, i % 5 == 4 ? 0.0 : 1e-12, true);
  }
}

std::vector<double> evaluate(int type, double ct, std::vector<std::string>* out = nullptr) {
  std::vector<double> fi(3 * idx(prtcls.NPART), -99.0);
  ::testing::internal::CaptureStdout();
  const int status =
      type == 2 ? force2(beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), ct, fi)
                : force3(type, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), ct, fi);
  std::istringstream in(::testing::internal::GetCapturedStdout());
  if (out != nullptr) out->clear();
  for (std::string l; std::getline(in, l);)
    if (out != nullptr) out->push_back(l);
  EXPECT_EQ(status, 0);
  return fi;
}

/// The largest deviation of a from b over the largest |b| (which must not be 0).
double deviation(const std::vector<double>& a, const std::vector<double>& b) {
  double dev = 0.0;
  double peak = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    dev = std::max(dev, std::abs(a[k] - b[k]));
    peak = std::max(peak, std::abs(b[k]));
  }
  EXPECT_GT(peak, 0.0);
  return dev / peak;
}

// For a mono-energetic bunch in a drift the table of one sub-bunch is every source's field: the
// table types agree with the direct sum (type 2) and the mesh (type 3) within the interpolation
// error, at any heading; a capacity of a few rows gives the forces of one chunk.
TEST_F(GreenTable, TableTypesAgreeWithTheDirectSumForAMonoEnergeticBunch) {
  const double sig = 2e-4;
  forces.SIGLON = forces.SIGRAD = forces.SIGVER = sig;
  for (const double phi : {0.0, 2.1}) {
    SCOPED_TRACE(phi);
    test::use_synthetic_coulomb(2 * sig);
    subbunch_field.changes = test_changes;
    drift_bunch(150, phi, 1.0, 4e-4, 2e-4);
    const auto direct = evaluate(2, 1.0);
    gmeshi();
    const auto table = evaluate(4, 1.0);
    EXPECT_LT(deviation(table, direct), 0.01);
    const auto mesh3 = evaluate(3, 1.0);
    gmeshi();
    const auto mesh5 = evaluate(5, 1.0);
    EXPECT_LT(deviation(mesh5, mesh3), 0.01);

    gmeshi();
    greens.MAXCHUNK = greenm.NGTOTAL / 4;
    const auto chunked = evaluate(4, 1.0);
    greens.MAXCHUNK = MAXGRE;
    EXPECT_LT(deviation(chunked, table), 1e-12);
  }
}

// Positions that differ in their last bits (the particles of runs at different process counts)
// give forces that differ at rounding level: the polygon, the rows and the points of the table
// do not jump with them.
TEST_F(GreenTable, ForcesOfTheTableTypesFollowThePositionsContinuously) {
  test::use_synthetic_coulomb(4e-4);
  for (const int type : {4, 5}) {
    SCOPED_TRACE(type);
    drift_bunch(40, 0.7, 50.0, 1e-3, 2e-4);
    gmeshi();
    const auto want = evaluate(type, 1.0);
    for (const int i : {3, 17, 28}) {
      SCOPED_TRACE(i);
      for (const double scale : {1.0 + 3e-16, 1.0 - 1e-15}) {
        drift_bunch(40, 0.7, 50.0, 1e-3, 2e-4);
        prtcls.XP[idx(i)][beamline::ix_x] *= scale;
        gmeshi();
        // A relative move of 1e-15 changes the forces by below 1e-12 of their peak; a corner of
        // the polygon cut otherwise moved them by 3e-9 (the smooth synthetic field).
        EXPECT_LT(deviation(evaluate(type, 1.0), want), 1e-11);
      }
    }
  }
}

// At the same ct a valid one-chunk table is used again ("using old green's function") with the
// same forces; not with use_old_mesh = no, not at another ct, and never for a table of more than
// one chunk.
TEST_F(GreenTable, ReuseOnlyOfAOneChunkTableAtTheSameTime) {
  test::use_synthetic_coulomb(4e-4);
  subbunch_field.changes = test_changes;
  drift_bunch(60, 0.4, 50.0, 1e-3, 2e-4);
  const auto reused = [](const std::vector<std::string>& l) {
    return std::count(l.begin(), l.end(), " using old green's function");
  };
  std::vector<std::string> out;
  forces.LOLDMS = true;
  const auto a = evaluate(4, 1.0, &out);
  EXPECT_EQ(reused(out), 0);
  EXPECT_TRUE(mesh.LGVALID);
  EXPECT_EQ(mesh.CTGREEN, 1.0);
  const auto sources = test::synthetic.sources;
  const auto b = evaluate(4, 1.0, &out);
  EXPECT_EQ(reused(out), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(test::synthetic.sources, sources + 1);  // the green path is built again
  (void)evaluate(4, 2.0, &out);
  EXPECT_EQ(reused(out), 0);
  forces.LOLDMS = false;
  (void)evaluate(4, 2.0, &out);
  EXPECT_EQ(reused(out), 0);
  forces.LOLDMS = true;
  greens.MAXCHUNK = greenm.NGTOTAL / 2;
  (void)evaluate(4, 3.0, &out);
  (void)evaluate(4, 3.0, &out);
  EXPECT_EQ(reused(out), 0);
  // Progress lines of the evaluation: the first and the last source.
  EXPECT_NE(std::find(out.begin(), out.end(), "  isrc_gmesh2=           1  npart =          60"),
            out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "  isrc_gmesh2=          60  npart =          60"),
            out.end());
}

// A set without net charge has no green sub-bunch: no table, zero forces, the table left
// invalid. Charges that cancel are named in the log once per evaluation; no charge at all has
// no field to skip.
TEST_F(GreenTable, NoNetChargeGivesNoForceAndNoTable) {
  test::use_synthetic_coulomb(4e-4);
  const std::string line = " warning: charges cancel, green's table force skipped";
  for (const double q : {1e-12, 0.0}) {
    SCOPED_TRACE(q);
    drift_bunch(10, 0.0, 50.0, 1e-3, 2e-4);
    for (int i = 0; i < 10; ++i) beamline::prtcls.XP[idx(i)][beamline::ix_q] = i % 2 ? q : -q;
    for (const int type : {4, 5}) {
      std::vector<std::string> out;
      const auto f = evaluate(type, 1.0, &out);
      EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 0.0; }));
      EXPECT_FALSE(mesh.LGVALID);
      EXPECT_EQ(std::count(out.begin(), out.end(), line), q != 0.0 ? 1 : 0);
      EXPECT_LE(line.size(), 73u);
    }
  }
}

// Charges of both signs that nearly cancel (net 1e-6 of their magnitudes, and 0.2): the green
// sub-bunch moves with the bunch, at the centroid of the charges' magnitudes, and the table
// types give the direct sum's forces within the interpolation error. A centroid weighted with
// the signed charges lay a million bunch lengths away.
TEST_F(GreenTable, ChargesOfBothSignsKeepTheGreenSubBunchInTheBunch) {
  const double sig = 2e-4;
  forces.SIGLON = forces.SIGRAD = forces.SIGVER = sig;
  for (const double net : {1e-6, 0.2}) {
    SCOPED_TRACE(net);
    test::use_synthetic_coulomb(2 * sig);
    subbunch_field.changes = test_changes;
    drift_bunch(60, 0.9, 1.0, 4e-4, 2e-4);
    // The charge-giving particles alternate in sign; the first carries the net charge.
    double sum = 0.0, size = 0.0, cx = 0.0, cy = 0.0;
    int k = 0;
    for (int i = 0; i < prtcls.NPART; ++i) {
      auto& q = prtcls.XP[idx(i)][beamline::ix_q];
      if (q == 0.0) continue;
      if (k++ % 2 == 1) q = -q;
      if (i == 0) q *= 1.0 + 48.0 * net / (1.0 - net);  // 48 charge-giving particles
      sum += q;
      size += std::abs(q);
      cx += std::abs(q) * prtcls.XP[idx(i)][beamline::ix_x];
      cy += std::abs(q) * prtcls.XP[idx(i)][beamline::ix_y];
    }
    ASSERT_EQ(k, 48);
    ASSERT_NEAR(sum / size, net, 1e-9);
    const auto direct = evaluate(2, 1.0);
    for (const int type : {4, 5}) {
      gmeshi();
      const auto table = evaluate(type, 1.0);
      EXPECT_NEAR(test::synthetic.x, cx / size, 1e-12);
      EXPECT_NEAR(test::synthetic.y, cy / size, 1e-12);
      EXPECT_NEAR(test::synthetic.p, 1.0, 1e-12);
      EXPECT_LT(deviation(table, direct), 0.01);
    }
  }
}

// A table beyond its bound is refused: gmesh0 logs the bound and the extent of the relative
// positions and sets up no chunk, for too many points, for too many rows, for a polygon too
// wide to count its points and for one without extent along s; an evaluation with a particle far
// from the others fails with status 1, its forces left as they were and the table invalid.
TEST_F(GreenTable, TableBeyondItsBoundIsRefused) {
  const auto refused = [](const std::vector<std::string>& l) {
    return l.size() == 2 &&
           l[0] == " error in gmesh0: green's table too large (bound 50000000 points)" &&
           l[1].starts_with(" relative positions span ");
  };
  struct Case {
    const char* name;
    double s0, s1, w;
    const char* span;
  };
  for (const Case& c :
       {Case{"points", -4.0, 4.0, 2.0, " 0.800E+01 m along, 0.400E+01 m across"},
        Case{"rows", -500.0, 500.0, 1e-3, " 0.100E+04 m along,"},
        Case{"too wide to count", -1e-3, 1e-3, 1e200, " 0.200+201 m across"},
        Case{"one row", 0.25, 0.25, 1.0, " 0.000E+00 m along, 0.200E+01 m across"}}) {
    SCOPED_TRACE(c.name);
    if (c.s0 < c.s1) {
      set_polygon(c.s0, c.s1, c.w);
    } else {
      // Relative positions without extent along s, a transverse line of points: a table of a
      // single row, which no chunk of two rows holds (it ended the job from the kernel).
      for (std::size_t v = 0; v < NPOLY; ++v)
        greenc.GPOLY[v] = {c.s0, c.w * (-1.0 + 2.0 * static_cast<double>(v) / (NPOLY - 1))};
    }
    bool more = true;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(gmesh0(true, more), 1);
    std::istringstream in(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_FALSE(more);
    EXPECT_TRUE(refused(lines)) << (lines.empty() ? "" : lines[0]);
    EXPECT_NE(lines.back().find(c.span), std::string::npos) << lines.back();
  }

  test::use_synthetic_coulomb(4e-4);
  subbunch_field.changes = test_changes;
  drift_bunch(10, 0.0, 50.0, 1e-3, 2e-4);
  prtcls.XP[8][beamline::ix_x] += 3.0;
  prtcls.XP[9][beamline::ix_y] += 3.0;
  std::vector<double> fi(3 * 10, -99.0);
  ::testing::internal::CaptureStdout();
  const int status = force3(4, beamline::xp_flat(prtcls), beamline::ip_flat(prtcls), 1.0, fi);
  std::istringstream in(::testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    if (l.find("isrc") == std::string::npos) lines.push_back(l);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(refused(lines)) << (lines.empty() ? "" : lines[0]);
  EXPECT_TRUE(std::all_of(fi.begin(), fi.end(), [](double v) { return v == -99.0; }));
  EXPECT_FALSE(mesh.LGVALID);
}

struct Ended {
  std::string line;
};
[[noreturn]] void throw_line(std::string_view line) { throw Ended{std::string(line)}; }

// The capacity stop of the table construction: both of its lines go the way of the log lines,
// written by the master alone; a slave ends with the same line but writes nothing.
TEST_F(GreenTable, CapacityStopWritesBothLinesOnTheMasterOnly) {
  run::set_run_ends_handler(throw_line);
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master);
    run::cmpcom.LMASTER = master;
    ::testing::internal::CaptureStdout();
    std::string ended;
    try {
      gmeshe();
    } catch (const Ended& e) {
      ended = e.line;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    run::cmpcom.LMASTER = true;
    EXPECT_EQ(ended, "array size 'maxgre' not sufficient");
    if (master) {
      EXPECT_NE(out.find(" error exit: meshing of green's function"), std::string::npos);
      EXPECT_NE(out.find(" array size 'maxgre' not sufficient"), std::string::npos);
    } else {
      EXPECT_EQ(out, "");
    }
  }
  run::set_run_ends_handler(nullptr);
}

// The dump of a new table: every open green monitor of fmt1 is rewound (a shorter dump leaves no
// old lines) and gets the polygon and the change points, one value per line; a monitor of
// another format gets nothing; one whose file cannot be rewound is released with its unit, and
// its line names the file.
TEST_F(GreenTable, GreenMonitorDumpReplacesTheFileContents) {
  test::use_synthetic_coulomb(4e-4);
  CHANGES = {{-0.5, -0.4, 0.01, 0.0}, {-0.1, -0.1, 0.0, 0.2}, {0.0, 0.0, 0.0, 0.0}};
  subbunch_field.changes = test_changes;
  drift_bunch(20, 0.0, 50.0, 1e-3, 2e-4);
  auto& m = beamline::moncom;
  const auto open = [&m](int slot, const std::string& name, int fmt) {
    const auto i = idx(slot);
    m.MUSED[i] = true;
    m.MTYPE[i] = beamline::mon_green;
    m.MFMT[i] = fmt;
    ASSERT_EQ(run::fioout(name, m.MUNIT[i]), 0);
    for (int k = 0; k < 300; ++k) ASSERT_EQ(run::write_line(m.MUNIT[i], "old line"), 0);
  };
  open(0, "g1.dat", 1);
  open(1, "g2.dat", 2);
  open(2, "/dev/null", 1);
  beamline::mo2com.NAMES[3] = "null.dat";
  m.MCOUNT[2] = 1;
  const int null_unit = m.MUNIT[2];
  m.MDUMPF = 0;
  std::vector<std::string> out;
  (void)evaluate(4, 1.0, &out);
  const auto failed =
      std::find(out.begin(), out.end(), " error in online_monitor: cannot rewrite green dump");
  ASSERT_NE(failed, out.end());
  ASSERT_NE(failed + 1, out.end());
  EXPECT_EQ(failed[1], " null_0001.dat");
  EXPECT_NE(m.MDUMPF, 0);  // the step's end fails the run
  m.MDUMPF = 0;
  EXPECT_FALSE(m.MUSED[2]);
  EXPECT_EQ(m.MUNIT[2], 0);
  EXPECT_FALSE(run::iopcom.LUNIT[idx(null_unit - run::IUPOOL1)]);
  ASSERT_EQ(run::ficout(m.MUNIT[0]), 0);
  ASSERT_EQ(run::ficout(m.MUNIT[1]), 0);

  std::istringstream in(read("g1.dat"));
  std::vector<double> v;
  for (std::string line; std::getline(in, line);) v.push_back(std::stod(line));
  const std::size_t nchg = CHANGES.size();
  ASSERT_EQ(v.size(), 2 * (1 + NPOLY) + 4 * (1 + nchg));
  EXPECT_EQ(v[0], NPOLY);
  for (std::size_t k = 0; k < NPOLY; ++k) {
    EXPECT_EQ(v[1 + k], greenc.GPOLY[k][0]);
    EXPECT_EQ(v[22 + k], greenc.GPOLY[k][1]);
  }
  std::size_t at = 2 * (1 + NPOLY);
  for (const auto member : {&fieldlib::chgpnt::ct, &fieldlib::chgpnt::x, &fieldlib::chgpnt::y,
                            &fieldlib::chgpnt::curv}) {
    EXPECT_EQ(v[at++], static_cast<double>(nchg));
    for (const auto& c : CHANGES) EXPECT_EQ(v[at++], c.*member);
  }
  const std::string other = read("g2.dat");
  EXPECT_EQ(std::count(other.begin(), other.end(), '\n'), 300);
}

}  // namespace
}  // namespace qv::forces
