#pragma once
// The observation mesh of the mesh methods and the stamp of the Green's-function table.
//
// The sub-bunch methods csr_p_to_m, csr_g_to_p and csr_g_to_m evaluate the field at observation
// points and carry it back to the particles. With the mesh flag off every receiving particle is
// its own point. With it on, the receiving particles are sorted into rectangular cells of a grid
// aligned with the heading of particle 1; a cell of at least 4 receivers becomes a box whose four
// corner nodes are points (shared with neighbouring boxes) and whose particles are interpolated
// bilinearly; every other receiver is its own point.
//
// Numbering. Point numbers run 1..NMESH and index FMESH directly (FMESH[0] holds the reference
// particle's gamma, beta and heading). Box numbers run 1..NBOX and are stored in IBOX at b - 1
// (use box(b)). Grid node (i, j), i along and j across from 0, has the number i + 1 + NXNODE*j;
// a cell carries the number of its lower corner node. These numbers are data, not indices.
#include <array>
#include <cstddef>
#include <span>

#include "beamline/particles.hpp"

namespace qv::forces {

inline constexpr int MAXMSH = 300000;  ///< observation points and boxes (point 0 not counted)
inline constexpr int NPOLY = 20;       ///< vertices of an enclosing polygon

/// Columns of point 0 of FMESH: the reference particle.
inline constexpr std::size_t fm_gamma = 0;  ///< Lorentz factor
inline constexpr std::size_t fm_beta = 1;   ///< speed over c
inline constexpr std::size_t fm_phi = 2;    ///< heading [rad]

/// Columns of one box of IBOX: its cell, then its corner points (cell coordinates i, j).
inline constexpr std::size_t ib_cell = 0;
inline constexpr std::size_t ib_c00 = 1;  ///< corner (i, j)
inline constexpr std::size_t ib_c10 = 2;  ///< corner (i+1, j)
inline constexpr std::size_t ib_c01 = 3;  ///< corner (i, j+1)
inline constexpr std::size_t ib_c11 = 4;  ///< corner (i+1, j+1)

using Vertex = std::array<double, 2>;  ///< x, y [m]

struct mesh_t {
  /// Convex polygon around the observation points, counter-clockwise, relative to MORIG [m].
  std::array<Vertex, NPOLY> MPOLY{};
  std::array<double, 2> GORIG{};  ///< origin of the cell grid: x, y of particle 1 [m]
  std::array<double, 2> GDIR{};   ///< cos and sin of the grid heading (particle 1's)
  /// Point 0: gamma, beta, heading [rad] of the reference particle (columns fm_*). Points
  /// 1..NMESH: first the position (x - MORIG x, y - MORIG y, 0) [m]; once the driver has taken
  /// the positions, the summed field: force along and across the reference heading and c*Bz.
  std::array<std::array<double, 3>, MAXMSH + 1> FMESH{};
  std::array<double, 2> MORIG{};     ///< origin of the point positions: x, y of particle 1 [m]
  double CTGREEN = 0.0;              ///< ct at which the Green's table was filled [m]; 0 when none
  std::array<double, 4> GRIDLIM{};   ///< grid bounds: u min, u max, v min, v max [m]
  std::array<double, 2> GRIDSTEP{};  ///< cell length du along, cell width dv across [m]
  /// Per particle (0-based): its point number, or its box number when LINBOX is set.
  std::array<int, beamline::MAXPRT> IPMESH{};
  int NMESH = 0;  ///< number of observation points
  /// Per box (box b at b - 1): cell number, then the corner point numbers (columns ib_*).
  std::array<std::array<int, 5>, MAXMSH> IBOX{};
  int NBOX = 0;                                 ///< number of boxes
  int NXNODE = 0;                               ///< grid nodes along the heading (cells along + 1)
  int NYNODE = 0;                               ///< grid nodes across (cells across + 1)
  std::array<bool, beamline::MAXPRT> LINBOX{};  ///< per particle: it lies in a box
  bool LGVALID = false;                         ///< the Green's table is valid

  /// Box b (1-based).
  [[nodiscard]] std::array<int, 5>& box(int b) { return IBOX[static_cast<std::size_t>(b - 1)]; }
  [[nodiscard]] const std::array<int, 5>& box(int b) const {
    return IBOX[static_cast<std::size_t>(b - 1)];
  }
};
extern mesh_t mesh;

/// Marks the Green's-function table invalid.
void gmeshi();

// ---------------------------------------------------------------------------------------------
// Observation points, enclosing polygons and the carrying back of the point fields.
// Coordinates come as XP of the particle store (NXP reals per particle, columns ix_*), flags and
// the force result FI (3 reals per particle) likewise particle by particle; particle i of the
// formulas is entry i - 1.

/// A support function: the largest projection of its point set on (cos angle, sin angle).
using SupportFn = void (*)(std::span<const double> data, double angle, double& value);

/// Builds the observation points of particles 1..n into `mesh` (with the mesh flag lmesh: the
/// grid, the boxes and their node points first, then the receivers outside boxes). length and
/// width are the current sub-bunch length and horizontal size; SBOX and RBOX come from `forces`.
/// With the mesh flag, logs the counts of boxes, node points and particle points.
void ptom1(int n, std::span<const double> xp, double length, double width,
           std::span<const bool> lforce, bool lmesh);

/// Sorts n integer keys ascending and permutes the companions alongside.
void isort2(int n, std::span<int> keys, std::span<int> companions);

/// Encloses the point set of the support function in a convex counter-clockwise polygon of n
/// vertices (n >= 4): support lines at every edge's angle phi[k] with support rho[k] (the largest
/// projection plus the margin); edge k runs from vertex k to vertex k + 1, cyclically.
void bounda(SupportFn support, std::span<const double> data, double margin, std::span<double> phi,
            std::span<double> rho, std::span<Vertex> poly, int n);

/// Support of the observation points 1..NMESH (positions in FMESH); data is not used. An empty
/// point set gives 0 (the polygon then surrounds particle 1).
void ptom2(std::span<const double> data, double angle, double& value);

/// Support of the positions of the vertices of MPOLY relative to every charge-giving particle of
/// the set (prtcls: NPART, LCHARGE; coordinates from xp), each seen in that particle's frame.
/// -7.777e+300 when no particle gives charge.
void gtom2(std::span<const double> xp, double angle, double& value);

/// Writes the force of particles 1..n from the point fields: 0 for a particle that receives no
/// force, its point's field, or the bilinear interpolation in its box, turned into the particle's
/// own heading and speed.
void ptom9(int n, std::span<const double> xp, std::span<const bool> lforce, std::span<double> fi);

// Kernels of the routines above, on plain values.

/// Grid coordinates (along, across) of the lab position (x, y) for a frame at origin with the
/// direction dir = (c, s): u = (c dx + s dy)/(c^2 + s^2), v = (c dy - s dx)/(c^2 + s^2).
[[nodiscard]] std::array<double, 2> grid_coordinates(const std::array<double, 2>& origin,
                                                     const std::array<double, 2>& dir, double x,
                                                     double y);

/// The cell index int(r) of a grid coordinate r in cell units, limited to 0..ncell-1.
[[nodiscard]] int cell_index(double r, int ncell);

/// The force on a particle from the field (f1, f2, f3) seen by an observer on the reference
/// heading with speed beta_ref: f1 along, f2 across, f3 = c*Bz. dphi = reference heading minus
/// the particle's; beta is the particle's speed. Writes the components along and across the
/// particle's heading.
void turn_to_particle(double f1, double f2, double f3, double dphi, double beta_ref, double beta,
                      double& along, double& across);

}  // namespace qv::forces
