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

/// Largest point count of one row segment that is counted as it is; a larger one (or one that is
/// not a number) counts as this many, far beyond the points a table may have.
constexpr double max_row_points = 1e15;

/// int(width/step) of a row segment.
std::int64_t steps(double width, double step) {
  const double n = std::trunc(width / step);
  if (!(n >= 0.0 && n < max_row_points)) return static_cast<std::int64_t>(max_row_points);
  return static_cast<std::int64_t>(n);
}

/// The refusal of a table beyond its bound: the bound and the extent of the polygon of relative
/// positions that asks for the table, on the log.
void refuse_table() {
  double lo_s = greenc.GPOLY[0][0], hi_s = lo_s, lo_x = greenc.GPOLY[0][1], hi_x = lo_x;
  for (const Vertex& v : greenc.GPOLY) {
    lo_s = std::min(lo_s, v[0]);
    hi_s = std::max(hi_s, v[0]);
    lo_x = std::min(lo_x, v[1]);
    hi_x = std::max(hi_x, v[1]);
  }
  run::logpri("error in gmesh0: green's table too large (bound" + run::edit_i(MAXGTOT, 9) +
              " points)");
  run::logpri("relative positions span" + run::edit_e(hi_s - lo_s, 10, 3) + " m along," +
              run::edit_e(hi_x - lo_x, 10, 3) + " m across");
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
/// 0, or 1 (with its lines) when the table is beyond its bound: more rows than MAXROW, more points
/// than MAXGTOT, or no chunk that holds two neighbouring rows (a table of a single row, whose
/// relative positions have no extent along s, has none).
int build_layout() {
  const auto& f = forces;
  auto& g = greenm;
  auto& r = greens;
  r.IROW1 = 1;
  r.IROW2 = 1;
  const auto refuse = [&g, &r] {
    g.NGTOTAL = 0;
    r.NSROW = 0;
    refuse_table();
    return 1;
  };
  if (gmeshs(f.SIGLON, INTERVALS, f.SHIELD) != 0) return refuse();
  const int n = r.NSROW;
  if (n < 2) return refuse();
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

  // A row's count is at most max_row_points, so the offsets cannot overflow before the bound
  // stops them.
  g.IGOFF.assign(idx(n) + 1, 0);
  std::int64_t before = 0;  // points of the row before
  for (int k = 1; k <= n; ++k) {
    const double a = g.XMIN[idx(k - 1)];
    const double b = g.XMAX[idx(k - 1)];
    const double h = row_step(g.S[idx(k - 1)], f.SIGLON);
    const std::int64_t points = lay_out_row(k, a, b, h, f.SIGRAD);
    g.IGOFF[idx(k)] = g.IGOFF[idx(k - 1)] + points;
    if (g.IGOFF[idx(k)] > MAXGTOT || before + points >= r.MAXCHUNK) return refuse();
    before = points;
  }
  g.NGTOTAL = g.IGOFF[idx(n)];
  return 0;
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

int gmesh0(bool first, bool& more) {
  auto& g = greenm;
  auto& r = greens;
  more = false;
  if (first) {
    if (build_layout() != 0) return 1;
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
  // A point's position follows from its row (point_position); the chunk's values are written
  // only for the points computed, so that a chunk of millions of points of which a few are
  // needed costs no pass over all of them.
  std::fill_n(g.LREQ.get(), np, false);
  more = last < n;
  return 0;
}

bool single_chunk() { return greens.IROW1 == 1 && greens.IROW2 == greens.NSROW; }

std::span<bool> chunk_flags() { return {greenm.LREQ.get(), idx(greenm.NGCHUNK)}; }

std::array<double, 2> point_position(std::int64_t p) {
  const auto& g = greenm;
  const auto& r = greens;
  // The row k of the chunk with IGOFF(k) < p <= IGOFF(k + 1).
  const auto first = g.IGOFF.begin() + r.IROW1 - 1;
  const auto end = g.IGOFF.begin() + r.IROW2 + 1;
  const auto above = std::lower_bound(first, end, p);
  const int k = static_cast<int>(above - g.IGOFF.begin());
  return {g.S[idx(k - 1)], point_x(k, p)};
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
      // The slot is released with its file closed, so no unit is left behind, and the run
      // learns of it at the step's end.
      beamline::green_dump_failed(static_cast<int>(i) + 1, status);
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
