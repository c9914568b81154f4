// The observation points of the mesh methods, their enclosing polygons and the carrying back of
// the point fields to the particles.
//
// Every process builds the same points from the same particle set: the numbering depends on the
// data alone (two integer sorts whose result does not depend on how equal keys are ordered), so
// point k means the same position everywhere and the work can be split by point number.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

#include "beamline/particles.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/math.hpp"
#include "run/text.hpp"

namespace qv::forces {

namespace {

using beamline::ix_p;
using beamline::ix_phi;
using beamline::ix_x;
using beamline::ix_y;
using beamline::NXP;

// Working tables of ptom1: particle numbers and cell numbers while the particles are sorted into
// cells, then node numbers and box numbers while the corners are numbered. Nothing is carried
// from one call to the next.
std::array<int, beamline::MAXPRT> IDXPTC{};
std::array<int, beamline::MAXPRT> IDXBOX{};

// Pending ranges of isort2: 25 (low, high) pairs. The larger part of every partition is deferred,
// so at most log2(n) ranges wait, fewer than 20 for the keys sorted here.
constexpr int NSTACK = 50;
std::array<int, NSTACK> ISTACK{};

/// Coordinate column col of particle i (0-based).
double coord(std::span<const double> xp, int i, std::size_t col) {
  return xp[static_cast<std::size_t>(i) * NXP + col];
}

/// Point k's three values in FMESH.
std::array<double, 3>& point(int k) { return mesh.FMESH[static_cast<std::size_t>(k)]; }

/// One axis of the cell grid: number of cells and cell size [m].
struct Axis {
  int ncell;
  double step;
};

// Node numbers i + 1 + NXNODE*j must stay integers.
constexpr double node_limit = static_cast<double>(INT_MAX);

/// Cells over an extent of receivers for a nominal cell size: as many whole nominal cells as fit,
/// stretched to fill the extent. When not even one fits (in particular with no extent at all),
/// one cell of the nominal size; when the nominal size is not a positive number either, one cell
/// over the extent, or of 1 m when there is no extent.
Axis grid_axis(double extent, double nominal) {
  const double count = extent / nominal;
  if (count >= 1.0) {
    const double whole = std::min(std::floor(count), node_limit / 2.0 - 1.0);
    return {static_cast<int>(whole), extent / whole};
  }
  if (nominal > 0.0 && std::isfinite(nominal)) return {1, nominal};
  return {1, (extent > 0.0 && std::isfinite(extent)) ? extent : 1.0};
}

/// Keeps the node count of the grid within the integers: when (nx+1)(ny+1) would exceed them,
/// the axis with more cells is given as many as the other allows, its cells growing to cover the
/// same extent.
void limit_nodes(Axis& along, Axis& across) {
  const double nodes = (along.ncell + 1.0) * (across.ncell + 1.0);
  if (nodes <= node_limit) return;
  Axis& larger = along.ncell >= across.ncell ? along : across;
  const Axis& smaller = along.ncell >= across.ncell ? across : along;
  const double cells = std::floor(node_limit / (smaller.ncell + 1.0)) - 1.0;
  larger.step *= larger.ncell / cells;
  larger.ncell = static_cast<int>(cells);
}

/// Straight insertion of entries l..r (1-based) of the keys, companions alongside.
void insertion(std::span<int> keys, std::span<int> comp, int l, int r) {
  auto a = [&](int i) -> int& { return keys[static_cast<std::size_t>(i - 1)]; };
  auto b = [&](int i) -> int& { return comp[static_cast<std::size_t>(i - 1)]; };
  for (int j = l + 1; j <= r; ++j) {
    const int ak = a(j);
    const int bk = b(j);
    int i = j - 1;
    for (; i >= l; --i) {
      if (a(i) <= ak) break;
      a(i + 1) = a(i);
      b(i + 1) = b(i);
    }
    a(i + 1) = ak;
    b(i + 1) = bk;
  }
}

/// Relative difference below which two corner turns of an enclosing polygon count as equal: far
/// above the rounding of the turns (1e-16 to 1e-12 of the largest on symmetric point sets), far
/// below any difference that shapes a polygon.
constexpr double tie_tolerance = 1e-9;

/// Fraction of the way from the chord's ends P, Q towards the corner V at which the support line
/// at distance rho (along the chord's outward normal) cuts the two edges of the corner; limited
/// to [1e-8, 0.99999999]. A chord of no length, or a line that cannot be placed (zero or
/// non-finite denominator), leaves the fraction at its upper limit.
double cut_fraction(const Vertex& P, const Vertex& Q, const Vertex& V, double rho) {
  constexpr double t_max = 0.99999999;
  constexpr double t_min = 1e-8;
  const double dx = P[0] - Q[0];
  const double dy = P[1] - Q[1];
  const double len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0.0) || !std::isfinite(len)) return t_max;
  const double ex = -dy / len;
  const double ey = dx / len;
  const double ee = ex * ex + ey * ey;
  const double p = (ex * P[0] + ey * P[1]) / ee;
  const double denom = (ex * V[0] + ey * V[1]) / ee - p;
  if (denom == 0.0 || !std::isfinite(denom)) return t_max;
  const double t = (rho - p) / denom;
  if (!(t < t_max)) return t_max;  // also a non-finite fraction
  if (t < t_min) return t_min;
  return t;
}

}  // namespace

