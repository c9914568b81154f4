// The Green's-function table: its state, the point layout over the rows, the chunks, and the
// dump of the polygon and the path's change points to the green online monitors.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "beamline/online_monitor.hpp"
#include "forces/force3.hpp"
#include "forces/force_settings.hpp"
#include "forces/green_table.hpp"
#include "forces/mesh.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"

namespace qv::forces {

mesh_t mesh;
greenm_t greenm;
greens_t greens;

namespace {

std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }

/// The refinement intervals of the current table, sorted by their starts.
Intervals INTERVALS{};

/// Largest value a point count of one row may take before the table is refused (it could not
/// be held in a chunk anyway).
constexpr double max_row_points = 1e15;

/// int(width/step) of a row segment, refused when the table could never hold it.
std::int64_t steps(double width, double step) {
  const double n = std::trunc(width / step);
  if (!(n >= 0.0 && n < max_row_points)) gmeshe();
  return static_cast<std::int64_t>(n);
}

/// The transverse step of row k's points: the smallest largest-step of the intervals over its s,
/// at most 5 sigma.
double row_step(double s, double sigma) {
  double h = 5.0 * sigma;
  const auto& iv = INTERVALS;
  for (int j = 0; j < iv.count && iv.SRA[idx(j)] <= s; ++j)
    if (s <= iv.SRB[idx(j)]) h = std::min(h, iv.RMAX[idx(j)]);
  return h;
}

/// The first and last core rows: the last row at or below -5 sigma, and the row after the last
/// below +5 sigma, both kept within the table.
void core_rows(double sigma) {
  const auto& S = greenm.S;
  const int n = greens.NSROW;
  int first = 1;
  int last = 0;
  for (int k = 1; k <= n; ++k) {
    if (S[idx(k - 1)] <= -5.0 * sigma) first = k;
    if (S[idx(k - 1)] < 5.0 * sigma) last = k;
  }
  greenm.ISCORE1 = first;
  greenm.ISCORE2 = std::clamp(last + 1, 1, n);
}

/// Row k's points, from the global point p1 on, over [a, b] with the coarse step h; a core row
/// gets a finer band of step hf over [-10 sigma_r, 10 sigma_r]. The row's point count.
std::int64_t lay_out_row(int k, double a, double b, double h, double sigr) {
  auto& g = greenm;
  const std::int64_t p1 = g.IGOFF[idx(k - 1)] + 1;
  if (k < g.ISCORE1 || k > g.ISCORE2) return steps(b - a, h) + 2;
  const int c = k - g.ISCORE1 + 1;
  if (c > MAXHLP) run::run_ends("error in gmesh0: k.gt.maxhlp");
  double hf = std::min(h, 0.2 * sigr);
  if (!(hf > 0.0)) hf = h;
  const double L = -10.0 * sigr;
  const double R = 10.0 * sigr;
  auto& seg = g.CORESEG[idx(c - 1)];
  auto& ic = g.ICORE[idx(c - 1)];
  ic[0] = p1;
  if (a < L && b > R) {
    seg = {a, L, R, b};
    ic[1] = p1 + 1 + steps(L - a, h);
    ic[2] = ic[1] + 1 + steps(R - L, hf);
    ic[3] = ic[2] + 1 + steps(b - R, h);
  } else if (a > L && b < R) {
    seg = {a, a, a, b};
    ic[1] = ic[2] = p1;
    ic[3] = p1 + 1 + steps(b - a, hf);
  } else if (a < L && L < b) {
    seg = {a, a, L, b};
    ic[1] = p1;
    ic[2] = p1 + 1 + steps(L - a, h);
    ic[3] = ic[2] + 1 + steps(b - L, hf);
  } else if (a < R && R < b) {
    seg = {a, a, R, b};
    ic[1] = p1;
    ic[2] = p1 + 1 + steps(R - a, hf);
    ic[3] = ic[2] + 1 + steps(b - R, h);
  } else {
    seg = {a, a, a, b};
    ic[1] = ic[2] = p1;
    ic[3] = p1 + 1 + steps(b - a, h);
  }
  return ic[3] - p1 + 1;
}

/// The first pass of a new table: rows, core rows, bucket index, extents and the point layout.
void build_layout() {
  const auto& f = forces;
  auto& g = greenm;
  auto& r = greens;
  if (gmeshs(f.SIGLON, INTERVALS, f.SHIELD) != 0) gmeshe();
  const int n = r.NSROW;
  core_rows(f.SIGLON);
  fmesh1(g.S, r.IBUCKET);
  if (3 * static_cast<std::int64_t>(n) > MAXGRE) gmeshe();

  // Each row spans the strips on both sides of it.
  g.XMIN.assign(idx(n), 0.0);
  g.XMAX.assign(idx(n), 0.0);
  for (int k = 1; k < n; ++k) {
    double lo = 0.0;
    double hi = 0.0;
    gmmima(g.S[idx(k - 1)], g.S[idx(k)], lo, hi);
    const auto below = idx(k - 1);
    const auto above = idx(k);
    g.XMIN[below] = k == 1 ? lo : std::min(g.XMIN[below], lo);
    g.XMAX[below] = k == 1 ? hi : std::max(g.XMAX[below], hi);
    g.XMIN[above] = lo;
    g.XMAX[above] = hi;
  }

  g.IGOFF.assign(idx(n) + 1, 0);
  for (int k = 1; k <= n; ++k) {
    const double a = g.XMIN[idx(k - 1)];
    const double b = g.XMAX[idx(k - 1)];
    const double h = row_step(g.S[idx(k - 1)], f.SIGLON);
    g.IGOFF[idx(k)] = g.IGOFF[idx(k - 1)] + lay_out_row(k, a, b, h, f.SIGRAD);
  }
  g.NGTOTAL = g.IGOFF[idx(n)];
  r.IROW1 = 1;
  r.IROW2 = 1;
}

}  // namespace

