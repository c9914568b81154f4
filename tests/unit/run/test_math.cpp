// Fixed-step Runge-Kutta, natural cubic spline on a unit grid, strided direct convolution.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "run/math.hpp"
#include "support/console.hpp"

namespace {

using qv::run::convo1;
using qv::run::cspli1;
using qv::run::cspli2;
using qv::run::rk4;
using qv::run::rkdumb;

const std::string kPauseLine = " stepsize not significant in rkdumb\n";

using qv::test::StdinFromNull;

// ---------------------------------------------------------------------------------------------
// Runge-Kutta

TEST(Rkdumb, ExponentialTenStepsIsFourthOrderValueOfE) {
  double y[1] = {1.0};
  rkdumb(y, 1, 0.0, 1.0, 10, [](double, const double* s, double* d) { d[0] = s[0]; });
  // On y' = y one classical step multiplies by the degree-4 Taylor polynomial of exp(h).
  const double h = 0.1;
  const double growth = 1.0 + h + h * h / 2.0 + h * h * h / 6.0 + h * h * h * h / 24.0;
  EXPECT_NEAR(y[0], 2.718279744135166, 1e-14);
  EXPECT_NEAR(y[0], std::pow(growth, 10), 1e-14);
  // Global error of the fourth-order method with h = 0.1: about 2.08e-6 below e.
  EXPECT_NEAR(std::exp(1.0) - y[0], 2.08e-6, 0.01e-6);
}

TEST(Rkdumb, ExactWhenTheSolutionIsAPolynomialOfLowDegree) {
  // y' = 4x^3 - 3x^2 + 2x - 1: the step is Simpson's rule, exact for a cubic integrand.
  {
    auto exact = [](double x) { return x * x * x * x - x * x * x + x * x - x + 0.25; };
    double y[1] = {exact(-0.7)};
    rkdumb(y, 1, -0.7, 1.3, 5, [](double x, const double*, double* d) {
      d[0] = 4.0 * x * x * x - 3.0 * x * x + 2.0 * x - 1.0;
    });
    EXPECT_NEAR(y[0], exact(1.3), 1e-14);
  }
  // y''' = 6 as a first-order system: (x^3, 3x^2, 6x) is reproduced exactly.
  {
    double y[3] = {0.125, 0.75, 3.0};  // at x = 0.5
    rkdumb(y, 3, 0.5, 2.0, 3, [](double, const double* s, double* d) {
      d[0] = s[1];
      d[1] = s[2];
      d[2] = 6.0;
    });
    EXPECT_NEAR(y[0], 8.0, 1e-13);
    EXPECT_NEAR(y[1], 12.0, 1e-13);
    EXPECT_NEAR(y[2], 12.0, 1e-13);
  }
}

TEST(Rkdumb, OneStepIsOneClassicalStep) {
  // y' = x + y from (0, 1) with h = 0.1, worked by hand through the four stages:
  // k1 = 1, k2 = 1.1, k3 = 1.105, k4 = 1.2105; y1 = 1 + 0.1 (k1 + 2 k2 + 2 k3 + k4) / 6.
  double y[1] = {1.0};
  std::vector<double> xs;
  rkdumb(y, 1, 0.0, 0.1, 1, [&](double x, const double* s, double* d) {
    xs.push_back(x);
    d[0] = x + s[0];
  });
  EXPECT_NEAR(y[0], 1.0 + 0.1 * 6.6205 / 6.0, 1e-15);
  // Against the exact solution 2 e^x - x - 1, the local error is O(h^5).
  EXPECT_NEAR(y[0], 2.0 * std::exp(0.1) - 1.1, 2e-7);
  EXPECT_EQ(xs, (std::vector<double>{0.0, 0.05, 0.05, 0.1}));
}

TEST(Rkdumb, FourDerivativeCallsPerStepAtAccumulatedTimes) {
  double y[2] = {1.0, 0.0};
  std::vector<double> xs;
  rkdumb(y, 2, 1.0, 2.0, 2, [&](double x, const double* s, double* d) {
    xs.push_back(x);
    d[0] = s[1];
    d[1] = -s[0];
  });
  EXPECT_EQ(xs, (std::vector<double>{1.0, 1.25, 1.25, 1.5, 1.5, 1.75, 1.75, 2.0}));
  // Harmonic oscillator over one unit of phase: close to (cos 1, -sin 1).
  EXPECT_NEAR(y[0], std::cos(1.0), 1e-3);
  EXPECT_NEAR(y[1], -std::sin(1.0), 1e-3);
}

TEST(Rkdumb, NoStepsDoesNothing) {
  for (const int nstep : {0, -3}) {
    double y[1] = {4.5};
    int calls = 0;
    testing::internal::CaptureStdout();
    rkdumb(y, 1, 0.0, 1.0, nstep, [&](double, const double*, double* d) {
      ++calls;
      d[0] = 1.0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << nstep;
    EXPECT_EQ(calls, 0) << nstep;
    EXPECT_EQ(y[0], 4.5) << nstep;
  }
}

TEST(Rkdumb, InsignificantStepWritesThePauseMessageEachStepAndGoesOn) {
  const StdinFromNull no_operator;
  // X1 = X2: h = 0, the state is left as it is.
  {
    double y[2] = {3.0, -1.0};
    int calls = 0;
    testing::internal::CaptureStdout();
    rkdumb(y, 2, 0.25, 0.25, 3, [&](double, const double* s, double* d) {
      ++calls;
      d[0] = s[0];
      d[1] = 7.0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPauseLine + kPauseLine + kPauseLine);
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(y[0], 3.0);
    EXPECT_EQ(y[1], -1.0);
  }
  // h = 4 at x = 1e17 (spacing 16 there): x + h rounds back to x, the time stays put, yet the
  // state takes its steps (y' = 1 gains h per step).
  {
    const double x1 = 1e17;
    const double x2 = x1 + 16.0;
    double y[1] = {0.0};
    std::vector<double> xs;
    testing::internal::CaptureStdout();
    rkdumb(y, 1, x1, x2, 4, [&](double x, const double*, double* d) {
      xs.push_back(x);
      d[0] = 1.0;
    });
    std::string expected;
    for (int k = 0; k < 4; ++k) expected += kPauseLine;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(y[0], 16.0);
    for (const double x : xs) EXPECT_EQ(x, x1);
  }
}

TEST(Rk4, ResultMayBeASeparateArray) {
  const double y[1] = {1.0};
  const double dydx[1] = {1.0};
  double out[1] = {0.0};
  rk4(y, dydx, 1, 0.0, 0.1, out, [](double x, const double* s, double* d) { d[0] = x + s[0]; });
  EXPECT_NEAR(out[0], 1.0 + 0.1 * 6.6205 / 6.0, 1e-15);
  EXPECT_EQ(y[0], 1.0);
}

// ---------------------------------------------------------------------------------------------
// Natural cubic spline

TEST(Cspline, StraightLineHasZeroCurvatureAndInterpolatesLinearly) {
  const std::vector<double> y = {2.0, 5.0, 8.0, 11.0, 14.0};  // 3k - 1
  std::vector<double> y2(5, 99.0), u(5, 0.0);
  cspli1(y, y2, u);
  for (const double v : y2) EXPECT_EQ(v, 0.0);
  for (const double x : {1.0, 1.3, 2.5, 3.75, 4.999})
    EXPECT_NEAR(cspli2(y, y2, x), 3.0 * x - 1.0, 1e-14) << x;
}

TEST(Cspline, HandSolvedSecondDerivatives) {
  struct Case {
    std::vector<double> y;
    std::vector<double> y2;  // solved by hand from the tridiagonal equations
  };
  const std::vector<Case> cases = {
      // N = 3: (2/3) a = 0 - 2 + 0.
      {{0.0, 1.0, 0.0}, {0.0, -3.0, 0.0}},
      // N = 4: 4a + b = -12, a + 4b = 6.
      {{0.0, 1.0, 0.0, 0.0}, {0.0, -3.6, 2.4, 0.0}},
      // N = 5: 4a + b = 6, a + 4b + c = -12, b + 4c = 6.
      {{0.0, 0.0, 1.0, 0.0, 0.0}, {0.0, 18.0 / 7.0, -30.0 / 7.0, 18.0 / 7.0, 0.0}},
      // N = 2: no interior point.
      {{1.0, -2.0}, {0.0, 0.0}},
  };
  for (const auto& c : cases) {
    std::vector<double> y2(c.y.size(), 99.0), u(c.y.size(), 0.0);
    cspli1(c.y, y2, u);
    for (std::size_t i = 0; i < y2.size(); ++i)
      EXPECT_NEAR(y2[i], c.y2[i], 1e-14) << "N=" << c.y.size() << " i=" << i + 1;
  }
  // Mid-interval value for the N = 4 case at x = 2.5 (t = s = 1/2):
  // 0.5 * 1 + 0.5 * 0 + ((1/8 - 1/2)(-3.6) + (1/8 - 1/2)(2.4)) / 6 = 0.575.
  const std::vector<double> y = {0.0, 1.0, 0.0, 0.0};
  const std::vector<double> y2 = {0.0, -3.6, 2.4, 0.0};
  EXPECT_NEAR(cspli2(y, y2, 2.5), 0.575, 1e-15);
}

TEST(Cspline, SolvesTheSplineEquationsOnALongerGrid) {
  std::vector<double> y(12);
  for (std::size_t k = 0; k < y.size(); ++k)
    y[k] = std::sin(0.7 * static_cast<double>(k)) + 0.1 * static_cast<double>(k * k);
  std::vector<double> y2(y.size()), u(y.size());
  cspli1(y, y2, u);
  EXPECT_EQ(y2.front(), 0.0);
  EXPECT_EQ(y2.back(), 0.0);
  for (std::size_t i = 1; i + 1 < y.size(); ++i) {
    const double lhs = y2[i - 1] / 6.0 + 2.0 * y2[i] / 3.0 + y2[i + 1] / 6.0;
    EXPECT_NEAR(lhs, y[i + 1] - 2.0 * y[i] + y[i - 1], 1e-13) << i + 1;
  }
  // The first derivative is continuous at every interior knot: from the left (t = 1 on the
  // interval below) it is dY + (Y2(i-1) + 2 Y2(i)) / 6, from the right (s = 1 on the interval
  // above) dY - (2 Y2(i) + Y2(i+1)) / 6.
  for (std::size_t i = 1; i + 1 < y.size(); ++i) {
    const double left = y[i] - y[i - 1] + (y2[i - 1] + 2.0 * y2[i]) / 6.0;
    const double right = y[i + 1] - y[i] - (2.0 * y2[i] + y2[i + 1]) / 6.0;
    EXPECT_NEAR(left, right, 1e-13) << i + 1;
  }
}

TEST(Cspline, ValuesAtKnotsAndOutsideTheGrid) {
  const std::vector<double> y = {1.5, -2.0, 4.0, 0.5};
  std::vector<double> y2(4), u(4);
  cspli1(y, y2, u);
  // Knots 1..N-1 through the interpolation formula (t = 0), knot N and beyond held.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(cspli2(y, y2, k), y[static_cast<std::size_t>(k - 1)]) << k;
  struct Case {
    double x;
    double expected;
  };
  for (const Case c : {Case{0.5, 1.5}, Case{0.999, 1.5}, Case{0.0, 1.5}, Case{-0.5, 1.5},
                       Case{-7.25, 1.5}, Case{4.0, 0.5}, Case{4.3, 0.5}, Case{1e300, 0.5}})
    EXPECT_EQ(cspli2(y, y2, c.x), c.expected) << c.x;
  // The last interval is interpolated like the others and meets Y(N) continuously.
  EXPECT_NEAR(cspli2(y, y2, 4.0 - 1e-9), 0.5, 1e-7);
}

TEST(Cspline, TwoSamplesGiveTheChord) {
  const std::vector<double> y = {1.0, -2.0};
  std::vector<double> y2 = {5.0, 5.0}, u(2);
  cspli1(y, y2, u);
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_EQ(y2[1], 0.0);
  EXPECT_NEAR(cspli2(y, y2, 1.25), 0.25, 1e-15);
  EXPECT_EQ(cspli2(y, y2, 2.0), -2.0);
}

// ---------------------------------------------------------------------------------------------
// Convolution

// c(i) = fac * sum of a(k) b(i*istrid - k) over all index pairs in range, by brute force.
std::vector<double> convolve_reference(const std::vector<double>& a, int ia1,
                                       const std::vector<double>& b, int ib1, int ic1, int ic2,
                                       int istrid, double fac) {
  std::vector<double> c;
  const int ia2 = ia1 + static_cast<int>(a.size()) - 1;
  const int ib2 = ib1 + static_cast<int>(b.size()) - 1;
  for (int i = ic1; i <= ic2; ++i) {
    double sum = 0.0;
    for (int k = ia1; k <= ia2; ++k)
      for (int m = ib1; m <= ib2; ++m)
        if (k + m == i * istrid)
          sum += a[static_cast<std::size_t>(k - ia1)] * b[static_cast<std::size_t>(m - ib1)];
    c.push_back(fac * sum);
  }
  return c;
}

TEST(Convo1, TriangleFromTwoBoxes) {
  const std::vector<double> a = {1.0, 1.0, 1.0}, b = {1.0, 1.0, 1.0};
  std::vector<double> c(5, 99.0);
  convo1(a, 1, 3, b, 1, 3, c, 2, 6, 1, 1.0);
  EXPECT_EQ(c, (std::vector<double>{1.0, 2.0, 3.0, 2.0, 1.0}));
}

TEST(Convo1, StrideTwoTakesEverySecondLag) {
  // a(0..3) = 1, 2, 3, 4; b(0..2) = 1, 10, 100; c(i) = 0.5 * sum a(k) b(2i - k):
  // i = 0: a0 b0 = 1; i = 1: a0 b2 + a1 b1 + a2 b0 = 123; i = 2: a2 b2 + a3 b1 = 340;
  // i = 3: lag 6 lies beyond every pair, 0.
  const std::vector<double> a = {1.0, 2.0, 3.0, 4.0}, b = {1.0, 10.0, 100.0};
  std::vector<double> c(4, 99.0);
  convo1(a, 0, 3, b, 0, 2, c, 0, 3, 2, 0.5);
  EXPECT_EQ(c, (std::vector<double>{0.5, 61.5, 170.0, 0.0}));
}

TEST(Convo1, ArbitraryIndexRangesMatchBruteForce) {
  struct Case {
    int ia1, ib1, ic1, ic2, istrid;
    double fac;
  };
  const std::vector<double> a = {0.5, -1.0, 2.0, 3.5};  // a(ia1..ia1+3)
  const std::vector<double> b = {1.25, 4.0, -2.5};      // b(ib1..ib1+2)
  for (const Case t :
       {Case{-2, -3, -8, 3, 1, 1.0}, Case{-2, -3, -5, 2, 2, -0.5}, Case{0, -1, -3, 4, 3, 2.0},
        Case{-4, 0, -6, 6, -1, 1.0}, Case{5, 7, 10, 14, 1, 1.5}}) {
    std::vector<double> c(static_cast<std::size_t>(t.ic2 - t.ic1 + 1), 99.0);
    convo1(a, t.ia1, t.ia1 + 3, b, t.ib1, t.ib1 + 2, c, t.ic1, t.ic2, t.istrid, t.fac);
    const auto ref = convolve_reference(a, t.ia1, b, t.ib1, t.ic1, t.ic2, t.istrid, t.fac);
    for (std::size_t j = 0; j < c.size(); ++j)
      EXPECT_NEAR(c[j], ref[j], 1e-14)
          << "ia1=" << t.ia1 << " istrid=" << t.istrid << " i=" << t.ic1 + static_cast<int>(j);
  }
}

TEST(Convo1, NoOverlapGivesZeroAndAnEmptyOutputRangeWritesNothing) {
  const std::vector<double> a = {1.0, 2.0}, b = {3.0, 4.0};
  // Lags -10..-8 and 20 are far from the sums k + m in 2..4.
  std::vector<double> c(3, 99.0);
  convo1(a, 1, 2, b, 1, 2, c, -10, -8, 1, 1.0);
  EXPECT_EQ(c, (std::vector<double>(3, 0.0)));
  std::array<double, 3> guard = {7.0, 7.0, 7.0};
  convo1(a, 1, 2, b, 1, 2, std::span<double>(guard.data(), 0), 4, 3, 1, 1.0);
  EXPECT_EQ(guard, (std::array<double, 3>{7.0, 7.0, 7.0}));
}

// ---------------------------------------------------------------------------------------------
// Fast Fourier transforms, against the transform summed term by term

using cplx = std::complex<double>;

// X(k) = sum_j x(j) exp(sign 2 pi i j k / n), in long double; the phase j k is reduced modulo n
// first so that every angle is exact to rounding.
std::vector<cplx> direct_dft(const std::vector<cplx>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<cplx> out(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t k = 0; k < n; ++k) {
    long double re = 0.0L, im = 0.0L;
    for (std::size_t j = 0; j < n; ++j) {
      const long double t =
          sign * 2.0L * pi * static_cast<long double>((j * k) % n) / static_cast<long double>(n);
      re += x[j].real() * std::cos(t) - x[j].imag() * std::sin(t);
      im += x[j].real() * std::sin(t) + x[j].imag() * std::cos(t);
    }
    out[k] = cplx(static_cast<double>(re), static_cast<double>(im));
  }
  return out;
}

// Irregular test values of order one, different for every index and every sequence.
double sample(std::size_t j, double seed) {
  const double x = static_cast<double>(j);
  return std::sin(1.37 * x * x + seed) + 0.5 * std::cos(0.29 * x + 2.0 * seed);
}

// Rounding of a radix-2 transform grows like log2(n) eps times the size of the values, which here
// are at most about 1.5 n; 1e-14 n leaves a wide margin for n up to 256.
double fft_tolerance(std::size_t n) { return 1e-14 * static_cast<double>(n > 0 ? n : 1); }

TEST(Four1, MatchesTheDirectTransformForBothSigns) {
  for (const std::size_t n : {1u, 2u, 4u, 8u, 16u, 256u}) {
    std::vector<cplx> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = cplx(sample(j, 0.1), sample(j, 0.7));
    for (const int sign : {1, -1}) {
      std::vector<double> data(2 * n);
      for (std::size_t j = 0; j < n; ++j) {
        data[2 * j] = x[j].real();
        data[2 * j + 1] = x[j].imag();
      }
      qv::run::four1(data, sign);
      const auto ref = direct_dft(x, sign);
      for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(data[2 * k], ref[k].real(), fft_tolerance(n)) << n << " " << sign << " " << k;
        EXPECT_NEAR(data[2 * k + 1], ref[k].imag(), fft_tolerance(n))
            << n << " " << sign << " " << k;
      }
      // Back with the other sign: n times the data.
      qv::run::four1(data, -sign);
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_NEAR(data[2 * j], static_cast<double>(n) * x[j].real(), fft_tolerance(n));
        EXPECT_NEAR(data[2 * j + 1], static_cast<double>(n) * x[j].imag(), fft_tolerance(n));
      }
    }
  }
}

TEST(Four1, SingleToneGivesOneLine) {
  // x(j) = exp(-2 pi i 3 j / 16): the transform with sign +1 is 16 at k = 3 and zero elsewhere.
  constexpr std::size_t n = 16;
  std::vector<double> data(2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = -2.0 * std::numbers::pi * 3.0 * static_cast<double>(j) / n;
    data[2 * j] = std::cos(t);
    data[2 * j + 1] = std::sin(t);
  }
  qv::run::four1(data, 1);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(data[2 * k], k == 3 ? 16.0 : 0.0, 1e-13) << k;
    EXPECT_NEAR(data[2 * k + 1], 0.0, 1e-13) << k;
  }
}

TEST(Realft, PackedHalfSpectrumAndInverse) {
  for (const std::size_t n : {2u, 4u, 8u, 64u, 256u}) {
    std::vector<double> data(n);
    std::vector<cplx> x(n);
    for (std::size_t j = 0; j < n; ++j) {
      data[j] = sample(j, 1.9);
      x[j] = data[j];
    }
    const std::vector<double> original = data;
    qv::run::realft(data, 1);
    const auto ref = direct_dft(x, 1);
    const double tol = fft_tolerance(n);
    EXPECT_NEAR(data[0], ref[0].real(), tol) << n;
    EXPECT_NEAR(data[1], ref[n / 2].real(), tol) << n;
    EXPECT_NEAR(ref[0].imag(), 0.0, tol);
    EXPECT_NEAR(ref[n / 2].imag(), 0.0, tol);
    for (std::size_t k = 1; k < n / 2; ++k) {
      EXPECT_NEAR(data[2 * k], ref[k].real(), tol) << n << " " << k;
      EXPECT_NEAR(data[2 * k + 1], ref[k].imag(), tol) << n << " " << k;
    }
    qv::run::realft(data, -1);
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_NEAR(data[j], 0.5 * static_cast<double>(n) * original[j], tol) << n << " " << j;
  }
}

TEST(Twofft, TwoRealSequencesAtOnce) {
  for (const std::size_t n : {1u, 2u, 8u, 128u}) {
    std::vector<double> a(n), b(n);
    std::vector<cplx> xa(n), xb(n);
    for (std::size_t j = 0; j < n; ++j) {
      a[j] = sample(j, 0.3);
      b[j] = sample(j, 2.6);
      xa[j] = a[j];
      xb[j] = b[j];
    }
    std::vector<double> fa(2 * n, 99.0), fb(2 * n, 99.0);
    qv::run::twofft(a, b, fa, fb);
    const auto ra = direct_dft(xa, 1);
    const auto rb = direct_dft(xb, 1);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(fa[2 * k], ra[k].real(), fft_tolerance(n)) << n << " " << k;
      EXPECT_NEAR(fa[2 * k + 1], ra[k].imag(), fft_tolerance(n)) << n << " " << k;
      EXPECT_NEAR(fb[2 * k], rb[k].real(), fft_tolerance(n)) << n << " " << k;
      EXPECT_NEAR(fb[2 * k + 1], rb[k].imag(), fft_tolerance(n)) << n << " " << k;
    }
  }
}

}  // namespace
