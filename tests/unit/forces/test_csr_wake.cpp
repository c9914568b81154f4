// The walk of the projected CSR wake along the past orbit: grid choice (direct or coarse grid
// with spline), the image series of shielding plates, zero wakes, the single-offset spline and
// the continuity of the wake as the observer crosses the rows of the curvature table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "forces/csr_kernels.hpp"
#include "forces/csr_wake.hpp"

namespace qv::forces {
namespace {

constexpr double sigma = 50e-6;
constexpr double r = 10.35;

/// A chicane: four bends of 0.5 m (radius r, -r, -r, r) with straights of 1 m between them.
const std::vector<GeoRow> chicane = {{0.0, r},  {0.5, 0.0}, {1.5, -r}, {2.0, 0.0},
                                     {3.0, -r}, {3.5, 0.0}, {4.5, r},  {5.0, 0.0}};

int ngeo(const std::vector<GeoRow>& geo) { return static_cast<int>(geo.size()) - 1; }

/// A wake array for the observer at s with n samples from e4 to e5.
std::vector<double> wake_array(double s, double e4, double e5, int n, double shield = 0.0,
                               double shimax = 0.0) {
  std::vector<double> w(we_head + static_cast<std::size_t>(n), 0.0);
  w[we_sigma] = sigma;
  w[we_gamma] = 1e4;
  w[we_s] = s;
  w[we_xfirst] = e4;
  w[we_xlast] = e5;
  w[we_hv] = shield;
  w[we_range] = shimax;
  return w;
}

std::vector<double> samples(const std::vector<double>& w) { return {w.begin() + we_head, w.end()}; }

double peak(const std::vector<double>& v) {
  double p = 0.0;
  for (double x : v) p = std::max(p, std::abs(x));
  return p;
}

TEST(CsrWake, GridChoiceDirectOrCoarse) {
  // On the second bend of the chicane. csr3 on the same grid is the direct computation.
  struct Case {
    const char* name;
    int n;
    double e4, e5;  // in sigma
    bool direct;
  };
  const Case cases[] = {
      {"ten samples", 10, -6, 6, true},
      {"step of 0.2 sigma", 61, -6, 6, true},
      {"step above 0.2 sigma", 31, -6, 6, true},
      {"step 0.19 sigma, no more samples than the coarse grid", 61, -5.75, 5.75, true},
      {"step 0.1 sigma", 121, -6, 6, false},
      {"step 0.05 sigma", 241, -6, 6, false},
      {"step 0.05 sigma, decreasing offsets", 241, 6, -6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = wake_array(1.8, c.e4 * sigma, c.e5 * sigma, c.n);
    w[we_spline] = 1.0;
    auto direct = w;
    csr5(chicane, ngeo(chicane), w, c.n);
    csr3(chicane, ngeo(chicane), direct, c.n);
    EXPECT_EQ(w[we_grid], 1.0);
    EXPECT_EQ(w[we_spline], 0.0);
    const auto a = samples(w), b = samples(direct);
    if (c.direct) {
      EXPECT_EQ(a, b);
    } else {
      EXPECT_NE(a, b);
      // The spline through the 0.2 sigma grid keeps to the direct values.
      for (std::size_t m = 0; m < a.size(); ++m) EXPECT_NEAR(a[m], b[m], 2e-3 * peak(b)) << m;
    }
  }
}

TEST(CsrWake, ASecondCallWithTheGridStateSetChangesNothing) {
  auto w = wake_array(1.8, -6 * sigma, 6 * sigma, 121);
  csr5(chicane, ngeo(chicane), w, 121);
  const auto first = w;
  w[we_head + 7] = 42.0;
  csr5(chicane, ngeo(chicane), w, 121);
  EXPECT_EQ(w[we_head + 7], 42.0);
  w[we_head + 7] = first[we_head + 7];
  EXPECT_EQ(w, first);
}

TEST(CsrWake, ImageSeriesOfTheShieldingPlates) {
  const int n = 61;
  const double e4 = -6 * sigma, e5 = 6 * sigma, s = 0.4;
  auto free = wake_array(s, e4, e5, n);
  csr5(chicane, ngeo(chicane), free, n);
  // No images: no spacing, or a range not beyond the spacing.
  for (const auto& [h, hmax] : {std::pair{0.0, 0.3}, {0.01, 0.01}, {0.01, 0.005}, {0.01, 0.0}}) {
    SCOPED_TRACE(hmax);
    auto w = wake_array(s, e4, e5, n, h, hmax);
    csr5(chicane, ngeo(chicane), w, n);
    EXPECT_EQ(samples(w), samples(free));
    EXPECT_EQ(w[we_hv], h);
  }
  // Images at h, 2h, ... with the weights 2 (-1)^i cos(pi/2 i h/hmax), as many as hmax/h
  // rounded to the nearest integer. Each image is the wake seen from the height i h. A range of
  // three spacings: the third weighs 0; of 2.6 spacings: three images, the third weighing +0.48.
  const double h = 4e-3;
  for (const auto& [ratio, count] : {std::pair{3.0, 3}, {2.6, 3}}) {
    SCOPED_TRACE(ratio);
    auto w = wake_array(s, e4, e5, n, h, ratio * h);
    csr5(chicane, ngeo(chicane), w, n);
    std::vector<double> want = samples(free);
    for (int i = 1; i <= count; ++i) {
      auto img = wake_array(s, e4, e5, n, i * h);
      csr3(chicane, ngeo(chicane), img, n);
      const double weight =
          2.0 * (i % 2 == 0 ? 1.0 : -1.0) * std::cos(std::numbers::pi / 2 * i / ratio);
      for (int m = 0; m < n; ++m)
        want[static_cast<std::size_t>(m)] += weight * img[we_head + static_cast<std::size_t>(m)];
    }
    const auto got = samples(w);
    for (int m = 0; m < n; ++m)
      EXPECT_NEAR(got[static_cast<std::size_t>(m)], want[static_cast<std::size_t>(m)],
                  1e-12 * peak(want));
  }
}

TEST(CsrWake, ZeroWakes) {
  struct Case {
    const char* name;
    std::vector<GeoRow> geo;
    double s;
  };
  const Case cases[] = {
      // The start of the straight, 200 km behind, lags (1 - beta) 2e5 m = 1e-3 m: below
      // lo = -11 sigma = -5.5e-4 m, so nothing earlier reaches the window.
      {"straight 200 km behind the last bend", chicane, 5.0 + 2e5},
      {"before the first row", chicane, -0.3},
      {"at the first row", chicane, 0.0},
      {"a lattice of one row", {{0.0, 0.0}}, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = wake_array(c.s, -6 * sigma, 6 * sigma, 61);
    w[we_spline] = 1.0;
    std::fill(w.begin() + we_head, w.end(), 3.0);
    csr5(c.geo, ngeo(c.geo), w, 61);
    EXPECT_EQ(w[we_grid], 1.0);
    EXPECT_EQ(w[we_spline], 0.0);
    EXPECT_EQ(samples(w), std::vector<double>(61, 0.0));
  }
  // Not yet that far behind: the bends still reach the window.
  auto w = wake_array(5.0 + 2.0, -6 * sigma, 6 * sigma, 61);
  csr5(chicane, ngeo(chicane), w, 61);
  EXPECT_GT(peak(samples(w)), 0.0);
}

TEST(CsrWake, ContinuousAcrossTheRowsOfTheTable) {
  // Just before and just after each row the observer sees nearly the same wake: the walk hands
  // its state from the observer's own segment to the earlier ones correctly on both sides.
  for (std::size_t k = 1; k < chicane.size(); ++k) {
    SCOPED_TRACE(k);
    const double s = chicane[k][0];
    auto before = wake_array(s - 1e-7, -6 * sigma, 6 * sigma, 61);
    auto after = wake_array(s + 1e-7, -6 * sigma, 6 * sigma, 61);
    csr5(chicane, ngeo(chicane), before, 61);
    csr5(chicane, ngeo(chicane), after, 61);
    const auto a = samples(before), b = samples(after);
    ASSERT_GT(peak(a), 0.0);
    for (std::size_t m = 0; m < a.size(); ++m) EXPECT_NEAR(a[m], b[m], 2e-3 * peak(a)) << m;
  }
}

TEST(CsrWake, MirroredBendsGiveTheSameWake) {
  // Negating every radius mirrors the orbit in the observer's line: the longitudinal field is
  // unchanged. Observers on each segment of the chicane and 1 m past it.
  std::vector<GeoRow> mirrored = chicane;
  for (auto& row : mirrored) row[1] = -row[1];
  for (double s : {0.3, 1.0, 1.8, 2.5, 3.2, 4.0, 4.8, 6.0}) {
    SCOPED_TRACE(s);
    auto a = wake_array(s, -6 * sigma, 6 * sigma, 61);
    auto b = a;
    csr5(chicane, ngeo(chicane), a, 61);
    csr5(mirrored, ngeo(mirrored), b, 61);
    const auto wa = samples(a), wb = samples(b);
    ASSERT_GT(peak(wa), 0.0);
    for (std::size_t m = 0; m < wa.size(); ++m) EXPECT_NEAR(wa[m], wb[m], 1e-9 * peak(wa)) << m;
  }
}

TEST(CsrWake, SingleOffsetsThroughTheSpline) {
  const int n = 61;
  auto w = wake_array(1.8, -6 * sigma, 6 * sigma, n);
  double v = 0.0;
  csr6(chicane, ngeo(chicane), w, n, 0.0, v);  // computes the grid first
  EXPECT_EQ(w[we_grid], 1.0);
  EXPECT_EQ(w[we_spline], 1.0);
  EXPECT_DOUBLE_EQ(v, w[we_head + 30]);
  csr6(chicane, ngeo(chicane), w, n, -6 * sigma, v);
  EXPECT_DOUBLE_EQ(v, w[we_head]);
  csr6(chicane, ngeo(chicane), w, n, -9 * sigma, v);  // held at the end value outside
  EXPECT_DOUBLE_EQ(v, w[we_head]);
  // Halfway between two samples: near their mean.
  csr6(chicane, ngeo(chicane), w, n, 0.1 * sigma, v);
  const double a = w[we_head + 30], b = w[we_head + 31];
  EXPECT_NEAR(v, 0.5 * (a + b), 0.05 * std::abs(b - a) + 1e-3 * peak(samples(w)));
}

TEST(CsrWake, ACoarseGridBeyondTheLimitWarnsAndComputesDirectly) {
  // 50010 samples over 10000 sigma: the coarse grid would need about 50002 samples.
  const int n = 50010;
  auto w = wake_array(5.0 + 2e5, -1e4 * sigma, 0.0, n);
  ::testing::internal::CaptureStdout();
  csr5(chicane, ngeo(chicane), w, n);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("warning"), std::string::npos);
  EXPECT_EQ(w[we_grid], 1.0);
}

// A bunch 0.1 m into a bend of 10.35 m after the straight before the lattice, at momenta from
// 2e13 to 1e20 eV/c (Lorentz factors 3.9e7 to 2e14, far beyond the projected force's bound) and
// at Lorentz factors that are not finite: the walk ends. Along the straight the source points
// whose lag reaches the grid's tail stand 2 gamma^2 times that lag back (6e10 m at 5e13 eV/c),
// where a halved step's lag rounded back to the last one and the walk stood still. Below
// 1.5e8, where beta does not yet round to 1, the samples are finite as well. An alarm ends the
// test program should the walk stand still again.
TEST(CsrWake, WalkAlongAStraightEndsAtEveryLorentzFactor) {
  const std::vector<GeoRow> geo = {{0.0, r}, {0.8, 0.0}};
  const double sig = 20e-6 / std::numbers::sqrt2;
  const int n = 86;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double p_evc : {2e13, 4e13, 5e13, 6e13, 8e13, 1e14, 1e17, 1e20, inf, nan}) {
    SCOPED_TRACE(testing::Message() << "p " << p_evc << " eV/c");
    const double p = p_evc * 1.957047868709806e-06;
    std::vector<double> w(we_head + static_cast<std::size_t>(n), 0.0);
    w[we_sigma] = sig;
    w[we_gamma] = std::sqrt(p * p + 1.0);
    w[we_s] = 0.1;
    w[we_xfirst] = -60 * 0.2 * sig;
    w[we_xlast] = 25 * 0.2 * sig;
    ::alarm(60);  // the walk takes milliseconds
    csr3(geo, ngeo(geo), w, n);
    ::alarm(0);
    if (!(w[we_gamma] < 1.5e8)) continue;
    EXPECT_TRUE(
        std::all_of(w.begin() + we_head, w.end(), [](double v) { return std::isfinite(v); }));
  }
}

}  // namespace
}  // namespace qv::forces