std::array<double, 2> grid_coordinates(const std::array<double, 2>& origin,
                                       const std::array<double, 2>& dir, double x, double y) {
  const double dx = x - origin[0];
  const double dy = y - origin[1];
  const double c = dir[0];
  const double s = dir[1];
  const double n = c * c + s * s;
  return {(c * dx + s * dy) / n, (c * dy - s * dx) / n};
}

int cell_index(double r, int ncell) {
  if (!(r > 0.0)) return 0;  // also a coordinate that is not a number
  if (r >= static_cast<double>(ncell)) return ncell - 1;
  return std::min(static_cast<int>(r), ncell - 1);
}

void turn_to_particle(double f1, double f2, double f3, double dphi, double beta_ref, double beta,
                      double& along, double& across) {
  // cos(dphi) - 1 without cancellation, and beta_ref*cos(dphi) - beta as the small difference of
  // the speeds plus beta_ref*(cos(dphi) - 1).
  const double s = std::sin(dphi);
  const double h = std::sin(0.5 * dphi);
  const double cm1 = -2.0 * h * h;
  along = f1 + f1 * cm1 - f2 * s - beta_ref * f3 * s;
  across = f1 * s + f2 + f2 * cm1 + f3 * ((beta_ref - beta) + beta_ref * cm1);
}

void isort2(int n, std::span<int> keys, std::span<int> companions) {
  constexpr int M = 7;  // ranges of at most this many entries are finished by insertion
  auto a = [&](int i) -> int& { return keys[static_cast<std::size_t>(i - 1)]; };
  auto b = [&](int i) -> int& { return companions[static_cast<std::size_t>(i - 1)]; };
  auto swap = [&](int i, int j) {
    std::swap(a(i), a(j));
    std::swap(b(i), b(j));
  };
  int jstack = 0;
  int l = 1;
  int ir = n;
  for (;;) {
    if (ir - l < M) {
      insertion(keys, companions, l, ir);
      if (jstack == 0) return;
      ir = ISTACK[static_cast<std::size_t>(jstack - 1)];
      l = ISTACK[static_cast<std::size_t>(jstack - 2)];
      jstack -= 2;
      continue;
    }
    // Median of the first, middle and last entries into l+1 as the pivot; a(l) <= pivot <= a(ir)
    // stop both scans inside the range.
    swap((l + ir) / 2, l + 1);
    if (a(l + 1) > a(ir)) swap(l + 1, ir);
    if (a(l) > a(ir)) swap(l, ir);
    if (a(l) > a(l + 1)) swap(l, l + 1);
    int i = l + 1;
    int j = ir;
    const int pivot = a(l + 1);
    const int pivot_c = b(l + 1);
    for (;;) {
      do ++i;
      while (a(i) < pivot);
      do --j;
      while (a(j) > pivot);
      if (j < i) break;
      swap(i, j);
    }
    a(l + 1) = a(j);
    a(j) = pivot;
    b(l + 1) = b(j);
    b(j) = pivot_c;
    // Defer the larger part (the upper one on a tie), go on with the smaller.
    const bool upper_larger = ir - i + 1 >= j - l;
    if (jstack + 2 > NSTACK) {
      run::operator_pause("NSTACK too small in sort2");
      // No room to defer: finish the larger part here, slowly but correctly.
      if (upper_larger) {
        insertion(keys, companions, i, ir);
        ir = j - 1;
      } else {
        insertion(keys, companions, l, j - 1);
        l = i;
      }
      continue;
    }
    jstack += 2;
    if (upper_larger) {
      ISTACK[static_cast<std::size_t>(jstack - 1)] = ir;
      ISTACK[static_cast<std::size_t>(jstack - 2)] = i;
      ir = j - 1;
    } else {
      ISTACK[static_cast<std::size_t>(jstack - 1)] = j - 1;
      ISTACK[static_cast<std::size_t>(jstack - 2)] = l;
      l = i;
    }
  }
}

