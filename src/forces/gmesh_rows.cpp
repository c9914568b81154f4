// The rows of the Green's table along s: where they must be fine (the sub-bunch itself near
// s = 0, and wherever an observer can see radiation emitted at a past change of the path: the
// circle of radius |ct| around the change point), how an s-range is filled with rows, and the
// transverse extent of the polygon over a strip between two rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

#include "forces/force3.hpp"
#include "forces/green_table.hpp"
#include "forces/subbunch_field.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"

namespace qv::forces {

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

/// Change points of the current path.
std::array<fieldlib::chgpnt, fieldlib::MAXCHG> ARRCHG{};

/// The working copy of the intervals, which the rows are built from after joining.
Intervals WORK{};

/// Vertex v (1..NPOLY) of GPOLY: s, x.
const Vertex& vertex(int v) { return greenc.GPOLY[idx(v - 1)]; }

/// The vertex before v, cyclically.
int before(int v) { return v == 1 ? NPOLY : v - 1; }

/// The s range of GPOLY.
std::array<double, 2> s_range() {
  double lo = vertex(1)[0];
  double hi = lo;
  for (int v = 2; v <= NPOLY; ++v) {
    lo = std::min(lo, vertex(v)[0]);
    hi = std::max(hi, vertex(v)[0]);
  }
  return {lo, hi};
}

/// Whether (s, x) lies strictly within the s range and on the inner side of every edge.
bool inside_polygon(double s, double x, double smin, double smax) {
  if (!(smin < s && s < smax)) return false;
  for (int v = 1; v <= NPOLY; ++v) {
    const Vertex& P = vertex(before(v));
    const Vertex& Q = vertex(v);
    if ((Q[0] - P[0]) * (x - P[1]) - (Q[1] - P[1]) * (s - P[0]) < 0.0) return false;
  }
  return true;
}

/// The refinement interval of one change point's circle (centre (sk, xk), radius r), if the
/// circle meets the polygon: the s-range it covers there and the transverse step that keeps the
/// distance from the centre resolved to f.
bool circle_range(double sk, double xk, double r, double f, double smin, double smax,
                  std::array<double, 2>& range, double& step) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  step = lo;
  bool cut = false;
  for (int v = 1; v <= NPOLY; ++v) {
    const Vertex& P = vertex(before(v));
    const Vertex& Q = vertex(v);
    const double L = std::hypot(Q[0] - P[0], Q[1] - P[1]);
    if (!(L > 0.0)) continue;
    const double us = (Q[0] - P[0]) / L;
    const double ux = (Q[1] - P[1]) / L;
    const double h = us * (P[1] - xk) - ux * (P[0] - sk);
    const double t0 = -(us * (P[0] - sk) + ux * (P[1] - xk));
    const double d2 = r * r - h * h;
    if (!(d2 > 0.0)) continue;
    const double d = std::sqrt(d2);
    for (const double t : {t0 - d, t0 + d}) {
      if (t < 0.0 || t > L) continue;
      const double ms = P[0] + t * us;
      const double mx = P[1] + t * ux;
      const double X = ms - sk;
      const double Y = mx - xk;
      const double ax = std::abs(X) + f;
      step = std::min(step, std::sqrt(Y * Y + ax * ax - X * X) - std::abs(Y));
      lo = std::min(lo, ms);
      hi = std::max(hi, ms);
      cut = true;
    }
  }
  const bool left = inside_polygon(sk - r, xk, smin, smax);
  const bool right = inside_polygon(sk + r, xk, smin, smax);
  if (cut) {
    if (left && sk - r <= lo) lo = sk - r;
    if (right && sk + r >= hi) hi = sk + r;
  } else {
    step = f;
    if (left && right) {
      lo = sk - r;
      hi = sk + r;
    } else if (left || right) {
      lo = hi = left ? sk - r : sk + r;
    } else {
      return false;
    }
  }
  range = {lo, hi};
  return true;
}

/// Whether the runs from two change points have one curvature: the path's own rule for a change
/// of curvature, and of one sense where they are curved.
bool same_run(const fieldlib::chgpnt& a, const fieldlib::chgpnt& b) {
  return std::abs(a.curv - b.curv) <= 1e-12 * std::max(a.curv, b.curv) &&
         (a.curv == 0.0 || a.left == b.left);
}

/// The change points as the rows can resolve them, in place; returns their new count. A straight
/// run of the path shorter than eps (in ct) is no run of its own: its two ends become one point,
/// the first, with the curvature after the second; and if that curvature is the one before the
/// point (and of its sense), the point marks no change and goes. A bend written as two halves with
/// a short drift between them thus gives the change points of the bend in one piece; an S-bend's
/// halves keep the point where the path turns back. A short curved run (a kink of the path) turns
/// its heading and keeps both points. A list without such short straight runs is left as it is.
int join_close_changes(std::span<fieldlib::chgpnt> chg, int count, double eps) {
  int n = 0;
  for (int k = 0; k < count; ++k) {
    if (n > 0 && chg[idx(n - 1)].curv == 0.0 && chg[idx(k)].ct - chg[idx(n - 1)].ct < eps) {
      chg[idx(n - 1)].curv = chg[idx(k)].curv;
      chg[idx(n - 1)].left = chg[idx(k)].left;
      const fieldlib::chgpnt straight{};
      if (same_run(chg[idx(n - 1)], n > 1 ? chg[idx(n - 2)] : straight)) --n;
      continue;
    }
    chg[idx(n++)] = chg[idx(k)];
  }
  return n;
}

