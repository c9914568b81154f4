#pragma once
// The lattice store and the lattice summary. The "lattice" layer that fills it, with its magnet
// and thin element blocks, lies above it (lattice_layer.hpp, thin_element.hpp).
//
// The beamline lies in the horizontal plane (x, y; z vertical) as an ordered chain of straight
// field boundaries. The stretch between two consecutive boundaries is a section: a drift, a dipole
// arc or a multipole; a thin element acts at a single boundary. Headings are measured
// anticlockwise from +x; the first boundary lies on the x axis, the design orbit starts along +x,
// and a positive bending radius turns the orbit clockwise seen from above.
//
// Boundaries are counted k = 1 .. NFB as the deck and "latout.dat" count them and are stored at
// index k - 1 (boundary()). The end indices IFB(3, k) and IFB(4, k) are the counts of ILA and
// RLA entries up to and including boundary k, so a boundary's parameter block is the half-open
// 0-based range [end of boundary k - 1, end of boundary k) (ila_block(), rla_block()).
#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace qv::beamline {

inline constexpr int maxlat = 1000;   ///< field boundaries the store holds
inline constexpr int ilalen = 10000;  ///< integer element parameters the store holds
inline constexpr int rlalen = 10000;  ///< real element parameters the store holds

/// Columns of a boundary record (a row of FB or FBB).
inline constexpr std::size_t fb_x = 0;   ///< x of the design orbit's crossing point [m]
inline constexpr std::size_t fb_y = 1;   ///< y of the crossing point [m]
inline constexpr std::size_t fb_tx = 2;  ///< unit direction of the design orbit, x component
inline constexpr std::size_t fb_ty = 3;  ///< unit direction of the design orbit, y component
inline constexpr std::size_t fb_nx = 4;  ///< unit normal of the boundary line (forward), x
inline constexpr std::size_t fb_ny = 5;  ///< unit normal of the boundary line (forward), y
inline constexpr std::size_t fb_s = 6;   ///< path length of the design orbit [m]
inline constexpr std::size_t fb_r = 7;   ///< radius of the section ending here [m], 0 straight
inline constexpr std::size_t nfbcol = 8;

/// Columns of an element descriptor (a row of IFB).
inline constexpr std::size_t ifb_field = 0;  ///< 1 ends a section of a magnet block, 0 thin element
inline constexpr std::size_t ifb_kind = 1;   ///< kind (field flag 1) or thin element type (flag 0)
inline constexpr std::size_t ifb_ila = 2;    ///< end index of the boundary's ILA entries
inline constexpr std::size_t ifb_rla = 3;    ///< end index of the boundary's RLA entries
inline constexpr std::size_t nifbcol = 4;

/// Kinds of a boundary with field flag 1.
inline constexpr int kind_dipole = 0;     ///< drift or dipole: the field follows from the radius
inline constexpr int kind_multipole = 1;  ///< multipole: order in ILA, four reals in RLA
/// Thin element type of a linear 4x4 map (thin quadrupole, discrete element of type 1).
inline constexpr int thin_map = 1;

// Bounds on the values the lattice and particles layers accept. Each is far beyond any beamline
// this program is made for, and each keeps the tracking finite and its work bounded: a particle
// crossing a region is integrated in Runge-Kutta steps of 4 cm of path, 0.02 rad of arc or 0.02
// of |strength| x path in a multipole, and the crossing history of every source particle is
// tracked through every region at every force evaluation.

/// Largest |x|, |y| of a boundary, path length s of the design orbit, bending radius, magnet
/// offset and particle coordinate [m]: 100 km.
inline constexpr double max_extent = 1e5;
/// Smallest bending radius of a dipole [m]: 1 mm.
inline constexpr double min_radius = 1e-3;
/// Most poles of a multipole. The field of order n = poles/2 is built from (X + iZ)^(n-1)/(n-1)!
/// by one product per order; real multipoles stop near 20 poles, and with coordinates up to
/// max_extent the power stays below the overflow of a double.
inline constexpr int max_poles = 100;
/// Longest section of a quadrupole or multipole [m]: real ones are at most a few metres.
inline constexpr double max_multipole_length = 100.0;
/// Largest |strength| x section length of a quadrupole or multipole: 5e5 integration steps per
/// crossing (a strong quadrupole has |k L| of a few 1/m).
inline constexpr double max_multipole_kick = 1e4;
/// Largest |L k| of a thin quadrupole [1/m] (a focal length of 0.1 mm), and largest entry of a
/// discrete element's map.
inline constexpr double max_thin_strength = 1e4;

/// Columns of a GEOTAB row.
inline constexpr std::size_t geo_s = 0;  ///< s of the row's FBB record [m]
inline constexpr std::size_t geo_r = 1;  ///< radius from there to the next row [m]

using fbrow = std::array<double, nfbcol>;

/// The lattice store. Every array is contiguous and travels whole as one message to the slaves.
struct latcom_t {
  std::array<fbrow, maxlat> FB;     ///< boundary records (columns fb_*)
  std::array<fbrow, maxlat> FBB;    ///< the boundary records where the radius changes
  std::array<double, rlalen> RLA;   ///< real element parameters, in blocks per boundary
  std::array<double, maxlat> CTFB;  ///< ct at which the reference particle crosses [m]
  std::array<std::array<double, 2>, maxlat> GEOTAB;  ///< curvature table (columns geo_*)
  std::array<std::array<int, nifbcol>, maxlat> IFB;  ///< element descriptors (columns ifb_*)
  std::array<int, ilalen> ILA;     ///< integer element parameters, in blocks per boundary
  int NFB;                         ///< field boundaries in use
  int NFBB;                        ///< rows of FBB and GEOTAB in use
  int NILA;                        ///< entries of ILA in use
  int NRLA;                        ///< entries of RLA in use
  bool LREGL;                      ///< the particle regions are valid for this lattice
  std::array<bool, maxlat> LDUTY;  ///< duty boundary: steps are placed around its passage
};
extern latcom_t latcom;

// One message per array: the nested rows hold no padding.
static_assert(sizeof(latcom_t::FB) == sizeof(double) * nfbcol * maxlat);
static_assert(sizeof(latcom_t::FBB) == sizeof(double) * nfbcol * maxlat);
static_assert(sizeof(latcom_t::GEOTAB) == sizeof(double) * 2 * maxlat);
static_assert(sizeof(latcom_t::IFB) == sizeof(int) * nifbcol * maxlat);

/// Marker names of the boundaries, 80-character words ("undefined" when none was given);
/// compared whole.
struct latmks_t {
  std::array<std::string, maxlat> MARKER;
};
extern latmks_t latmks;

/// Index of boundary k (1-based, as counted in the deck and in "latout.dat").
[[nodiscard]] constexpr std::size_t boundary(int k) { return static_cast<std::size_t>(k - 1); }

/// The integer parameter block of boundary k (empty when it has none).
[[nodiscard]] std::span<int> ila_block(int k);
/// The real parameter block of boundary k (empty when it has none).
[[nodiscard]] std::span<double> rla_block(int k);

/// Empties the lattice: no boundaries, no parameters, particle regions invalid. Returns 0.
[[nodiscard]] int inilat();
/// Writes the lattice summary "latout.dat" under the output prefix; 0, or non-zero (after the line
/// "error in latout") when the file cannot be opened or written.
[[nodiscard]] int latout();

}  // namespace qv::beamline
