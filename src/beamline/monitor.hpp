#pragma once
// The "monitor" layer and the monitor file formats fmt0 .. fmt3.
//
// A snapshot file is a header line (none for fmt0; ct and six zeros for fmt1/fmt2; ct, gamma0,
// five zeros, the sub-bunch sizes or zeros and two flags for fmt3) followed by one row per
// particle. Reals are written as " " + E22.14, flags as " " + I1. Momenta are in eV/c and forces
// in eV/m. fmt1 and fmt2 files read back with the particles layer give the same particle set.
#include <array>
#include <string>

namespace qv::beamline {

/// eV/c per m_e c (the inverse is EVC_TO_MEC).
inline constexpr double MEC_TO_EVC = 510973.7048278002;

/// A point of the horizontal plane seen from the design orbit.
struct OrbitPosition {
  double s;   ///< arc length of the nearest orbit point [m]
  double h;   ///< offset to the left of the orbit [m]
  double cx;  ///< orbit direction there, x component
  double cy;  ///< orbit direction there, y component
};
/// The orbit coordinates of the point (x, y) whose region (the next boundary ahead, 1-based) is
/// given: from the nearest boundaries behind and ahead of it, along the straight or circular
/// section between them, or the straight continuation before the first and behind the last
/// boundary. Regions outside 1..NFB are clamped; without boundaries the x axis is the orbit.
[[nodiscard]] OrbitPosition orbit_position(double x, double y, int region);

/// Reads one "monitor" block (the layer word has been read) and writes the snapshot at once.
/// 0 on success; 1 or the file operation's status after "error in monitor".
[[nodiscard]] int lymoni();
/// Writes a snapshot of the present particle set to the file `name` in format `format` (0..3).
/// 0 on success; 1 for an empty set or a format outside 0..3; else the file operation's status,
/// after "error in execution of monitor". The file is closed on every path.
[[nodiscard]] int monito(const std::string& name, int format);
/// Writes the rows of particles first .. last (1-based, inclusive) in format `format` to the
/// open unit; with `with_ct` each row begins with CTPTCL. 0, or a failed write's status after
/// "error in execution of monitor".
[[nodiscard]] int monit2(int unit, int first, int last, int format, bool with_ct);

}  // namespace qv::beamline