/// Joins overlapping intervals of the working copy, then neighbours closer than f to the start
/// of the joined one, and moves the outer ends to the polygon's s range when within f of it.
void join(Intervals& w, double f, double smin, double smax) {
  int n = 0;
  for (int k = 0; k < w.count; ++k) {
    if (n > 0 && !(w.SRA[idx(k)] > w.SRB[idx(n - 1)])) {
      w.SRB[idx(n - 1)] = std::max(w.SRB[idx(n - 1)], w.SRB[idx(k)]);
      continue;
    }
    w.SRA[idx(n)] = w.SRA[idx(k)];
    w.SRB[idx(n)] = w.SRB[idx(k)];
    ++n;
  }
  w.count = n;
  if (n > 1) {
    int m = 1;
    for (int k = 1; k < n; ++k) {
      if (w.SRB[idx(k)] - w.SRA[idx(m - 1)] <= f) {
        w.SRB[idx(m - 1)] = w.SRB[idx(k)];
        continue;
      }
      w.SRA[idx(m)] = w.SRA[idx(k)];
      w.SRB[idx(m)] = w.SRB[idx(k)];
      ++m;
    }
    w.count = m;
  }
  if (w.count > 0) {
    if (w.SRA[0] - smin <= f) w.SRA[0] = smin;
    if (smax - w.SRB[idx(w.count - 1)] <= f) w.SRB[idx(w.count - 1)] = smax;
  }
}

}  // namespace

void gmeshe() {
  run::logpri("error exit: meshing of green's function");
  run::run_ends_logged("array size 'maxgre' not sufficient");
}

int gmeshf(std::vector<double>& rows, int limit, double e, double h0, double hmax, double q,
           bool lower, bool upper) {
  const double s0 = rows.back();
  const auto room = static_cast<double>(limit) - static_cast<double>(rows.size());
  if (!(e > s0)) return 0;
  if (!lower && !upper) {
    const double n = std::trunc((e - s0) / hmax + 1.0);
    if (n > room) return 1;
    const int nn = static_cast<int>(n);
    for (int j = 1; j < nn; ++j) rows.push_back(s0 + j * ((e - s0) / n));
    rows.push_back(e);
    return 0;
  }
  const bool both = lower && upper;
  const double D = both ? (e - s0) / 2.0 : e - s0;
  const double lq = std::log(q);
  const int m = static_cast<int>(std::log(hmax / h0) / lq);
  const double Lg = h0 * (std::pow(q, m + 1) - 1.0) / (q - 1.0);
  double h = 0.0;
  double hc = std::numeric_limits<double>::infinity();
  double grow = 0.0;  // growth steps m'
  double c = 0.0;     // new rows
  if (D < Lg) {
    grow = std::trunc(std::log(D * (q - 1.0) / h0 + 1.0) / lq);
    h = D * (q - 1.0) / (std::pow(q, grow + 1.0) - 1.0);
    c = both ? 2.0 * grow + 2.0 : grow + 1.0;
  } else {
    const double nu = std::trunc((D - Lg) / hmax + 1.0);
    const double Lt = Lg + nu * hmax;
    h = h0 * D / Lt;
    hc = hmax * D / Lt;
    c = both ? 2.0 * (m + 1.0 + nu) : m + nu + 1.0;
    grow = m + nu;
  }
  if (c > room) return 1;
  const auto nc = static_cast<std::size_t>(c);
  const auto mg = static_cast<std::size_t>(grow);
  std::vector<double> fresh(nc + 1, 0.0);
  fresh[0] = s0;
  fresh[nc] = e;
  if (both) fresh[mg + 1] = 0.5 * (s0 + e);
  for (std::size_t j = 1; j <= mg; ++j) {
    if (lower) fresh[j] = fresh[j - 1] + h;
    if (upper) fresh[nc - j] = fresh[nc - j + 1] - h;
    h = std::min(h * q, hc);
  }
  rows.insert(rows.end(), fresh.begin() + 1, fresh.end());
  return 0;
}

