#pragma once
// The Green's table of the csr_g_to_p and csr_g_to_m force types: the field of one unit
// sub-bunch (the green sub-bunch, on the path of the bunch centroid) at relative positions
// (s, x) in the source's frame, s along the source's heading and x across it.
//
// The points lie on rows of constant s, fine near s = 0 and over the s-ranges from which an
// observer sees radiation emitted at a past change of the path's curvature (the circles of radius
// |ct| around the change points), coarse elsewhere. Each row spans the polygon of relative
// positions over its neighbourhood with evenly spaced points; the rows near s = 0 (the core) carry
// a finer band near x = 0. A table of more points than a chunk holds is processed chunk by chunk
// (consecutive rows, a chunk starting with the last row of the previous one), each chunk computed
// and evaluated before the next.
//
// Numbering. Rows run 1..NSROW and are stored at k - 1. Points are numbered globally 1..NGTOTAL
// row by row (row k holds IGOFF(k) + 1 .. IGOFF(k + 1)); within the current chunk a point's local
// number is its global number minus IGBASE, and local point l is stored at l - 1. Every process
// builds the same rows, points and chunks from the same polygon and path.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fieldlib/fieldlib.hpp"

namespace qv::forces {

inline constexpr std::int64_t MAXGRE = 5'000'000;  ///< table points held at once
inline constexpr int MAXROW = 1'666'666;           ///< rows of one table
inline constexpr int NBUCKET = 1000;               ///< buckets of the row index
inline constexpr int MAXHLP = 100;                 ///< core rows
/// Refinement intervals: one around s = 0 and one per change point of a path.
inline constexpr int MAXSRI = fieldlib::MAXCHG + 1;
/// Points of one table, ten chunks: far above the tables of a bunch (some 1e4 points for 60 to
/// 300 particles over a bend), well below the billions that a particle leaving the bunch asks
/// for; a table of this size costs at most a second per evaluation.
inline constexpr std::int64_t MAXGTOT = 10 * MAXGRE;

/// The table: its rows and point layout, and the values of the current chunk.
struct greenm_t {
  /// Per local point of the chunk whose flag is set: its value, force per unit charge along and
  /// across, c*Bz [V/m].
  std::vector<std::array<double, 3>> GTAB;
  std::vector<double> S;     ///< the rows' s, increasing [m]
  std::vector<double> XMIN;  ///< per row: the smallest x of its points [m]
  std::vector<double> XMAX;  ///< per row: the largest x [m]
  /// Per core row c (at c - 1): the x bounds of its three segments [m].
  std::array<std::array<double, 4>, MAXHLP> CORESEG{};
  int IGFIRST = 1;           ///< first local point of the chunk to compute
  std::int64_t NGCHUNK = 0;  ///< points of the current chunk
  /// Per row k (at k - 1): the points of rows 1..k-1; NSROW + 1 entries.
  std::vector<std::int64_t> IGOFF;
  std::int64_t NGTOTAL = 0;  ///< points of the table
  int ISCORE1 = 0;           ///< first core row
  int ISCORE2 = 0;           ///< last core row
  /// Per core row c (at c - 1): global point numbers at the bounds of its segments.
  std::array<std::array<std::int64_t, 4>, MAXHLP> ICORE{};
  /// Per local point: required (before the chunk is computed), value present (after it).
  std::unique_ptr<bool[]> LREQ;
  std::size_t lreq_size = 0;  ///< flags allocated
};
extern greenm_t greenm;

/// Row and chunk bookkeeping.
struct greens_t {
  int NSROW = 0;                          ///< rows
  int IROW1 = 0;                          ///< first row of the current chunk
  int IROW2 = 0;                          ///< last row of the current chunk
  std::int64_t IGBASE = 0;                ///< global number of the point before the chunk's first
  std::array<int, NBUCKET> IBUCKET{};     ///< index over the rows (fmesh1)
  std::int64_t MAXCHUNK = MAXGRE;         ///< a chunk holds fewer points than this
};
extern greens_t greens;

/// The refinement intervals of a table: start, end and largest transverse step [m], sorted by
/// their starts; count of them.
struct Intervals {
  std::array<double, MAXSRI> SRA{};
  std::array<double, MAXSRI> SRB{};
  std::array<double, MAXSRI> RMAX{};
  int count = 0;
};

// Rows along s.

/// Builds the rows of a new table for the polygon GPOLY of `greenc` and the change points of the
/// current path (the green sub-bunch's), rms length sigma, plate spacing shield; writes the dump
/// of the green monitors; hands the sorted (not joined) refinement intervals to out. 0, or 1 when
/// the rows do not fit.
[[nodiscard]] int gmeshs(double sigma, Intervals& out, double shield);

/// Appends rows after the last of `rows` up to and including the end value e: uniformly with
/// steps at most hmax when neither end grows, otherwise with steps growing by the ratio q from
/// the first step h0 (scaled down to fit) up to hmax, away from the lower end, the upper end or
/// both. 0, or 1 (nothing added) when more than `limit` rows would result.
[[nodiscard]] int gmeshf(std::vector<double>& rows, int limit, double e, double h0, double hmax,
                         double q, bool lower, bool upper);

/// The transverse extent of GPOLY over the strip s1 <= s <= s2 (clamped to the polygon).
void gmmima(double s1, double s2, double& xmin, double& xmax);

/// The fatal stop of the table construction.
[[noreturn]] void gmeshe();

// Points, chunks and the green monitor dump.

/// First pass (first set): the rows and the point layout of a new table; every pass: the next
/// chunk, its points holding their positions and no flag. more: a further chunk follows. 0, or
/// 1 on the first pass when the table would have more than MAXGTOT points or rows that no chunk
/// holds (two neighbouring rows of MAXCHUNK points or more, or a single row): the size and the
/// extent of the relative positions are logged, no chunk is set up and more is false.
[[nodiscard]] int gmesh0(bool first, bool& more);

/// The transverse position of the global point p of row k [m]; the one formula for the layout
/// and for points computed on demand.
[[nodiscard]] double point_x(int k, std::int64_t p);

/// Writes the polygon and the change points to every green monitor of format fmt1 with an open
/// file (rewound first). The status of the last rewind (0 when none).
[[nodiscard]] int gmshd1(std::span<const std::array<double, 2>> poly,
                         std::span<const fieldlib::chgpnt> chg, int nchg);

/// Whether the table was processed in one chunk (a valid one may then be reused).
[[nodiscard]] bool single_chunk();

/// The required flags of the current chunk's points.
[[nodiscard]] std::span<bool> chunk_flags();
/// The position (s, x) of the global point p of the current chunk [m].
[[nodiscard]] std::array<double, 2> point_position(std::int64_t p);

// Bucket index, required points and interpolation.

/// The bucket (1..nb) of x over the increasing values a (1 when they span nothing).
[[nodiscard]] int bucket_of(double x, double a1, double an, int nb);
/// The bucket index ib of the increasing values a (nb buckets).
void fmesh1(std::span<const double> a, std::span<int> ib);
/// Interval search: inside when a(1) <= x <= a(n); then j (1-based) with a(j) <= x < a(j + 1),
/// or j = n when x = a(n).
void fmesh2(std::span<const double> a, std::span<const int> ib, double x, int& j, bool& inside);

/// Marks the four table points around z as required (when z's cell belongs to the chunk) and
/// appends the local numbers (from 0) of those not marked before to marked.
void gmesh1(const std::array<double, 2>& z, std::vector<int>& marked);
/// The interpolated table values at z (in-cell set), computing missing corners on demand.
/// outside: z lies outside the rows, or in a cell of the chunk but outside its transverse range.
void gmesh2(const std::array<double, 2>& z, bool& incell, bool& outside, std::array<double, 2>& w,
            double& cbz);

}  // namespace qv::forces
