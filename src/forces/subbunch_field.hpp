#pragma once
// The one way the 3-D force methods reach the retarded field of a sub-bunch: the field
// library's settings, the path of a source, and the field at an observer, either in the
// laboratory (pthtr1 -> field -> pthtr2) or in the source's own frame (field alone), and what
// the Green's table reads of the path: an observer's place in the source frame and the path's
// change points.
//
// The calls go through a table of function pointers that defaults to the field library. Tests
// put a synthetic field of their own there (a boosted Coulomb field, a uniform field) to check
// the methods' bookkeeping (frames, charges, observer split, mesh interpolation) against closed
// forms without the cost and the approximations of the retarded integration.
#include <array>
#include <span>

#include "fieldlib/fieldlib.hpp"

namespace qv::forces {

/// Force per unit charge of a unit source along x and y and c*Bz, in SI units [V/m].
using FieldXYB = std::array<double, 3>;

struct SubBunchField {
  /// Builds the path of the source particle x (its 7 coordinates) with region pair ip through
  /// the nfb field boundaries at the bunch time ct [m]; the observer calls below refer to it.
  void (*source)(const double* x, const int* ip, int nfb, double ct);
  /// The field at the lab observer (x, y) in the mid-plane, moving along the heading phi [rad]
  /// with Lorentz factor gamma at the time ct [m]: force along lab x and y, and c*Bz.
  FieldXYB (*lab)(double x, double y, double phi, double gamma, double ct);
  /// The field at the observer at time t [s] and position pos [m] of the source frame, moving
  /// with Lorentz factor gamma along the unit direction dir: force along and across the source's
  /// heading, and c*Bz.
  FieldXYB (*frame)(double t, const fieldlib::Vec3& pos, double gamma, const fieldlib::Vec3& dir);
  /// The lab observer (x, y) in the mid-plane, heading phi [rad], at the time ct [m], in the
  /// frame of the current source: its position [m], unit direction and time t [s].
  void (*locate)(double x, double y, double phi, double ct, fieldlib::Vec3& pos,
                 fieldlib::Vec3& dir, double& t);
  /// The change points of the current source's path in time order and their count.
  void (*changes)(std::span<fieldlib::chgpnt> out, int& count);
};
/// The calls in use; use_field_library() puts the library's back.
extern SubBunchField subbunch_field;
void use_field_library();

/// Hands every setting of a force evaluation to the field library, in the library's order:
/// unit charge, truncation, accuracy, symmetry and image settings from `forces`, the shape and
/// the current sub-bunch sizes; beta_ref (of particle 1) turns the length into a time.
void give_field_settings(double beta_ref);

/// The work split of the parallel methods: item k (counted from 1) belongs to the process whose
/// id is (k mod ncpu) + 1.
[[nodiscard]] inline bool own_item(int k, int id, int ncpu) { return k % ncpu + 1 == id; }

/// Speed of light [m/s].
inline constexpr double c_light = 299792458.0;

}  // namespace qv::forces