void gmmima(double s1, double s2, double& xmin, double& xmax) {
  const auto [smin, smax] = s_range();
  s1 = std::clamp(s1, smin, smax);
  s2 = std::clamp(s2, smin, smax);
  // Last crossing of each chain (0 lower, 1 upper) at each strip end (0 at s1, 1 at s2), with
  // the number of its edge's end vertex.
  std::array<std::array<double, 2>, 2> cross{};
  std::array<std::array<int, 2>, 2> edge{};
  for (int v = 1; v <= NPOLY; ++v) {
    const Vertex& P = vertex(before(v));
    const Vertex& Q = vertex(v);
    if (Q[0] == P[0]) continue;
    const std::size_t chain = Q[0] < P[0] ? 1 : 0;
    for (std::size_t end = 0; end < 2; ++end) {
      const double s = end == 0 ? s1 : s2;
      const double t = (s - P[0]) / (Q[0] - P[0]);
      if (!(t >= 0.0 && t <= 1.0)) continue;
      cross[chain][end] = P[1] + t * (Q[1] - P[1]);
      edge[chain][end] = v;
    }
  }
  // The vertices from `from` to `to`, forward cyclically.
  const auto walk = [](int from, int to, auto&& visit) {
    if (from < 1 || to < 1) return;
    for (int v = from, n = 0; n < NPOLY; v = v % NPOLY + 1, ++n) {
      visit(vertex(v)[1]);
      if (v == to) break;
    }
  };
  xmin = std::min(cross[0][0], cross[0][1]);
  if (edge[0][0] != edge[0][1])
    walk(edge[0][0], before(edge[0][1]), [&](double x) { xmin = std::min(xmin, x); });
  xmax = std::max(cross[1][0], cross[1][1]);
  if (edge[1][0] != edge[1][1])
    walk(edge[1][1], before(edge[1][0]), [&](double x) { xmax = std::max(xmax, x); });
}

int gmeshs(double sigma, Intervals& out, double shield) {
  const double f = 0.2 * sigma;
  const double rmax = shield != 0.0 ? 0.5 * sigma : 5.0 * sigma;
  const double w = 5.0 * sigma;
  const std::array<double, 2> s_lim = s_range();
  const double smin = s_lim[0];
  const double smax = s_lim[1];
  const auto limit = [&](double s) { return std::max(std::min(s, smax), smin); };

  Intervals& iv = out;
  iv.count = 0;
  const auto add = [&iv](double a, double b, double step) {
    iv.SRA[idx(iv.count)] = a;
    iv.SRB[idx(iv.count)] = b;
    iv.RMAX[idx(iv.count)] = step;
    ++iv.count;
  };
  if (limit(-w) < limit(w)) add(limit(-w), limit(w), rmax);

  int nchg = 0;
  subbunch_field.changes(ARRCHG, nchg);
  nchg = std::clamp(nchg, 0, fieldlib::MAXCHG);
  (void)gmshd1(greenc.GPOLY, ARRCHG, nchg);
  // The rows resolve s to f at best, over a sub-bunch of rms length sigma: a run of the path
  // shorter than half the finest row step, f / 2 = 0.1 sigma, cannot have rows of its own, and
  // changes the path's field far less than the table's interpolation does (a bend of 10 m
  // radius with a drift of 1 um between its halves: 8e-6 of the peak force directly, 2e-3
  // through the table when the drift's change points laid out the rows).
  nchg = join_close_changes(ARRCHG, nchg, 0.5 * f);

  for (int k = 0; k < nchg && ARRCHG[idx(k)].ct < 0.0; ++k) {
    const auto& cp = ARRCHG[idx(k)];
    std::array<double, 2> range{};
    double step = 0.0;
    if (!circle_range(cp.x, cp.y, -cp.ct, f, smin, smax, range, step)) continue;
    add(limit(range[0] - w), limit(range[1] + w), std::min(std::max(step, f), rmax));
  }

  if (iv.count > 1) {
    std::array<int, MAXSRI> order{};
    std::iota(order.begin(), order.begin() + iv.count, 0);
    std::stable_sort(order.begin(), order.begin() + iv.count,
                     [&iv](int a, int b) { return iv.SRA[idx(a)] < iv.SRA[idx(b)]; });
    const Intervals copy = iv;
    for (int k = 0; k < iv.count; ++k) {
      const auto o = idx(order[idx(k)]);
      iv.SRA[idx(k)] = copy.SRA[o];
      iv.SRB[idx(k)] = copy.SRB[o];
      iv.RMAX[idx(k)] = copy.RMAX[o];
    }
  }

  WORK = iv;
  join(WORK, f, smin, smax);

  auto& rows = greenm.S;
  rows.assign(1, smin);
  const double h0 = 1.5 * f;
  constexpr double q = 1.5;
  int status = 0;
  const auto fill = [&](double e, double h, bool lower, bool upper) {
    if (status == 0) status = gmeshf(rows, MAXROW, e, h0, h, q, lower, upper);
  };
  if (WORK.count == 0) {
    fill(smax, rmax, false, false);
  } else {
    if (WORK.SRA[0] > smin) fill(WORK.SRA[0], rmax, false, true);
    for (int k = 0; k < WORK.count; ++k) {
      if (k > 0) fill(WORK.SRA[idx(k)], rmax, true, true);
      fill(WORK.SRB[idx(k)], f, false, false);
    }
    if (WORK.SRB[idx(WORK.count - 1)] < smax) fill(smax, rmax, true, false);
  }
  greens.NSROW = static_cast<int>(rows.size());
  return status;
}

}  // namespace qv::forces
