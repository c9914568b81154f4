// Numerical utilities: the operator pause of the Runge-Kutta driver, the natural cubic spline on
// a unit grid, the direct strided convolution and the fast Fourier transforms. Arrays are 1-based
// in the formulas below; the spans hold element 1 (or the first index of the range) at position 0.
#include "run/math.hpp"

#include <unistd.h>

#include <complex>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <utility>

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

namespace {

using cplx = std::complex<double>;

/// The reals of data as complex values (a complex<double> is laid out as its two parts).
cplx* as_complex(std::span<double> data) { return reinterpret_cast<cplx*>(data.data()); }

/// exp(i * 2 pi * k / n).
cplx root(std::size_t k, std::size_t n) {
  return std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
}

}  // namespace

// Decimation in time: the values are put in bit-reversed order of their index, then combined
// into transforms of length 2, 4, ..., n. At length len a transform of length len / 2 of the even
// and of the odd terms, E and O, give X(j) = E(j) + w^j O(j) and X(j + len/2) = E(j) - w^j O(j),
// w = exp(isign * 2 pi i / len). The powers of w come from the recurrence
// w^(j+1) = w^j + w^j (cos t - 1 + i sin t), with cos t - 1 = -2 sin^2(t/2) for accuracy.
void four1(std::span<double> data, int isign) {
  const std::size_t n = data.size() / 2;
  cplx* z = as_complex(data);
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    // j runs through the bit-reversed indices: add one at the top bit, carrying downwards.
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[i], z[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const double theta = isign * 2.0 * std::numbers::pi / static_cast<double>(len);
    const double s = std::sin(0.5 * theta);
    const cplx step(-2.0 * s * s, std::sin(theta));
    cplx w(1.0, 0.0);
    for (std::size_t j = 0; j < half; ++j) {
      for (std::size_t i = j; i < n; i += len) {
        const cplx t = w * z[i + half];
        z[i + half] = z[i] - t;
        z[i] += t;
      }
      w += w * step;
    }
  }
}

// With m = n/2, the real sequence x is taken as m complex values z(j) = x(2j) + i x(2j+1), whose
// transform Z gives those of the even and the odd terms,
//   E(k) = (Z(k) + conj Z(m-k)) / 2,   O(k) = (Z(k) - conj Z(m-k)) / (2i),
// and X(k) = E(k) + W^k O(k), X(m-k) = conj(E(k) - W^k O(k)), W = exp(2 pi i / n); at k = 0,
// X(0) = E + O and X(m) = E - O with E = Re Z(0), O = Im Z(0). The inverse runs the same steps
// backwards and ends with the transform of sign -1, which gives m times z.
void realft(std::span<double> data, int isign) {
  const std::size_t n = data.size();
  const std::size_t m = n / 2;
  cplx* z = as_complex(data);
  const cplx i_unit(0.0, 1.0);
  const cplx half_over_i(0.0, -0.5);  // 1 / (2i)
  if (isign > 0) {
    four1(data, 1);
    const double e0 = z[0].real();
    const double o0 = z[0].imag();
    z[0] = cplx(e0 + o0, e0 - o0);
    for (std::size_t k = 1; k <= m / 2; ++k) {
      const cplx a = z[k];
      const cplx b = std::conj(z[m - k]);
      const cplx e = 0.5 * (a + b);
      const cplx wo = root(k, n) * (a - b) * half_over_i;
      z[k] = e + wo;
      z[m - k] = std::conj(e - wo);
    }
  } else {
    const double x0 = z[0].real();
    const double xm = z[0].imag();
    z[0] = cplx(0.5 * (x0 + xm), 0.5 * (x0 - xm));
    for (std::size_t k = 1; k <= m / 2; ++k) {
      const cplx a = z[k];
      const cplx b = std::conj(z[m - k]);
      const cplx e = 0.5 * (a + b);
      const cplx o = std::conj(root(k, n)) * 0.5 * (a - b);
      z[k] = e + i_unit * o;
      z[m - k] = std::conj(e) + i_unit * std::conj(o);
    }
    four1(data, -1);
  }
}

// One complex transform of z = x1 + i x2: X1(k) = (Z(k) + conj Z(n-k)) / 2 and
// X2(k) = (Z(k) - conj Z(n-k)) / (2i), indices taken modulo n.
void twofft(std::span<const double> data1, std::span<const double> data2, std::span<double> fft1,
            std::span<double> fft2) {
  const std::size_t n = data1.size();
  for (std::size_t j = 0; j < n; ++j) {
    fft1[2 * j] = data1[j];
    fft1[2 * j + 1] = data2[j];
  }
  four1(fft1.first(2 * n), 1);
  cplx* z1 = as_complex(fft1);
  cplx* z2 = as_complex(fft2);
  for (std::size_t k = 0; k <= n / 2 && n > 0; ++k) {
    const std::size_t nk = (n - k) % n;
    const cplx a = z1[k];
    const cplx b = std::conj(z1[nk]);
    const cplx x1 = 0.5 * (a + b);
    const cplx x2 = (a - b) * cplx(0.0, -0.5);  // divided by 2i
    z1[k] = x1;
    z2[k] = x2;
    z1[nk] = std::conj(x1);
    z2[nk] = std::conj(x2);
  }
}

}  // namespace qv::run
