// Segment kernels of the projected CSR wake: the field kernel, the Gaussian-derivative deposit and
// the clipping and continue rules of the segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "forces/csr_kernels.hpp"

namespace qv::forces {
namespace {

constexpr double gamma_ = 1e4;
constexpr double g2 = 1.0 / (gamma_ * gamma_);
const double beta = std::sqrt(1.0 - g2);

TEST(CsrKernel, SourceAtTheObserverGivesNothingAndKeepsTheRate) {
  double k1 = 7, k2 = 7, k3 = 7;
  kernel(-1e-3, {0.0, 0.0}, 1e-101, {1.0, 0.0}, beta, g2, k1, k2, k3, false, 0.0);
  EXPECT_EQ(k1, 0.0);
  EXPECT_EQ(k2, 0.0);
  EXPECT_EQ(k3, 7.0);
}

TEST(CsrKernel, StraightMotionOnTheObserversLineGivesNoField) {
  // A source behind the observer moving along the observer's own line: the straight-motion
  // field is subtracted, whatever the distance. Both terms are of order g2/D; their difference is
  // left with the rounding of 1 - beta (a relative 1e-8 at gamma = 1e4).
  for (double zeta : {-1e-4, -0.3, -12.0}) {
    SCOPED_TRACE(zeta);
    double k1 = 1, k2 = 1, k3 = 0;
    kernel(zeta, {zeta, 0.0}, -zeta, {1.0, 0.0}, beta, g2, k1, k2, k3, false, 0.0);
    EXPECT_NEAR(k1, 0.0, 1e-6 * g2 / -zeta);
    EXPECT_NEAR(k2, 0.0, 1e-6 * g2);
    EXPECT_NEAR(k3, 1.0 - beta, 1e-20);
  }
}

TEST(CsrKernel, RateIsTheDerivativeOfTheLagAndK2IsDTimesK1) {
  // A point of a circle of radius 3 m through the observer, 0.4 m behind it, and a point of an
  // oblique straight with a vertical offset: k3 against a central difference of
  // x = zeta + beta * D along the path.
  struct Case {
    const char* name;
    double hv;
    Vec2 (*pos)(double);
    Vec2 (*dir)(double);
  };
  const Case cases[] = {
      {"circle", 0.0,
       [](double z) {
         return Vec2{3 * std::sin(z / 3), -3 * (1 - std::cos(z / 3))};
       },
       [](double z) {
         return Vec2{std::cos(z / 3), -std::sin(z / 3)};
       }},
      {"straight, offset 2 cm", 0.02,
       [](double z) {
         return Vec2{0.6 * z - 0.1, 0.3 + 0.8 * z};
       },
       [](double) {
         return Vec2{0.6, 0.8};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dist = [&](double z) {
      const Vec2 p = c.pos(z);
      return std::sqrt(p.x * p.x + p.y * p.y + c.hv * c.hv);
    };
    const auto lag = [&](double z) { return z + beta * dist(z); };
    const double z = -0.4, h = 1e-5;
    double k1 = 0, k2 = 0, k3 = 0;
    kernel(z, c.pos(z), dist(z), c.dir(z), beta, g2, k1, k2, k3, c.hv > 0, c.hv);
    EXPECT_NEAR(k3, (lag(z + h) - lag(z - h)) / (2 * h), 1e-8);
    EXPECT_DOUBLE_EQ(k2, dist(z) * k1);
  }
}

TEST(CsrEsum, GaussianDerivativeProfileAndItsSupport) {
  // Samples at x_j = E4 + (j - 1) dx with y1 = -E4, yn = -E5: the profile is
  // weight (x_j - x0) exp(-(x_j - x0)^2 / (2 sigma^2)), touched only within about 5 sigma.
  struct Case {
    const char* name;
    double e4, e5, x0;
    int n;
  };
  const double sigma = 2.0;
  const Case cases[] = {
      {"increasing offsets", -30.0, 30.0, 3.3, 121},
      {"decreasing offsets", 30.0, -30.0, -7.1, 121},
      {"node near the first sample", -30.0, 30.0, -29.0, 61},
      {"node beyond the grid", -30.0, 30.0, 45.0, 61},
  };
  // The exact deposit and its ratio recurrence (image bunches): the same profile on the same
  // samples, the recurrence within its rounding (below 1e-14 of the peak here).
  for (const auto deposit : {esum, esum_chain}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<double> s(static_cast<std::size_t>(c.n), 0.0);
      deposit(1.5, c.x0, sigma, -c.e4, -c.e5, c.n, s);
      const double dx = (c.e5 - c.e4) / (c.n - 1);
      std::vector<double> exact(s.size(), 0.0);
      esum(1.5, c.x0, sigma, -c.e4, -c.e5, c.n, exact);
      for (int j = 0; j < c.n; ++j) {
        const double u = c.e4 + j * dx - c.x0;
        const double v = s[static_cast<std::size_t>(j)];
        if (std::abs(u) <= 4.9 * sigma) {
          EXPECT_NEAR(v, 1.5 * u * std::exp(-0.5 * u * u / (sigma * sigma)), 1e-14) << j;
        } else if (std::abs(u) > 5.0 * sigma + std::abs(dx)) {
          EXPECT_EQ(v, 0.0) << j;
        }
        EXPECT_EQ(v == 0.0, exact[static_cast<std::size_t>(j)] == 0.0) << j;
      }
    }
  }
  // Normalisation: the first moment of the profile over a fine grid is weight sigma^3 sqrt(2 pi),
  // less the 1.5e-5 of it beyond the cut at about 5 sigma.
  std::vector<double> s(2001, 0.0);
  esum(1.0, 0.37, sigma, 20.0, -20.0, 2001, s);
  double moment = 0.0;
  for (int j = 0; j < 2001; ++j)
    moment += (-20.0 + 0.02 * j - 0.37) * s[static_cast<std::size_t>(j)] * 0.02;
  const double full = sigma * sigma * sigma * std::sqrt(2 * std::numbers::pi);
  EXPECT_NEAR(moment, full, 3e-5 * full);
}

TEST(CsrEsum, OneSampleAndAFlatGrid) {
  for (const auto deposit : {esum, esum_chain}) {
    std::vector<double> one(1, 0.0);
    deposit(2.0, 1.0, 1.0, 0.5, 0.5, 1, one);  // X = (0.5 + 1)/1
    EXPECT_DOUBLE_EQ(one[0], -2.0 * 1.5 * std::exp(-0.5 * 1.5 * 1.5));
    std::vector<double> flat(4, 1.0);
    deposit(2.0, 1.0, 1.0, 0.5, 0.5, 4, flat);
    for (double v : flat) EXPECT_DOUBLE_EQ(v, 1.0 - 2.0 * 1.5 * std::exp(-0.5 * 1.5 * 1.5));
  }
}

/// A wake array for the kernels: samples 0 on [e4, e5], rms length sigma, offset hv.
std::vector<double> wake_array(double sigma, double e4, double e5, int n, double hv = 0.0) {
  std::vector<double> w(we_head + static_cast<std::size_t>(n), 0.0);
  w[we_sigma] = sigma;
  w[we_gamma] = gamma_;
  w[we_xfirst] = e4;
  w[we_xlast] = e5;
  w[we_hv] = hv;
  return w;
}

bool all_zero(const std::vector<double>& w) {
  return std::all_of(w.begin() + we_head, w.end(), [](double v) { return v == 0.0; });
}

/// What one segment leaves: the continue flag, the state and the wake array.
struct Segment {
  bool cont;
  WalkState st;
  std::vector<double> w;
};
enum class Kind { thisac, arc, line, semi };
/// Runs one segment from the state on a fresh array of 41 samples from e4 to e5.
Segment run(Kind kind, WalkState st, double len, double r, double sigma, double e4, double e5,
            double hv = 0.0) {
  constexpr int n = 41;
  Segment p{false, st, wake_array(sigma, e4, e5, n, hv)};
  const double lo = e4 - 5 * sigma, hi = e5 + 5 * sigma, ds = 0.2 * sigma;
  switch (kind) {
    case Kind::thisac:
      thisac(p.st, len, r, p.cont, beta, n, lo, hi, ds, p.w);
      break;
    case Kind::arc:
      arc(p.st, len, r, p.cont, beta, n, lo, hi, ds, p.w);
      break;
    case Kind::line:
      line(p.st, len, false, p.cont, beta, n, lo, hi, ds, p.w);
      break;
    case Kind::semi:
      line(p.st, len, true, p.cont, beta, n, lo, hi, ds, p.w);
      break;
  }
  return p;
}

TEST(CsrSegments, ContinueFlagAndClipping) {
  const double sigma = 1e-4, r = 5.0;
  const WalkState at_observer{0.0, {0.0, 0.0}, {1.0, 0.0}};
  // The far end of 0.5 m of arc lags 0.5^3/(24*25) = 2.1e-4 m: inside a window reaching 1.5 mm
  // back, behind one that reaches back to 5 sigma before 3e-4 m (lo = -2e-4 m), and ahead of
  // one that ends at hi = -1.5e-3 m.
  struct Case {
    const char* name;
    Kind kind;
    double e4, e5;
    bool cont, adds;
  };
  const Case cases[] = {
      {"own arc, far end inside the window", Kind::thisac, -1e-3, 2e-4, true, true},
      {"own arc, far end behind the window", Kind::thisac, 3e-4, 6e-4, false, true},
      {"own arc, whole arc ahead of the window", Kind::thisac, -5e-3, -2e-3, true, false},
      {"arc, far end inside the window", Kind::arc, -1e-3, 2e-4, true, true},
      {"arc, far end behind the window", Kind::arc, 3e-4, 6e-4, false, true},
      {"arc, whole arc ahead of the window", Kind::arc, -5e-3, -2e-3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segment p =
        run(c.kind, at_observer, 0.5, r, sigma, c.e4, c.e5, c.kind == Kind::arc ? 1e-6 : 0.0);
    EXPECT_EQ(p.cont, c.cont);
    EXPECT_EQ(!all_zero(p.w), c.adds);
    // Either way the state has moved to the start of the arc.
    EXPECT_NEAR(p.st.zeta, -0.5, 1e-15);
    EXPECT_NEAR(p.st.B.x, r * std::sin(-0.5 / r), 1e-15);
    EXPECT_NEAR(p.st.B.y, -r * (1 - std::cos(0.5 / r)), 1e-15);
    EXPECT_NEAR(p.st.A.x, std::cos(0.5 / r), 1e-15);
    EXPECT_NEAR(p.st.A.y, std::sin(0.5 / r), 1e-15);
  }
}

TEST(CsrSegments, StraightsMoveTheStateAndTheEntryStraightEndsTheWalk) {
  const double sigma = 1e-4;
  // A straight of 1 m ending 0.2 m behind the observer, at 0.1 rad to its line.
  const Vec2 a{std::cos(0.1), std::sin(0.1)};
  const WalkState st{-0.2, {-0.2, 0.0}, a};
  const Segment fin = run(Kind::line, st, 1.0, 0.0, sigma, -3e-3, 2e-4);
  EXPECT_NEAR(fin.st.zeta, -1.2, 1e-15);
  EXPECT_TRUE(fin.cont);
  EXPECT_NEAR(fin.st.B.x, -0.2 - a.x, 1e-15);
  EXPECT_NEAR(fin.st.B.y, -a.y, 1e-15);
  EXPECT_FALSE(all_zero(fin.w));
  const Segment semi = run(Kind::semi, st, 0.0, 0.0, sigma, -3e-3, 2e-4);
  EXPECT_FALSE(semi.cont);
  EXPECT_EQ(semi.st.zeta, st.zeta);
  EXPECT_EQ(semi.st.B.x, st.B.x);
  EXPECT_FALSE(all_zero(semi.w));
  // A window wholly behind everything the straight can reach: nothing added, the walk goes on.
  const Segment ahead = run(Kind::line, st, 1.0, 0.0, sigma, -0.5, -0.3);
  EXPECT_TRUE(ahead.cont);
  EXPECT_TRUE(all_zero(ahead.w));
}

TEST(CsrSegments, StraightThroughTheObserversPositionIsFiniteAndContinuous) {
  // The entry straight of a chicane continues through the observer in the exit straight: its
  // line passes at distance 0. The result is finite and continuous there: the lines passing at
  // +-1e-12 m on either side differ from it by the term linear in the offset (the field of such
  // a line is a tiny remainder of the straight-motion subtraction, so that term shows at 1e-4 of
  // the peak), which cancels in their mean to the rounding of the lag inversion (its factor
  // gamma^2 leaves a few 1e-6 of the peak).
  const double sigma = 1e-4;
  const Vec2 a{std::cos(0.05), std::sin(0.05)};
  const Vec2 nrm{-a.y, a.x};
  std::vector<std::vector<double>> results;
  for (double off : {0.0, 1e-12, -1e-12}) {
    const WalkState st{-2.0, {-2.0 * a.x + off * nrm.x, -2.0 * a.y + off * nrm.y}, a};
    const Segment p = run(Kind::semi, st, 0.0, 0.0, sigma, -3e-3, 2e-4);
    for (std::size_t m = we_head; m < p.w.size(); ++m) ASSERT_TRUE(std::isfinite(p.w[m]));
    EXPECT_FALSE(all_zero(p.w));
    results.push_back(p.w);
  }
  const auto& [at, plus, minus] = std::tie(results[0], results[1], results[2]);
  double peak = 0.0;
  for (std::size_t m = we_head; m < at.size(); ++m) peak = std::max(peak, std::abs(at[m]));
  for (std::size_t m = we_head; m < at.size(); ++m) {
    EXPECT_NEAR(plus[m], at[m], 1e-3 * peak) << m;
    EXPECT_NEAR(0.5 * (plus[m] + minus[m]), at[m], 2e-5 * peak) << m;
  }
}

}  // namespace
}  // namespace qv::forces