void gmeshi() {
  mesh.CTGREEN = 0.0;
  mesh.LGVALID = false;
}

double point_x(int k, std::int64_t p) {
  const auto& g = greenm;
  const double a = g.XMIN[idx(k - 1)];
  const double b = g.XMAX[idx(k - 1)];
  if (k < g.ISCORE1 || k > g.ISCORE2) {
    const std::int64_t first = g.IGOFF[idx(k - 1)] + 1;
    const std::int64_t last = g.IGOFF[idx(k)];
    if (p == last) return b;
    return a + static_cast<double>(p - first) * ((b - a) / static_cast<double>(last - first));
  }
  const auto c = idx(k - g.ISCORE1);
  const auto& seg = g.CORESEG[c];
  const auto& ic = g.ICORE[c];
  for (std::size_t m = 0; m < 3; ++m) {
    if (!(ic[m] < ic[m + 1]) || p > ic[m + 1]) continue;
    if (p == ic[m + 1]) return seg[m + 1];
    return seg[m] + static_cast<double>(p - ic[m]) *
                        ((seg[m + 1] - seg[m]) / static_cast<double>(ic[m + 1] - ic[m]));
  }
  return b;
}

void gmesh0(bool first, bool& more) {
  auto& g = greenm;
  auto& r = greens;
  if (first) {
    build_layout();
  } else {
    r.IROW1 = r.IROW2;
  }
  const int n = r.NSROW;
  const auto points = [&g, &r](int last) { return g.IGOFF[idx(last)] - g.IGOFF[idx(r.IROW1 - 1)]; };
  int last = r.IROW1;
  while (last < n && points(last + 1) < r.MAXCHUNK) ++last;
  if (last == r.IROW1) gmeshe();
  r.IROW2 = last;
  r.IGBASE = g.IGOFF[idx(r.IROW1 - 1)];
  g.NGCHUNK = points(last);
  g.IGFIRST = 1;

  const auto np = idx(g.NGCHUNK);
  g.GTAB.resize(np);
  if (g.lreq_size < np) {
    g.LREQ = std::make_unique<bool[]>(np);
    g.lreq_size = np;
  }
  std::fill_n(g.LREQ.get(), np, false);
  for (int k = r.IROW1; k <= last; ++k) {
    const double s = g.S[idx(k - 1)];
    for (std::int64_t p = g.IGOFF[idx(k - 1)] + 1; p <= g.IGOFF[idx(k)]; ++p)
      g.GTAB[idx(p - r.IGBASE - 1)] = {s, point_x(k, p), 0.0};
  }
  more = last < n;
}

bool single_chunk() { return greens.IROW1 == 1 && greens.IROW2 == greens.NSROW; }

std::span<bool> chunk_flags() { return {greenm.LREQ.get(), idx(greenm.NGCHUNK)}; }

std::span<double> chunk_values() {
  return {greenm.GTAB.empty() ? nullptr : greenm.GTAB.front().data(), 3 * idx(greenm.NGCHUNK)};
}

int gmshd1(std::span<const std::array<double, 2>> poly, std::span<const fieldlib::chgpnt> chg,
           int nchg) {
  using beamline::moncom;
  int status = 0;
  const auto count = static_cast<int>(poly.size());
  for (std::size_t i = 0; i < beamline::maxmon; ++i) {
    if (!moncom.MUSED[i] || moncom.MTYPE[i] != beamline::mon_green || moncom.MFMT[i] != 1 ||
        moncom.MUNIT[i] == 0)
      continue;
    const int unit = moncom.MUNIT[i];
    status = run::rewind_unit(unit);
    if (status != 0) {
      // The slot is released with its file closed, so no unit is left behind.
      moncom.MUNIT[i] = 0;
      (void)run::ficout(unit);
      moncom.MUSED[i] = false;
      continue;
    }
    const auto put = [unit](const run::ListOut& line) { (void)run::write_line(unit, line.str()); };
    const auto list = [&put](int n, auto&& value) {
      put(run::ListOut() << n);
      for (int j = 0; j < n; ++j) put(run::ListOut() << value(idx(j)));
    };
    list(count, [&](std::size_t j) { return poly[j][0]; });
    list(count, [&](std::size_t j) { return poly[j][1]; });
    list(nchg, [&](std::size_t j) { return chg[j].ct; });
    list(nchg, [&](std::size_t j) { return chg[j].x; });
    list(nchg, [&](std::size_t j) { return chg[j].y; });
    list(nchg, [&](std::size_t j) { return chg[j].curv; });
  }
  return status;
}

}  // namespace qv::forces
