// Numerical utilities: the operator pause of the Runge-Kutta driver, the natural cubic spline on
// a unit grid and the direct strided convolution. Arrays are 1-based in the formulas below; the
// spans hold element 1 (or the first index of the range) at position 0.
#include "run/math.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace qv::run {

void operator_pause(const char* message) {
  std::printf(" %s\n", message);
  std::fflush(stdout);
  // Only an operator at a terminal can answer; a batch job reads nothing and goes on.
  if (isatty(fileno(stdin)) == 0) return;
  int ch = 0;
  do {
    ch = std::getchar();
  } while (ch != '\n' && ch != EOF);
}

// Natural spline with unit spacing: Y2(1) = Y2(N) = 0 and, for i = 2..N-1,
//   Y2(i-1)/6 + 2 Y2(i)/3 + Y2(i+1)/6 = Y(i+1) - 2 Y(i) + Y(i-1).
// The tridiagonal system is solved by elimination: U first takes the right-hand sides, then the
// elimination factors g(i) = (1/6)/pivot(i-1), which the back substitution uses.
void cspli1(std::span<const double> y, std::span<double> y2, std::span<double> u) {
  const auto n = y.size();
  // Element i (1-based) of each array.
  auto Y = [&](std::size_t i) { return y[i - 1]; };
  auto Y2 = [&](std::size_t i) -> double& { return y2[i - 1]; };
  auto U = [&](std::size_t i) -> double& { return u[i - 1]; };

  Y2(1) = 0.0;
  Y2(n) = 0.0;
  if (n < 3) return;

  constexpr double diag = 2.0 / 3.0;
  constexpr double off = 1.0 / 6.0;
  for (std::size_t i = 2; i <= n - 1; ++i) U(i) = Y(i + 1) - 2.0 * Y(i) + Y(i - 1);

  double pivot = diag;
  Y2(2) = U(2) / pivot;
  for (std::size_t i = 3; i <= n - 1; ++i) {
    const double g = off / pivot;
    pivot = diag - off * g;
    Y2(i) = (U(i) - off * Y2(i - 1)) / pivot;
    U(i) = g;
  }
  for (std::size_t i = n - 2; i >= 2; --i) Y2(i) -= U(i + 1) * Y2(i + 1);
}

double cspli2(std::span<const double> y, std::span<const double> y2, double x) {
  const auto n = y.size();
  // i := x truncated toward zero; i < 1 and i >= n are tested on x itself, so that no value of
  // x (a huge or a NaN one among them) reaches the integer conversion out of its range.
  if (!(x >= 1.0)) return y[0];
  if (x >= static_cast<double>(n)) return y[n - 1];
  const auto i = static_cast<std::size_t>(x);  // 1 <= i <= n - 1
  const double t = x - static_cast<double>(i);
  const double s = 1.0 - t;
  // Sample i sits at position i - 1.
  return s * y[i - 1] + t * y[i] + ((s * s * s - s) * y2[i - 1] + (t * t * t - t) * y2[i]) / 6.0;
}

void convo1(std::span<const double> a, int ia1, int ia2, std::span<const double> b, int ib1,
            int ib2, std::span<double> c, int ic1, int ic2, int istrid, double fac) {
  for (int i = ic1; i <= ic2; ++i) {
    const int lag = i * istrid;
    const int k1 = lag - ib2 > ia1 ? lag - ib2 : ia1;
    const int k2 = lag - ib1 < ia2 ? lag - ib1 : ia2;
    double sum = 0.0;
    for (int k = k1; k <= k2; ++k)
      sum += a[static_cast<std::size_t>(k - ia1)] * b[static_cast<std::size_t>(lag - k - ib1)];
    c[static_cast<std::size_t>(i - ic1)] = fac * sum;
  }
}

}  // namespace qv::run
