#pragma once
// Field-boundary placement: the "position" sub-block and the geometry that appends a boundary.
//
// A boundary is placed after the previous one, along a straight section or along a circular arc
// of the radius handed over for the section that ends at it. Its line is x.n = rho (Hesse normal
// form, n the unit normal, pointing forward along the beamline).
#include <string>

#include "beamline/lattice.hpp"
#include "run/parser.hpp"

namespace qv::beamline {

/// The placement values of one position sub-block; an absent value holds run::rundef.
struct PositionValues {
  double rho = run::rundef;        ///< distance of the boundary line from the origin [m]
  double psi = run::rundef;        ///< angle of the line's normal, anticlockwise from +x [rad]
  double delta_s = run::rundef;    ///< path length from the previous boundary [m]
  double delta_psi = run::rundef;  ///< angle of the normal against the orbit direction [rad]
};

/// Outcome of a placement.
enum class Placement {
  placed,
  first_boundary,  ///< the first boundary has neither rho nor delta_s
  no_length,       ///< a later boundary has neither rho nor delta_s
  no_crossing,     ///< the line runs parallel to the orbit, or the record is not finite
  arc,             ///< an arc without delta_s (rho and psi not both given)
  relative_arc,    ///< an arc with a negative delta_s
  absolute_arc,    ///< the arc never meets the line x.n = rho
  too_far,         ///< the boundary lies beyond max_extent, or its path length does
};

/// The record of a boundary placed after the record `prev` (nullptr for the first boundary) with
/// radius r for the section that ends at it. `fb` is written only when the result is `placed`.
[[nodiscard]] Placement place(const fbrow* prev, double r, const PositionValues& v, fbrow& fb);

/// Reads one position sub-block (the word "position" has been read). The duty flag keeps the
/// caller's preset unless duty is given. 0, or the keyword engine's or the failed read's status.
[[nodiscard]] int lyposi(PositionValues& v, std::string& marker, bool& duty);
/// Appends boundary NFB + 1 with radius r: 0, or 1 after its line for a failed check.
[[nodiscard]] int positi(double r, const PositionValues& v, const std::string& marker, bool duty);

}  // namespace qv::beamline
