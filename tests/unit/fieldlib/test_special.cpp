// Special functions and kernels of the field library against the standard library and closed
// forms, to the accuracy their precision allows; the two-array sort on every kind of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fieldlib/internal.hpp"
#include "support/console.hpp"

namespace qv::fieldlib {
namespace {

// The series and the continued fraction stop at a relative change of 3e-7 and work in single
// precision (unit roundoff 6e-8, a few dozen operations): 1e-6 absolute bounds both.
constexpr double single_tol = 1e-6;

TEST(Special, ErfMatchesTheStandardLibrary) {
  EXPECT_EQ(erfxxx(0.0f), 0.0f);
  for (double x = -6.0; x <= 6.0; x += 0.05) {
    const auto xf = static_cast<float>(x);
    EXPECT_NEAR(erfxxx(xf), std::erf(static_cast<double>(xf)), single_tol) << x;
    EXPECT_EQ(erfxxx(-xf), -erfxxx(xf)) << x;
  }
  // The cut at five standard deviations that the profile uses.
  EXPECT_FLOAT_EQ(erfxxx(static_cast<float>(5.0 / std::numbers::sqrt2)), 0.9999994f);
  EXPECT_FLOAT_EQ(erfxxx(1.0f), static_cast<float>(std::erf(1.0)));
}

TEST(Special, IncompleteGammaMatchesItsClosedForms) {
  for (double x : {0.0, 1e-4, 0.3, 1.0, 1.9, 2.0, 2.1, 3.5, 8.0, 20.0}) {
    const auto xf = static_cast<float>(x);
    const double xd = xf;
    // P(1, x) = 1 - exp(-x); P(2, x) = 1 - (1 + x) exp(-x).
    EXPECT_NEAR(gammp(1.0f, xf), 1.0 - std::exp(-xd), single_tol) << x;
    EXPECT_NEAR(gammp(2.0f, xf), 1.0 - (1.0 + xd) * std::exp(-xd), single_tol) << x;
  }
  EXPECT_EQ(gammp(0.5f, 0.0f), 0.0f);
  EXPECT_EQ(gammp(3.0f, 0.0f), 0.0f);
  // P(1/2, x) passes from the series to the continued fraction at x = 1.5 without a step.
  const float below = std::nextafter(1.5f, 0.0f);
  EXPECT_NEAR(gammp(0.5f, below), gammp(0.5f, 1.5f), 2e-6);
  EXPECT_NEAR(gammp(0.5f, 1.5f), std::erf(std::sqrt(1.5)), single_tol);
  float gln = 0.0f;
  EXPECT_NEAR(gammp2(2.0f, 1.0f, gln) + gammp3(2.0f, 1.0f, gln), 1.0, single_tol);
  EXPECT_NEAR(gln, 0.0f, 2e-10);  // ln Gamma(2)
}

TEST(Special, LnGammaMatchesTheStandardLibrary) {
  // The six-term approximation is good to about 2e-10 in ln Gamma.
  EXPECT_NEAR(gammln(1.0), 0.0, 2e-10);
  EXPECT_NEAR(gammln(2.0), 0.0, 2e-10);
  EXPECT_NEAR(gammln(0.5), std::log(std::sqrt(std::numbers::pi)), 2e-10);
  for (double x : {0.1, 0.7, 1.5, 3.0, 7.5, 20.0, 100.0, 1000.0}) {
    EXPECT_NEAR(gammln(x), std::lgamma(x), 2e-10 * std::max(1.0, std::abs(std::lgamma(x)))) << x;
  }
}

/// Sorts keys with partners that remember each key's place; checks the order and the pairing.
void expect_sorted(std::vector<double> keys) {
  std::vector<double> partner(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) partner[i] = keys[i] * 3.0 + 1.0;
  std::vector<double> expected = keys;
  std::sort(expected.begin(), expected.end());
  sort2(keys, partner);
  EXPECT_EQ(keys, expected);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(partner[i], keys[i] * 3.0 + 1.0) << i;
}

TEST(Special, Sort2OrdersBothArraysOnEveryInput) {
  expect_sorted({});
  expect_sorted({4.0});
  expect_sorted({2.0, 1.0});
  expect_sorted({7.0, 1.0, 6.0, 2.0, 5.0, 3.0, 4.0});       // insertion alone
  expect_sorted({8.0, 1.0, 7.0, 2.0, 6.0, 3.0, 5.0, 4.0});  // one partition
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t n : {9u, 50u, 1000u, 20000u}) {
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    expect_sorted(v);
    std::sort(v.begin(), v.end());
    expect_sorted(v);  // already in order
    std::reverse(v.begin(), v.end());
    expect_sorted(v);  // in reverse order
  }
  // Many equal keys: ordered, each key still with its own partner.
  std::vector<double> few(500);
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = static_cast<double>((i * 7) % 3);
  expect_sorted(few);
}

TEST(Special, ChebyshevSumReproducesItsFunction) {
  // 20-point Chebyshev interpolation of exp on [0.5, 2]: exact to rounding for a smooth function.
  constexpr int m = 20;
  const double a = 0.5;
  const double b = 2.0;
  std::vector<double> c(m);
  for (int j = 0; j < m; ++j) {
    double sum = 0.0;
    for (int k = 0; k < m; ++k) {
      const double t = std::cos(std::numbers::pi * (k + 0.5) / m);
      sum += std::exp(0.5 * (b - a) * t + 0.5 * (b + a)) *
             std::cos(std::numbers::pi * j * (k + 0.5) / m);
    }
    c[static_cast<std::size_t>(j)] = 2.0 / m * sum;
  }
  for (double x = a; x <= b; x += 0.01) EXPECT_NEAR(chebev(a, b, c, m, x), std::exp(x), 1e-13);
  // Outside the interval it says so (and waits only for an operator at a terminal).
  const test::StdinFromNull no_operator;
  testing::internal::CaptureStdout();
  (void)chebev(a, b, c, m, 2.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " x not in range in chebev\n");
}

}  // namespace
}  // namespace qv::fieldlib
