// Looking up the Green's table at a relative position (s, x): the row interval through a bucket
// index over the rows, the points around x from the row layout by one division, the marking of
// the four corners a position needs, and the bilinear interpolation, which computes a missing
// corner on demand.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "forces/force3.hpp"
#include "forces/green_table.hpp"
#include "run/cmplib.hpp"

namespace qv::forces {

namespace {

std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }

/// The two points of a row around a transverse position: the left one (global number) and the
/// fraction of the way to its right neighbour.
struct Around {
  std::int64_t p;
  double frac;
};

/// The points of row k around x.
Around around(int k, double x) {
  const auto& g = greenm;
  double lower = g.XMIN[idx(k - 1)];
  double upper = g.XMAX[idx(k - 1)];
  std::int64_t first = g.IGOFF[idx(k - 1)] + 1;
  std::int64_t intervals = g.IGOFF[idx(k)] - first;
  if (k >= g.ISCORE1 && k <= g.ISCORE2) {
    const auto& seg = g.CORESEG[idx(k - g.ISCORE1)];
    const auto& ic = g.ICORE[idx(k - g.ISCORE1)];
    const std::size_t m = x < seg[1] ? 0 : x < seg[2] ? 1 : 2;
    lower = seg[m];
    upper = seg[m + 1];
    first = ic[m];
    intervals = ic[m + 1] - ic[m];
  }
  if (intervals < 1 || !(upper > lower)) return {first, 0.0};
  const double t = std::max(0.0, (x - lower) / ((upper - lower) / static_cast<double>(intervals)));
  const double whole = std::trunc(t);
  if (whole >= static_cast<double>(intervals)) return {first + intervals - 1, 1.0};
  return {first + static_cast<std::int64_t>(whole), t - whole};
}

/// The cell of z (its lower row j, 1..NSROW-1) when s lies within the rows.
bool cell_of(double s, int& j) {
  const auto& g = greenm;
  bool inside = false;
  fmesh2(g.S, greens.IBUCKET, s, j, inside);
  j = std::min(j, greens.NSROW - 1);
  return inside;
}

/// Whether the cell of lower row j belongs to the current chunk.
bool in_chunk(int j) { return greens.IROW1 <= j && j + 1 <= greens.IROW2; }

/// Whether x lies within the transverse range of the cell of lower row j.
bool in_range(int j, double x) {
  const auto& g = greenm;
  const double lo = std::max(g.XMIN[idx(j - 1)], g.XMIN[idx(j)]);
  const double hi = std::min(g.XMAX[idx(j - 1)], g.XMAX[idx(j)]);
  return lo <= x && x <= hi;
}

/// The value of the global point p of row k, computed now if the chunk does not hold it.
const std::array<double, 3>& value(int k, std::int64_t p) {
  auto& g = greenm;
  const auto l = idx(p - greens.IGBASE - 1);
  if (!g.LREQ[l]) {
    std::array<double, 2> w{};
    double cbz = 0.0;
    green({g.S[idx(k - 1)], point_x(k, p)}, w, cbz);
    g.GTAB[l] = {w[0], w[1], cbz};
    g.LREQ[l] = true;
  }
  return g.GTAB[l];
}

}  // namespace

int bucket_of(double x, double a1, double an, int nb) {
  if (!(an > a1)) return 1;
  const double r = (x - a1) / (an - a1) * static_cast<double>(nb - 1);
  return std::clamp(static_cast<int>(std::max(r, 0.0)) + 1, 1, nb);
}

void fmesh1(std::span<const double> a, std::span<int> ib) {
  const auto n = static_cast<int>(a.size());
  const auto nb = static_cast<int>(ib.size());
  std::fill(ib.begin(), ib.end(), 1);
  for (int k = 2; k <= n; ++k) {
    const int b = bucket_of(a[idx(k - 2)], a.front(), a.back(), nb);
    if (b < nb) ib[idx(b)] = k;
  }
  // A running maximum: bucket b starts after the last value of the buckets below it. The last
  // bucket takes it too, so that a value rounded into it never starts beyond its interval.
  for (int b = 1; b < nb; ++b) ib[idx(b)] = std::max(ib[idx(b)], ib[idx(b - 1)]);
}

void fmesh2(std::span<const double> a, std::span<const int> ib, double x, int& j, bool& inside) {
  const auto n = static_cast<int>(a.size());
  inside = n > 0 && a.front() <= x && x <= a.back();
  if (!inside) return;
  const int b = bucket_of(x, a.front(), a.back(), static_cast<int>(ib.size()));
  int k = ib[idx(b - 1)];
  while (k < n && a[idx(k - 1)] <= x) ++k;
  j = a[idx(k - 1)] > x ? k - 1 : n;
  if (j < 1 || a[idx(j - 1)] > x) run::run_ends("fmesh2: there is something wrong");
}

void gmesh1(const std::array<double, 2>& z, std::vector<int>& marked) {
  int j = 0;
  if (!cell_of(z[0], j) || !in_chunk(j) || !in_range(j, z[1])) return;
  auto& g = greenm;
  for (const int k : {j, j + 1}) {
    const Around at = around(k, z[1]);
    for (const std::int64_t p : {at.p, at.p + 1}) {
      const std::int64_t l = p - greens.IGBASE - 1;
      if (g.LREQ[idx(l)]) continue;
      g.LREQ[idx(l)] = true;
      marked.push_back(static_cast<int>(l));
    }
  }
}

void gmesh2(const std::array<double, 2>& z, bool& incell, bool& outside, std::array<double, 2>& w,
            double& cbz) {
  int j = 0;
  incell = false;
  if (!cell_of(z[0], j)) {
    outside = true;
    return;
  }
  if (!in_chunk(j)) {
    outside = false;
    return;
  }
  incell = in_range(j, z[1]);
  outside = !incell;
  if (!incell) return;
  const auto& S = greenm.S;
  const double a = (S[idx(j)] - z[0]) / (S[idx(j)] - S[idx(j - 1)]);
  const Around lo = around(j, z[1]);
  const Around hi = around(j + 1, z[1]);
  const std::array<double, 4> weight = {a * (1.0 - lo.frac), a * lo.frac,
                                        (1.0 - a) * (1.0 - hi.frac), (1.0 - a) * hi.frac};
  const std::array<const std::array<double, 3>*, 4> corner = {
      &value(j, lo.p), &value(j, lo.p + 1), &value(j + 1, hi.p), &value(j + 1, hi.p + 1)};
  std::array<double, 3> sum{};
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t v = 0; v < 3; ++v) sum[v] += weight[c] * (*corner[c])[v];
  w = {sum[0], sum[1]};
  cbz = sum[2];
}

}  // namespace qv::forces
