#pragma once
// The mesh and Green's-function force driver: the CSR force of the bunch on an observation mesh
// (or on the particles), from sub-bunches or through the Green's table, over all processes.
//
// One evaluation on every process: the field-library settings, the observation points and their
// polygon (identical everywhere), the sums of the sources' fields at this process's own points
// (point k is process (k mod ncpu) + 1's), one sum of the points over all processes onto the
// master, and the master carries the point fields back to the particles. Type 3 follows every
// source on its own path; types 4 and 5 take the field from the Green's table of one unit
// sub-bunch on the path of the bunch centroid (the table branch below).
#include <array>
#include <optional>
#include <span>

#include "beamline/particles.hpp"
#include "fieldlib/fieldlib.hpp"
#include "forces/mesh.hpp"

namespace qv::forces {

/// On every process: the force of type 3, 4 or 5 on the set (xp, ip) at ct into fi (on the
/// master; a slave's fi is not written). 0, or 1 when the Green's table is refused (more than
/// MAXGTOT points): fi is then left as it was.
[[nodiscard]] int force3(int type, std::span<const double> xp, std::span<const int> ip, double ct,
                         std::span<double> fi);

/// What the driver keeps between calls: the absolute lab positions of the observation points of
/// the current evaluation (point k at k - 1) [m].
struct f3keep_t {
  std::array<double, MAXMSH> XLIST;  ///< x of the points [m]
  std::array<double, MAXMSH> YLIST;  ///< y of the points [m]
};
extern f3keep_t f3keep;

/// Constants of the green sub-bunch, the field of which the Green's table holds; written by the
/// table branch, identically on every process.
struct greenc_t {
  /// Polygon (s, x) around every position of an observation point relative to a source, in the
  /// source's frame, counter-clockwise [m].
  std::array<Vertex, NPOLY> GPOLY;
  double TGREEN;          ///< time of the observer for the field library [s]
  double GGREEN;          ///< Lorentz factor of the observer
  fieldlib::Vec3 GREDIR;  ///< unit direction of the observer in the path frame
};
extern greenc_t greenc;

/// The field of the green sub-bunch at the relative position z (s along and x across the
/// source's heading, in its frame) [m]: force per unit charge along and across (w) and c*Bz,
/// in V/m, for an observer at TGREEN moving with GGREEN along GREDIR.
void green(const std::array<double, 2>& z, std::array<double, 2>& w, double& cbz);

/// The charge of a particle set: none (no charge-giving particle, or all their charges 0), charges
/// that cancel (|sum q| <= 1e-12 sum |q|), or a net charge.
enum class Charge { none, cancels, net };

/// The charge of the particle set (prtcls: NPART, LCHARGE; charges from xp). Computed the same
/// way on every process, so it may decide branches around collective operations.
[[nodiscard]] Charge charge_of(std::span<const double> xp);

/// Whether the particle set has a net charge.
[[nodiscard]] bool net_charge(std::span<const double> xp);

/// The green particle: the bunch centroid on whose path the Green's table is built (7
/// coordinates and a region pair, as a particle's).
struct GreenParticle {
  std::array<double, beamline::NXP> x;
  std::array<int, beamline::NIP> ip;
};

/// The green particle whose path a table evaluation (types 4, 5) of the set (xp, ip) at ct builds;
/// none when it builds none: without net charge, or when it takes the table kept from the last
/// evaluation at this ct, whose path was built then.
[[nodiscard]] std::optional<GreenParticle> green_path_source(std::span<const double> xp,
                                                             std::span<const int> ip, double ct);

/// The Green's-table branch of force3 (types 4 and 5), on every process, after the common
/// set-up (settings, points, their polygon, the sums cleared): adds the sources' contributions at
/// this process's own points into FMESH and enters the table's collective operations in the same
/// order on every process. Without net charge the table and its polygon are skipped and the sums
/// stay zero (the green sub-bunch is the charge-weighted centroid, which charges that cancel do
/// not have); charges that cancel are named in the log. 0, or 1 when the table is refused.
[[nodiscard]] int force3_table(int type, std::span<const double> xp, std::span<const int> ip,
                               double ct, Charge charge);

}  // namespace qv::forces
