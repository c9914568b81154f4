// Special functions and small numerical kernels of the field library: the error function from
// the incomplete gamma function (single precision, as the profile normalisation uses it),
// ln Gamma, the two-array sort and the Chebyshev sum.
#include <array>
#include <cmath>
#include <utility>

#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"
#include "run/math.hpp"

namespace qv::fieldlib {

namespace {

constexpr int ITMAX = 100;      ///< terms of the series and rounds of the continued fraction
constexpr float EPS = 3.0e-7f;  ///< their relative accuracy

/// exp(-x + a ln x - ln Gamma(a)), the common factor of the series and the continued fraction.
float gamma_factor(float a, float x, float gln) { return std::exp(-x + a * std::log(x) - gln); }

}  // namespace

float erfxxx(float x) { return x < 0.0f ? -gammp(0.5f, x * x) : gammp(0.5f, x * x); }

float gammp(float a, float x) {
  if (x < 0.0f || a <= 0.0f) run::run_ends("error in fld_math/gammp");
  float gln = 0.0f;
  if (x < a + 1.0f) return gammp2(a, x, gln);
  return 1.0f - gammp3(a, x, gln);
}

float gammp2(float a, float x, float& gln) {
  // ln Gamma in double, rounded to the single precision the rest of the series works in.
  gln = static_cast<float>(gammln(a));
  if (x <= 0.0f) {
    if (x < 0.0f) run::run_ends("error in fld_math/gammp2");
    return 0.0f;
  }
  float ap = a;
  float sum = 1.0f / a;
  float del = sum;
  bool converged = false;
  for (int n = 1; n <= ITMAX; ++n) {
    ap += 1.0f;
    del = del * x / ap;
    sum += del;
    if (std::abs(del) < std::abs(sum) * EPS) {
      converged = true;
      break;
    }
  }
  if (!converged) fieldp("error in fld_math/gammp2: a too large, itmax too small");
  return sum * gamma_factor(a, x, gln);
}

float gammp3(float a, float x, float& gln) {
  gln = static_cast<float>(gammln(a));
  float gold = 0.0f;
  float g = 0.0f;
  float a0 = 1.0f;
  float a1 = x;
  float b0 = 0.0f;
  float b1 = 1.0f;
  float fac = 1.0f;
  bool converged = false;
  for (int n = 1; n <= ITMAX; ++n) {
    const auto an = static_cast<float>(n);
    const float ana = an - a;
    a0 = (a1 + a0 * ana) * fac;
    b0 = (b1 + b0 * ana) * fac;
    const float anf = an * fac;
    a1 = x * a0 + anf * a1;
    b1 = x * b0 + anf * b1;
    if (a1 != 0.0f) {
      fac = 1.0f / a1;
      g = b1 * fac;
      if (std::abs((g - gold) / g) < EPS) {
        converged = true;
        break;
      }
      gold = g;
    }
  }
  if (!converged) fieldp("error in fld_math/gammp3: a too large, itmax too small");
  return gamma_factor(a, x, gln) * g;
}

double gammln(double x) {
  static constexpr std::array<double, 6> cof = {76.18009173,  -86.50532033,  24.01409822,
                                                -1.231739516, 0.00120858003, -5.36382e-6};
  const double y = x - 1.0;
  double t = y + 5.5;
  t = (y + 0.5) * std::log(t) - t;
  double s = 1.0;
  double d = y;
  for (double c : cof) {
    d += 1.0;
    s += c / d;
  }
  return t + std::log(2.50662827465 * s);
}

void sort2(std::span<double> ra, std::span<double> rb) {
  // Quicksort with a median-of-three key and an explicit stack of pending ranges; ranges of up
  // to 7 elements are finished by straight insertion. Indices are 1-based as in the ranges.
  constexpr int M = 7;
  constexpr int NSTACK = 50;  // what the stack is meant to need: more asks the operator
  // Room beyond NSTACK: the smaller part is always sorted first, so the stack never holds more
  // than 2*log2(n/7) + 2 integers, fewer than 64 for every n an int can count.
  std::array<int, 64> istack{};
  auto A = [&](int i) -> double& { return ra[static_cast<std::size_t>(i - 1)]; };
  auto B = [&](int i) -> double& { return rb[static_cast<std::size_t>(i - 1)]; };
  auto swap_el = [&](int i, int j) {
    std::swap(A(i), A(j));
    std::swap(B(i), B(j));
  };
  int jstack = 0;
  int l = 1;
  int ir = static_cast<int>(ra.size());
  for (;;) {
    if (ir - l < M) {
      for (int j = l + 1; j <= ir; ++j) {
        const double a = A(j);
        const double b = B(j);
        int i = j - 1;
        for (; i >= l; --i) {
          if (A(i) <= a) break;
          A(i + 1) = A(i);
          B(i + 1) = B(i);
        }
        A(i + 1) = a;
        B(i + 1) = b;
      }
      if (jstack == 0) return;
      ir = istack[static_cast<std::size_t>(jstack - 1)];
      l = istack[static_cast<std::size_t>(jstack - 2)];
      jstack -= 2;
    } else {
      swap_el((l + ir) / 2, l + 1);
      if (A(l) > A(ir)) swap_el(l, ir);
      if (A(l + 1) > A(ir)) swap_el(l + 1, ir);
      if (A(l) > A(l + 1)) swap_el(l, l + 1);
      int i = l + 1;
      int j = ir;
      const double a = A(l + 1);
      const double b = B(l + 1);
      for (;;) {
        do ++i;
        while (A(i) < a);
        do --j;
        while (A(j) > a);
        if (j < i) break;
        swap_el(i, j);
      }
      A(l + 1) = A(j);
      A(j) = a;
      B(l + 1) = B(j);
      B(j) = b;
      jstack += 2;
      if (jstack > NSTACK) run::operator_pause("NSTACK too small in sort2");
      if (ir - i + 1 >= j - l) {
        istack[static_cast<std::size_t>(jstack - 1)] = ir;
        istack[static_cast<std::size_t>(jstack - 2)] = i;
        ir = j - 1;
      } else {
        istack[static_cast<std::size_t>(jstack - 1)] = j - 1;
        istack[static_cast<std::size_t>(jstack - 2)] = l;
        l = i;
      }
    }
  }
}

double chebev(double a, double b, std::span<const double> c, int m, double x) {
  if ((x - a) * (x - b) > 0.0) run::operator_pause("x not in range in chebev");
  const double y = (2.0 * x - a - b) / (b - a);
  const double y2 = 2.0 * y;
  double d = 0.0;
  double dd = 0.0;
  for (int j = m - 1; j >= 1; --j) {
    const double sv = d;
    d = y2 * d - dd + c[static_cast<std::size_t>(j)];
    dd = sv;
  }
  return y * d - dd + 0.5 * c[0];
}

}  // namespace qv::fieldlib
