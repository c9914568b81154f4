#pragma once
// Particle integration through the magnet fields (ct is the independent variable, in metres) and
// the boundary-crossing history of one particle.
//
// Coordinates are laid out as XP of the particle store (NXP reals per particle, columns ix_*),
// region pairs as IP (NIP integers per particle, column ip_region = the next boundary ahead,
// 1-based: 1 before the first boundary, NFB+1 behind the last). Force sets hold 3 reals per
// particle: along the heading, horizontally across it, vertical; in m_e c per metre of ct.
#include <array>
#include <cstddef>
#include <span>

namespace qv::beamline {

/// Slots of the pass-through array that a region step hands to the derivative routines.
inline constexpr std::size_t narr = 17;
inline constexpr std::size_t arr_cta = 0;     ///< ct at which force set A applies [m]
inline constexpr std::size_t arr_ctb = 1;     ///< ct at which force set B applies [m]
inline constexpr std::size_t arr_fa = 2;      ///< force set A of the particle, 3 slots
inline constexpr std::size_t arr_fb = 5;      ///< force set B of the particle, 3 slots
inline constexpr std::size_t arr_h = 8;       ///< P0 / bending radius in a dipole [1/m], else 0
inline constexpr std::size_t arr_rho = 9;     ///< the particle's own bending radius [m], dipoles
inline constexpr std::size_t arr_order = 10;  ///< multipole order n, as a real (1: no multipole)
inline constexpr std::size_t arr_x0 = 11;     ///< multipole axis point, x [m]
inline constexpr std::size_t arr_y0 = 12;     ///< multipole axis point, y [m]
inline constexpr std::size_t arr_z0 = 13;     ///< multipole axis height [m]
inline constexpr std::size_t arr_k = 14;      ///< multipole strength times P0
inline constexpr std::size_t arr_alpha = 15;  ///< multipole rotation about its axis [rad]
inline constexpr std::size_t arr_ax = 16;     ///< heading of the multipole axis [rad]
using TrackArr = std::array<double, narr>;

/// Equations of motion in the laboratory frame: derivatives dy/d(ct) of the state
/// y = (x, y, z, p, phi, theta) under the region field and the force described by arr.
void ctrder(double ct, const double* y, double* dydx, const TrackArr& arr);
/// The same in a dipole, for the state (u, v, z, p, phi, theta): u, v are the deviations from
/// the particle's own circle of radius arr[arr_rho], along and to the left of the heading.
void ct2der(double ct, const double* y, double* dydx, const TrackArr& arr);

/// Advances particles 1..n from ct0 to ct1 (nothing when ct1 <= ct0), region by region, with a
/// force varying linearly in ct between set fa (at cta) and set fb (at ctb) when lusef, and the
/// thin maps of crossed boundaries. A particle whose coordinates become non-finite, or whose
/// region step is refused, ends the run with a line naming it.
void trck3d(int n, std::span<double> xp, std::span<int> ip, double ct0, double ct1, double cta,
            double ctb, std::span<const double> fa, std::span<const double> fb, bool lusef);
/// The same for particles that start as xin, iin and are tracked in xp, ip (which then need
/// not hold them beforehand; the two sets do not overlap unless they are the same).
void trck3d(int n, std::span<const double> xin, std::span<const int> iin, std::span<double> xp,
            std::span<int> ip, double ct0, double ct1, double cta, double ctb,
            std::span<const double> fa, std::span<const double> fb, bool lusef);

/// How a region step ended: at the target or a crossing; refused because the step end (an
/// estimated crossing) lies too far ahead to integrate to; or refused because the boundary
/// ahead is not met at all and the target lies too far ahead.
enum class RegionStep { reached, too_long, unreachable };

/// One region step of one particle (x: its NXP coordinates) towards the target ct, forward or
/// backward, ending at the target or at the next boundary crossing. On return ct is the time
/// reached and lcross says whether a boundary was crossed (region then moved by +-1); on entry
/// lcross says whether the previous call crossed one (it triggers a dipole's entry kick). A
/// crossing of a forward step never lies before its start, nor of a backward step after it.
/// A refused step leaves the particle and ct as they were.
RegionStep cstrck(double* x, int& region, bool& lcross, double& ct, double target, double cta,
                  double ctb, const double* fa, const double* fb, bool lusef);

/// Whether boundary k (1-based) is a thin linear map; if so its 4x4 matrix m (column by column)
/// and vec = the boundary's point and orbit direction (x, y, tx, ty).
[[nodiscard]] bool latget(int k, std::array<double, 16>& m, std::array<double, 4>& vec);

/// The ct at which a copy of particle i (1-based) of the set, tracked without collective force
/// from the bunch time ct, crosses boundary k. found is false (ctcross untouched) when the
/// particle's next boundary is already beyond k, or when it never reaches it. A crossing too
/// far ahead to integrate to ends the run with a line.
void titofb(std::span<const double> xp, std::span<const int> ip, double ct, int i, int k,
            double& ctcross, bool& found);

/// Without a field and a force the path to the next boundary is a straight line, which the
/// region step's estimate of the crossing follows: the crossing titofb finds for the same
/// particle, time and boundary lies within arrival_margin of the estimate (the steps' rounding
/// stays orders of magnitude below it). True with that estimate when particle i (1-based) is in
/// the field-free region just before boundary k, heading towards the line's far side at more
/// than a grazing angle, not far from it; titofb then finds the crossing and ends no run and
/// writes no line. Otherwise false: only titofb knows.
[[nodiscard]] bool arrival_estimate(std::span<const double> xp, std::span<const int> ip,
                                    double ct, int i, int k, double& estimate);
/// How far titofb's crossing may lie from arrival_estimate's [m of ct].
inline constexpr double arrival_margin = 1e-6;

/// How the crossing walk of a particle ended: every boundary crossed in order, or a region step
/// that missed its boundary (not reached, reached only too far away to integrate to, or crossed
/// before the crossing found last) ahead of the particle or behind it.
enum class History { found, misses_ahead, misses_behind };

/// The history points of fbpts, with how the walk ended instead of ending the run: the same
/// walk and the same points. After a miss the points are partly written and hold no radii.
[[nodiscard]] History crossing_history(const double* x, int region, double ct,
                                       std::span<double> hist);

/// History points of one particle (x: its NXP coordinates, region: its next boundary ahead) at
/// every boundary 1..NFB, before and after the present bunch time ct: 7 reals per boundary
/// (x, y, z, own bending radius of the region ending there, phi, theta, ct). A boundary the
/// particle does not cross, or crosses only too far away to integrate to, ends the run.
void fbpts(const double* x, int region, double ct, std::span<double> hist);

}  // namespace qv::beamline
