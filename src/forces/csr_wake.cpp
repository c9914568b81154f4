#include "forces/csr_wake.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "forces/csr_kernels.hpp"
#include "run/freefmt.hpp"
#include "run/math.hpp"

namespace qv::forces {

namespace {

/// 4 pi eps0 sqrt(2 pi) [F/m]: the normalisation of the deposited Gaussian derivatives.
constexpr double fourpieps0_sqrt2pi = 2.7890000902742743e-10;
/// Above this gamma 1 - beta comes from its series in 1/gamma^2.
constexpr double gamma_series = 500.0;

/// Work arrays of the wake: the coarse grid and its spline, the image bunch, and the spline of a
/// caller's grid for single offsets. Rebuilt by every computation except the last, which csr6
/// keeps while the grid's E7 says it is prepared.
struct CsrWork {
  std::array<double, we_head + ncoarse> coarse;  ///< coarse wake array
  std::array<double, ncoarse> y2;                ///< spline second derivatives of coarse
  std::array<double, ncoarse> u;                 ///< spline work space
  std::array<double, we_head + ncoarse> image;   ///< wake array of one image bunch
  std::array<double, nsamax> y2single;           ///< spline second derivatives for csr6
};
CsrWork work{};

std::span<double> samples_of(std::span<double> wakarr, int n) {
  return wakarr.subspan(we_head, static_cast<std::size_t>(n));
}

/// Rounds half away from zero.
int nint(double v) { return static_cast<int>(std::lround(v)); }

void warn_coarse(double need) {
  // Progress output: standard output only, never the log.
  run::ListOut first;
  first << "warning in csr5: the coarse grid would need";
  if (need < 2e9)
    first << static_cast<int>(need);
  else
    first << need;
  const std::string lines[] = {
      first.str(),
      (run::ListOut() << "samples, more than the limit" << nsamax).str(),
      (run::ListOut() << "the wake is computed on the grid of the caller").str(),
  };
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
}

}  // namespace

void csr5(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n) {
  if (wakarr[we_grid] == 1.0) return;
  const double sigma = wakarr[we_sigma];
  const double x1 = wakarr[we_xfirst];
  const double xn = wakarr[we_xlast];
  const double step = (xn - x1) / (n - 1);
  if (n <= 10 || std::abs(step) >= 0.2 * sigma) {
    csr4(geotab, ngeo, wakarr, n);
    return;
  }
  const double nnt_real = std::trunc((xn - x1) / (0.2 * sigma));
  if (nnt_real < 0.0) {
    // Offsets decreasing along the grid: computed directly.
    csr4(geotab, ngeo, wakarr, n);
    return;
  }
  if (nnt_real + 2.0 > nsamax) {
    warn_coarse(nnt_real + 2.0);
    csr4(geotab, ngeo, wakarr, n);
    return;
  }
  const int nnt = static_cast<int>(nnt_real);
  if (n <= nnt + 4) {
    csr4(geotab, ngeo, wakarr, n);
    return;
  }

  // Coarse grid of step h reaching one step beyond each end of the caller's grid.
  const double h = (xn - x1) / (nnt + 1);
  const int nc = nnt + 4;
  auto& coarse = work.coarse;
  std::copy_n(wakarr.begin(), we_head, coarse.begin());
  coarse[we_xfirst] = x1 - h;
  coarse[we_xlast] = xn + h;
  csr4(geotab, ngeo, coarse, nc);

  const auto cs = std::span<const double>(coarse).subspan(we_head, static_cast<std::size_t>(nc));
  const auto y2 = std::span<double>(work.y2).first(static_cast<std::size_t>(nc));
  run::cspli1(cs, y2, std::span<double>(work.u).first(static_cast<std::size_t>(nc)));
  auto out = samples_of(wakarr, n);
  for (int m = n; m >= 1; --m)
    out[static_cast<std::size_t>(m - 1)] = run::cspli2(cs, y2, ((m - 1) * step + h) / h + 1.0);
  wakarr[we_grid] = 1.0;
  wakarr[we_spline] = 0.0;
}

void csr4(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n) {
  const double h = wakarr[we_hv];
  const double hmax = wakarr[we_range];
  wakarr[we_hv] = 0.0;
  csr3(geotab, ngeo, wakarr, n);
  wakarr[we_hv] = h;
  if (!has_images(h, hmax)) return;

  // Plates: images at the heights i h with alternating sign, tapered to 0 at the range hmax.
  auto& image = work.image;
  std::copy_n(wakarr.begin(), we_head, image.begin());
  auto out = samples_of(wakarr, n);
  const auto img = samples_of(image, n);
  const int nimage = nint(hmax / h);
  for (int i = 1; i <= nimage; ++i) {
    image[we_hv] = i * h;
    csr3(geotab, ngeo, image, n);
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    const double weight = 2.0 * sign * std::cos(0.5 * std::numbers::pi * i * h / hmax);
    for (std::size_t m = 0; m < out.size(); ++m) out[m] += weight * img[m];
  }
}

void csr3(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n) {
  const double sigma = wakarr[we_sigma];
  const double gamma = wakarr[we_gamma];
  const double s = wakarr[we_s];
  const double g2 = 1.0 / (gamma * gamma);
  const double beta = std::sqrt(1.0 - g2);
  const double one_minus_beta = gamma > gamma_series ? (0.125 * g2 + 0.5) * g2 : 1.0 - beta;
  const double lo = wakarr[we_xfirst] - 5.0 * sigma;
  const double hi = wakarr[we_xlast] + 5.0 * sigma;
  const double ds = 0.2 * sigma;

  // The observer's section: the last row before s.
  int k = 0;
  for (int j = 1; j <= ngeo + 1; ++j)
    if (geotab[static_cast<std::size_t>(j - 1)][0] < s) k = j;

  wakarr[we_grid] = 1.0;
  wakarr[we_spline] = 0.0;
  auto out = samples_of(wakarr, n);
  std::fill(out.begin(), out.end(), 0.0);
  if (k == 0 || ngeo == 0) return;

  const auto row = [&](int j) -> const GeoRow& { return geotab[static_cast<std::size_t>(j - 1)]; };
  const double r = row(k)[1];
  const double d = s - row(k)[0];
  WalkState st{0.0, {0.0, 0.0}, {1.0, 0.0}};
  bool cont = true;
  if (r == 0.0) {
    // On a straight: its own segment gives nothing; the lag of its start bounds everything earlier.
    if (-one_minus_beta * d < lo) return;
    st = {-d, {-d, 0.0}, {1.0, 0.0}};
  } else if (wakarr[we_hv] == 0.0) {
    thisac(st, d, r, cont, beta, n, lo, hi, ds, wakarr);
  } else {
    arc(st, d, r, cont, beta, n, lo, hi, ds, wakarr);
  }
  for (int j = k - 1; j >= 1 && cont; --j) {
    const double len = row(j + 1)[0] - row(j)[0];
    if (row(j)[1] == 0.0)
      line(st, len, false, cont, beta, n, lo, hi, ds, wakarr);
    else
      arc(st, len, row(j)[1], cont, beta, n, lo, hi, ds, wakarr);
  }
  if (cont) line(st, 0.0, true, cont, beta, n, lo, hi, ds, wakarr);

  const double norm = 1.0 / (sigma * sigma * sigma * fourpieps0_sqrt2pi);
  for (double& v : out) v *= norm;
}

void csr6(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n, double x,
          double& value) {
  if (wakarr[we_grid] != 1.0) csr5(geotab, ngeo, wakarr, n);
  const auto y = std::span<const double>(wakarr).subspan(we_head, static_cast<std::size_t>(n));
  const auto y2 = std::span<double>(work.y2single).first(static_cast<std::size_t>(n));
  if (wakarr[we_spline] != 1.0) {
    run::cspli1(y, y2, std::span<double>(work.u).first(static_cast<std::size_t>(n)));
    wakarr[we_spline] = 1.0;
  }
  const double step = (wakarr[we_xlast] - wakarr[we_xfirst]) / (n - 1);
  value = run::cspli2(y, y2, (x - wakarr[we_xfirst]) / step + 1.0);
}

}  // namespace qv::forces