void ptom1(int n, std::span<const double> xp, double length, double width,
           std::span<const bool> lforce, bool lmesh) {
  auto& m = mesh;
  auto receives = [&](int i) { return lforce[static_cast<std::size_t>(i)]; };
  auto idx = [](int i) { return static_cast<std::size_t>(i); };
  const double x1 = coord(xp, 0, ix_x);
  const double y1 = coord(xp, 0, ix_y);
  m.MORIG = {x1, y1};

  if (!lmesh) {
    m.NMESH = 0;
    for (int i = 0; i < n; ++i) {
      if (!receives(i)) continue;
      m.LINBOX[idx(i)] = false;
      ++m.NMESH;
      m.IPMESH[idx(i)] = m.NMESH;
      point(m.NMESH) = {coord(xp, i, ix_x) - x1, coord(xp, i, ix_y) - y1, 0.0};
    }
    return;
  }

  // The grid: along and across particle 1's heading, from particle 1's position.
  const double phi1 = coord(xp, 0, ix_phi);
  m.GDIR = {std::cos(phi1), std::sin(phi1)};
  m.GORIG = {x1, y1};
  auto uv_of = [&](int i) {
    return grid_coordinates(m.GORIG, m.GDIR, coord(xp, i, ix_x), coord(xp, i, ix_y));
  };
  double umin = 0.0;
  double umax = 0.0;
  double vmin = 0.0;
  double vmax = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!receives(i)) continue;
    const auto [u, v] = uv_of(i);
    umin = std::min(umin, u);
    umax = std::max(umax, u);
    vmin = std::min(vmin, v);
    vmax = std::max(vmax, v);
  }
  Axis along = grid_axis(umax - umin, forces.SBOX * length);
  Axis across = grid_axis(vmax - vmin, forces.RBOX * width);
  limit_nodes(along, across);
  const int nx = along.ncell;
  const int ny = across.ncell;
  const double du = along.step;
  const double dv = across.step;
  m.NXNODE = nx + 1;
  m.NYNODE = ny + 1;
  m.GRIDLIM = {umin, umax, vmin, vmax};
  m.GRIDSTEP = {du, dv};

  // Each receiver's cell; 0 for the others, which the sort puts first.
  for (int i = 0; i < n; ++i) {
    m.LINBOX[idx(i)] = false;
    IDXPTC[idx(i)] = i;
    IDXBOX[idx(i)] = 0;
    if (!receives(i)) continue;
    const auto [u, v] = uv_of(i);
    IDXBOX[idx(i)] =
        cell_index((u - umin) / du, nx) + 1 + m.NXNODE * cell_index((v - vmin) / dv, ny);
  }
  isort2(n, IDXBOX, IDXPTC);

  // Runs of at least 4 receivers in one cell become boxes, numbered in increasing cell order.
  int nbox = 0;
  for (int k = 0; k < n;) {
    const int cell = IDXBOX[idx(k)];
    int r = k + 1;
    while (r < n && IDXBOX[idx(r)] == cell) ++r;
    if (cell != 0 && r - k >= 4) {
      ++nbox;
      m.box(nbox)[ib_cell] = cell;
      for (int q = k; q < r; ++q) {
        const int i = IDXPTC[idx(q)];
        m.LINBOX[idx(i)] = true;
        m.IPMESH[idx(i)] = nbox;
      }
    }
    k = r;
  }
  m.NBOX = nbox;

  // The corners of every box as (node, box) pairs, sorted by node: each distinct node is the
  // next point, so neighbouring boxes share their common corners.
  for (int b = 1; b <= nbox; ++b) {
    const int c = m.box(b)[ib_cell];
    const auto base = idx(4 * (b - 1));
    IDXPTC[base] = c;
    IDXPTC[base + 1] = c + 1;
    IDXPTC[base + 2] = c + m.NXNODE;
    IDXPTC[base + 3] = c + m.NXNODE + 1;
    for (std::size_t q = 0; q < 4; ++q) IDXBOX[base + q] = b;
  }
  const int npair = 4 * nbox;
  isort2(npair, IDXPTC, IDXBOX);
  const double c = m.GDIR[0];
  const double s = m.GDIR[1];
  int ne = 0;
  for (int k = 0; k < npair; ++k) {
    const int node = IDXPTC[idx(k)];
    if (k == 0 || node != IDXPTC[idx(k - 1)]) {
      ++ne;
      const int i = (node - 1) % m.NXNODE;
      const int j = (node - 1 - i) / m.NXNODE;
      const double u = umin + i * du;
      const double v = vmin + j * dv;
      point(ne) = {c * u - s * v + m.GORIG[0] - m.MORIG[0], s * u + c * v + m.GORIG[1] - m.MORIG[1],
                   0.0};
    }
    auto& box = m.box(IDXBOX[idx(k)]);
    const int cb = box[ib_cell];
    if (node == cb) box[ib_c00] = ne;
    if (node == cb + 1) box[ib_c10] = ne;
    if (node == cb + m.NXNODE) box[ib_c01] = ne;
    if (node == cb + m.NXNODE + 1) box[ib_c11] = ne;
  }

  // Receivers outside the boxes are their own points, in particle order.
  int np = 0;
  for (int i = 0; i < n; ++i) {
    if (!receives(i) || m.LINBOX[idx(i)]) continue;
    ++np;
    m.IPMESH[idx(i)] = ne + np;
    point(ne + np) = {coord(xp, i, ix_x) - x1, coord(xp, i, ix_y) - y1, 0.0};
  }
  m.NMESH = ne + np;

  run::ListOut line;
  line << "boxes =" << nbox << " e_points=" << ne << " p_points=" << np;
  run::logpri(run::msg72(line.str()));
}

