#pragma once
// A Gaussian bunch without shot noise: particles at the quantiles of the distribution.
#include <cmath>
#include <vector>

namespace qv::test {

/// Offsets of n particles at the mid-quantiles (i + 1/2)/n of a Gaussian of rms sig about 0,
/// in increasing order (the inverse of the normal distribution by bisection on erfc).
inline std::vector<double> gaussian_lags(int n, double sig) {
  std::vector<double> u;
  for (int i = 0; i < n; ++i) {
    const double pr = (i + 0.5) / n;
    double lo = -10, hi = 10;
    for (int it = 0; it < 100; ++it) {
      const double m = 0.5 * (lo + hi);
      (0.5 * std::erfc(-m / std::sqrt(2.0)) < pr ? lo : hi) = m;
    }
    u.push_back(0.5 * (lo + hi) * sig);
  }
  return u;
}

}  // namespace qv::test
