#pragma once
// Numerical utilities shared by the subsystems: fixed-step Runge-Kutta, natural cubic spline on a
// unit grid, direct discrete convolution with an output stride, radix-2 fast Fourier transforms.
#include <span>

namespace qv::run {

inline constexpr int NRKMAX = 50;  ///< most equations the Runge-Kutta driver takes

/// Writes the operator-pause message; waits for the operator's Enter only when standard input is
/// a terminal, so a batch job never hangs here.
void operator_pause(const char* message);

/// One classical fourth-order Runge-Kutta step of size h from (x, y) with derivatives dydx at x.
/// derivs(x, y, dydx) writes the n derivatives at (x, y). yout may be y itself.
template <class Derivs>
void rk4(const double* y, const double* dydx, int n, double x, double h, double* yout,
         Derivs&& derivs) {
  double dym[NRKMAX], dyt[NRKMAX], yt[NRKMAX];
  const double hh = 0.5 * h, h6 = h / 6.0, xh = x + hh;
  for (int i = 0; i < n; ++i) yt[i] = y[i] + hh * dydx[i];
  derivs(xh, yt, dyt);
  for (int i = 0; i < n; ++i) yt[i] = y[i] + hh * dyt[i];
  derivs(xh, yt, dym);
  for (int i = 0; i < n; ++i) {
    yt[i] = y[i] + h * dym[i];
    dym[i] += dyt[i];
  }
  derivs(x + h, yt, dyt);
  for (int i = 0; i < n; ++i) yout[i] = y[i] + h6 * (dydx[i] + dyt[i] + 2.0 * dym[i]);
}

/// Integrates the n-vector y in place from x1 to x2 in nstep equal steps (nothing for nstep <= 0).
template <class Derivs>
void rkdumb(double* y, int n, double x1, double x2, int nstep, Derivs&& derivs) {
  if (nstep <= 0) return;
  double dv[NRKMAX];
  const double h = (x2 - x1) / nstep;
  double x = x1;
  for (int k = 0; k < nstep; ++k) {
    derivs(x, static_cast<const double*>(y), dv);
    rk4(y, dv, n, x, h, y, derivs);
    if (x + h == x) operator_pause("stepsize not significant in rkdumb");
    x += h;
  }
}

/// Second derivatives y2 of the natural cubic spline through y (sample k at coordinate k, k from
/// 1); u is work space of the same length. At least two samples.
void cspli1(std::span<const double> y, std::span<double> y2, std::span<double> u);
/// The spline of cspli1 at grid coordinate x; held at the end values outside 1..n.
[[nodiscard]] double cspli2(std::span<const double> y, std::span<const double> y2, double x);

/// c(i) = fac * sum_k a(k) b(i*istrid - k) for i = ic1..ic2, over the overlap of the index
/// ranges ia1..ia2 and ib1..ib2. The spans hold a(ia1..ia2), b(ib1..ib2), c(ic1..ic2).
void convo1(std::span<const double> a, int ia1, int ia2, std::span<const double> b, int ib1,
            int ib2, std::span<double> c, int ic1, int ic2, int istrid, double fac);

// Fast Fourier transforms. A complex sequence of n values is held as 2n reals, real and
// imaginary part of each value in turn. With the sign s (+1 or -1) the transform is
//   X(k) = sum_{j=0}^{n-1} x(j) exp(s * 2 pi i j k / n),   k = 0 .. n-1,
// unnormalised: the transform with s = -1 of the transform with s = +1 gives n times the data.

/// In-place radix-2 transform of data.size() / 2 complex values (a power of two) with the sign
/// isign.
void four1(std::span<double> data, int isign);
/// Transform of one real sequence of n = data.size() values (a power of two, at least 2), in
/// place. isign = +1: the forward transform (sign +1); its values X(0) .. X(n/2) are stored as
/// data[0] = X(0), data[1] = X(n/2) (both real) and data[2k], data[2k+1] = Re, Im X(k) for
/// k = 1 .. n/2 - 1; the others follow from X(n-k) = conj X(k). isign = -1: the inverse, from
/// data in that form back to n/2 times the real sequence.
void realft(std::span<double> data, int isign);
/// Forward transforms (sign +1) of two real sequences of n values (a power of two) at once,
/// through one complex transform: fft1 and fft2 receive the n complex values (2n reals) each.
void twofft(std::span<const double> data1, std::span<const double> data2, std::span<double> fft1,
            std::span<double> fft2);

}  // namespace qv::run