void bounda(SupportFn support, std::span<const double> data, double margin, std::span<double> phi,
            std::span<double> rho, std::span<Vertex> poly, int n) {
  auto supp = [&](double angle) {
    double value = 0.0;
    support(data, angle, value);
    return value + margin;
  };
  auto at = [](int k) { return static_cast<std::size_t>(k); };
  constexpr double pi = std::numbers::pi;
  const std::array<double, 4> start = {0.0, 0.5 * pi, pi, 1.5 * pi};
  n = std::min(n, NPOLY);
  for (std::size_t k = 0; k < 4; ++k) {
    phi[k] = start[k];
    rho[k] = supp(start[k]);
  }
  poly[0] = {rho[0], -rho[3]};
  poly[1] = {rho[0], rho[1]};
  poly[2] = {-rho[2], rho[1]};
  poly[3] = {-rho[2], -rho[3]};

  std::array<double, NPOLY> turn{};
  for (int nv = 4; nv < n; ++nv) {
    // The sharpest corner: largest turn between incoming and outgoing edge; the first on a tie,
    // vertex 1 when none turns left. A point set symmetric about a centre (the relative positions
    // of a bunch seen from its own particles nearly are) has corners whose turns are equal but
    // for rounding: turns within tie_tolerance of the largest count as a tie, so that the corner
    // chosen, and with it the whole polygon, does not depend on the rounding of the data.
    double best = 0.0;
    for (int i = 0; i < nv; ++i) {
      const Vertex& vp = poly[at((i + nv - 1) % nv)];
      const Vertex& vi = poly[at(i)];
      const Vertex& vn = poly[at((i + 1) % nv)];
      turn[at(i)] = (vi[0] - vp[0]) * (vn[1] - vi[1]) - (vi[1] - vp[1]) * (vn[0] - vi[0]);
      if (turn[at(i)] > best) best = turn[at(i)];
    }
    int ic = 0;
    if (best > 0.0)
      while (!(turn[at(ic)] >= best * (1.0 - tie_tolerance))) ++ic;
    const Vertex P = poly[at((ic + nv - 1) % nv)];
    const Vertex V = poly[at(ic)];
    const Vertex Q = poly[at((ic + 1) % nv)];
    // The new edge's angle: the outward normal of the chord P-Q.
    const double angle = std::atan2(-(Q[0] - P[0]), Q[1] - P[1]);
    for (int k = nv; k > ic; --k) {
      phi[at(k)] = phi[at(k - 1)];
      rho[at(k)] = rho[at(k - 1)];
      poly[at(k)] = poly[at(k - 1)];
    }
    phi[at(ic)] = angle;
    rho[at(ic)] = supp(angle);
    const double t = cut_fraction(P, Q, V, rho[at(ic)]);
    poly[at(ic)] = {(1.0 - t) * P[0] + t * V[0], (1.0 - t) * P[1] + t * V[1]};
    poly[at(ic + 1)] = {(1.0 - t) * Q[0] + t * V[0], (1.0 - t) * Q[1] + t * V[1]};
  }
}

