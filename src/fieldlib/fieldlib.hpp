#pragma once
// The retarded field library of a sub-bunch on its path: what the force code calls.
//
// A source sub-bunch (a truncated Gaussian in time, of the transverse shape the settings give)
// moves on the path of its particle: a planar C1 chain of straight pieces and circular arcs
// through the particle's crossings of every field boundary and its present state. The path is
// held in the source's own frame at the present time: origin at the particle, x along its
// heading, arc length s measured from the particle (negative in the past). The force code, for
// every source, hands over all of its settings (finit), builds the path (setpth), then for every
// observer brackets one field evaluation with the two frame transforms:
//   pthtr1(lab observer) -> field(source frame) -> pthtr2(back to the lab).
// Every process keeps its own settings, path and caches; nothing here talks to other processes.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qv::fieldlib {

using Vec3 = std::array<double, 3>;

inline constexpr int MAXPTH = 1001;  ///< points of a source path (boundaries + the present point)
inline constexpr int MAXCHG = MAXPTH + 1;  ///< change points of a path (a lead point + one each)

/// One point of the source path at arc length s, in the source frame.
struct pthpnt {
  double t;      ///< time of passage relative to the source's present time [s]
  double gamma;  ///< Lorentz factor of the source
  Vec3 r;        ///< position [m] (z is 0)
  Vec3 e;        ///< unit tangent (z is 0)
  Vec3 k;        ///< derivative of the unit tangent with respect to s [1/m] (z is 0)
};

/// One change point of a path: from here to the next change point the path has one curvature;
/// before the first and after the last change point it is straight.
struct chgpnt {
  double ct;          ///< c*t relative to the source's present c*t [m]
  double x;           ///< position in the source frame [m]
  double y;           ///< position in the source frame [m]
  double curv;        ///< curvature from this point on [1/m]
  bool left = false;  ///< the arc from this point on turns anticlockwise (not in the dump)
};

/// Words of a field result, SI units, in the source frame.
inline constexpr std::size_t NFLDV = 14;
inline constexpr std::size_t fw_force = 0;  ///< 3 words: E + v x B on the observer [V/m]
inline constexpr std::size_t fw_cb = 3;     ///< 3 words: c*B [V/m]
inline constexpr std::size_t fw_phi = 6;    ///< scalar potential [V]
inline constexpr std::size_t fw_a = 7;      ///< 3 words: vector potential [V s/m]
inline constexpr std::size_t fw_dphi = 10;  ///< d(phi)/dt [V/s]
inline constexpr std::size_t fw_da = 11;    ///< 3 words: dA/dt [V/m]
using fldvec = std::array<double, NFLDV>;

/// Applies one setting of the library, or with "check" ends the run when a required setting is
/// missing or out of range. Names are case-sensitive; an unknown name ends the run. Logical
/// settings are true when the value rounds to 1.
void finit(std::string_view name, double value);

/// Builds the path of the source particle x (its 7 coordinates of the particle store; x, y, p and
/// phi are read; the vertical motion is dropped) with region pair ip, through its crossings of
/// the nfb field boundaries, at the bunch time ct [m]; then sets "Slow", "Shigh", "sstpma" and
/// "Rintma" from it.
void setpth(const double* x, const int* ip, int nfb, double ct);

/// Why the path of a source particle cannot be built: its momentum is not positive and finite,
/// or its crossings of the field boundaries cannot all be found in order, ahead of it or behind it.
enum class PathFault { none, momentum, misses_ahead, misses_behind };

/// Whether setpth can build the path of the source particle x with region pair ip at the bunch
/// time ct: the same planar copy and the same crossing walk, without ending the run. The current
/// path stays as it is.
[[nodiscard]] PathFault path_fault(const double* x, const int* ip, double ct);

/// The path point at arc length s [m]; straight extensions before the first and after the last
/// point. level is an accuracy level callers pass; the evaluation does not use it.
void path(double s, int level, pthpnt& p);

/// An observer at lab position (x, y, z) with heading phi and vertical angle theta at the time
/// ct [m], in the source frame: its position [m], unit direction and time t [s] relative to the
/// source's present time.
void pthtr1(double x, double y, double z, double phi, double theta, double ct, Vec3& pos, Vec3& dir,
            double& t);
/// Turns the horizontal force words (the first two) of a field from the source frame to the lab;
/// the other words stay in the source frame.
void pthtr2(fldvec& w);

/// The path as change points in time order (room for MAXCHG); count is the number of them that
/// count (a final straight run's start may be written after them without being counted).
void pthchg(std::span<chgpnt> out, int& count);

/// The field at an observer at time t [s] and position pos [m] of the source frame, moving with
/// Lorentz factor gamma along the unit direction dir, of the source sub-bunch on the current path.
void field(double t, const Vec3& pos, double gamma, const Vec3& dir, fldvec& out);
/// Makes the next field call search for its nearest path point from the middle of the search
/// range instead of from the last call's point. A caller whose calls come in an order that
/// depends on the number of processes gets the same field, to the last bit, in every order.
void forget_search_start();

/// Profile queries: "sigmas" c*sigmat [m], "sigmat" [s], "t_length" xnsigt*sigmat [s],
/// "s_length" c*xnsigt*sigmat [m]; any other query ends the run.
void fbinfo(std::string_view query, double& value);

/// Version line k of the field library (blank when k is not a line) and the number of its lines.
void verfld(std::string& line, int k, int& count);

}  // namespace qv::fieldlib