void ptom2(std::span<const double> /*data*/, double angle, double& value) {
  if (mesh.NMESH < 1) {
    value = 0.0;
    return;
  }
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double nn = c * c + s * s;
  auto proj = [&](int k) { return (c * point(k)[0] + s * point(k)[1]) / nn; };
  value = proj(1);
  for (int k = 2; k <= mesh.NMESH; ++k) value = std::max(value, proj(k));
}

void gtom2(std::span<const double> xp, double angle, double& value) {
  const auto& p = beamline::prtcls;
  const auto& m = mesh;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double nn = c * c + s * s;
  const int n = std::min(p.NPART, static_cast<int>(xp.size() / NXP));
  value = -7.777e+300;
  for (int i = 0; i < n; ++i) {
    if (!p.LCHARGE[static_cast<std::size_t>(i)]) continue;
    const double xi = coord(xp, i, ix_x) - m.MORIG[0];
    const double yi = coord(xp, i, ix_y) - m.MORIG[1];
    const double ci = std::cos(coord(xp, i, ix_phi));
    const double si = std::sin(coord(xp, i, ix_phi));
    const double ni = ci * ci + si * si;
    for (const Vertex& vertex : m.MPOLY) {
      const double dx = vertex[0] - xi;
      const double dy = vertex[1] - yi;
      const double z1 = (ci * dx + si * dy) / ni;
      const double z2 = (ci * dy - si * dx) / ni;
      value = std::max(value, (c * z1 + s * z2) / nn);
    }
  }
}

void ptom9(int n, std::span<const double> xp, std::span<const bool> lforce, std::span<double> fi) {
  const auto& m = mesh;
  const double phi_ref = m.FMESH[0][fm_phi];
  const double beta_ref = m.FMESH[0][fm_beta];
  for (int i = 0; i < n; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    double* out = &fi[3 * ii];
    if (!lforce[ii]) {
      out[0] = out[1] = out[2] = 0.0;
      continue;
    }
    std::array<double, 3> f{};
    if (!m.LINBOX[ii]) {
      f = m.FMESH[static_cast<std::size_t>(m.IPMESH[ii])];
    } else {
      const auto& box = m.box(m.IPMESH[ii]);
      const auto [u, v] = grid_coordinates(m.GORIG, m.GDIR, coord(xp, i, ix_x), coord(xp, i, ix_y));
      const double U = (u - m.GRIDLIM[0]) / m.GRIDSTEP[0];
      const double V = (v - m.GRIDLIM[2]) / m.GRIDSTEP[1];
      const double a = U - cell_index(U, m.NXNODE - 1);
      const double b = V - cell_index(V, m.NYNODE - 1);
      const auto& f00 = m.FMESH[static_cast<std::size_t>(box[ib_c00])];
      const auto& f10 = m.FMESH[static_cast<std::size_t>(box[ib_c10])];
      const auto& f01 = m.FMESH[static_cast<std::size_t>(box[ib_c01])];
      const auto& f11 = m.FMESH[static_cast<std::size_t>(box[ib_c11])];
      for (std::size_t q = 0; q < 3; ++q)
        f[q] = (1.0 - a) * (1.0 - b) * f00[q] + a * (1.0 - b) * f10[q] + (1.0 - a) * b * f01[q] +
               a * b * f11[q];
    }
    const double p = coord(xp, i, ix_p);
    const double beta = p / std::sqrt(p * p + 1.0);
    turn_to_particle(f[0], f[1], f[2], phi_ref - coord(xp, i, ix_phi), beta_ref, beta, out[0],
                     out[1]);
    out[2] = 0.0;
  }
}

}  // namespace qv::forces
