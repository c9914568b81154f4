#pragma once
// Synthetic fields for the 3-D force methods, put in place of the field library's calls: the
// boosted Coulomb field of a point charge in uniform motion along its heading (optionally
// softened to a smooth field), and a uniform field. With them the methods' bookkeeping (frames,
// charges, observer split, mesh interpolation) is checked against closed forms.
#include <array>
#include <cmath>
#include <span>

#include "beamline/particles.hpp"
#include "forces/subbunch_field.hpp"

namespace qv::test {

/// 1/(4 pi eps0) [V m/C].
constexpr double coulomb_k = 8987551787.366543;

/// The source the synthetic fields refer to, and their parameters.
struct SyntheticState {
  double x = 0.0, y = 0.0;          ///< source position [m]
  double phi = 0.0;                 ///< source heading [rad]
  double p = 1.0;                   ///< source momentum [m_e c]
  double soften = 0.0;              ///< softening length of the rest-frame Coulomb law [m]
  std::array<double, 2> uniform{};  ///< the uniform field (x, y) [V/m]
  int sources = 0;                  ///< paths built so far
};
inline SyntheticState synthetic;

inline void synthetic_source(const double* x, const int*, int, double) {
  synthetic.x = x[beamline::ix_x];
  synthetic.y = x[beamline::ix_y];
  synthetic.phi = x[beamline::ix_phi];
  synthetic.p = x[beamline::ix_p];
  ++synthetic.sources;
}

/// The force on an observer moving along phi with Lorentz factor gamma from the lab fields E and
/// c*Bz of a planar field: E + beta x cB.
inline forces::FieldXYB force_on(double ex, double ey, double cbz, double phi, double gamma) {
  const double b = std::sqrt(1.0 - 1.0 / (gamma * gamma));
  return {ex + b * std::sin(phi) * cbz, ey - b * std::cos(phi) * cbz, cbz};
}

/// The field of a unit point charge at (x0, y0) moving uniformly along phi with momentum p
/// [m_e c], at the point (x, y) in the mid-plane: the rest-frame Coulomb law k r'/(r'^2 + a^2)^1.5
/// boosted into the lab, r' = (gamma u, v) with u along the heading; E_x, E_y and c*Bz.
inline std::array<double, 3> boosted_coulomb_of(double x0, double y0, double phi, double p,
                                                double a, double x, double y) {
  const double c = std::cos(phi);
  const double sn = std::sin(phi);
  const double dx = x - x0;
  const double dy = y - y0;
  const double g = std::sqrt(p * p + 1.0);
  const double b = p / g;
  const double u = g * (c * dx + sn * dy);
  const double v = -sn * dx + c * dy;
  const double r2 = u * u + v * v + a * a;
  const double e0 = coulomb_k / (r2 * std::sqrt(r2));
  const double epar = e0 * u;
  const double eperp = g * e0 * v;
  return {c * epar - sn * eperp, sn * epar + c * eperp, b * eperp};
}

/// The boosted Coulomb field of the current source (its position and velocity now).
inline std::array<double, 3> boosted_coulomb(double x, double y) {
  const auto& s = synthetic;
  return boosted_coulomb_of(s.x, s.y, s.phi, s.p, s.soften, x, y);
}

inline forces::FieldXYB synthetic_coulomb_lab(double x, double y, double phi, double gamma,
                                              double) {
  const auto e = boosted_coulomb(x, y);
  return force_on(e[0], e[1], e[2], phi, gamma);
}

inline forces::FieldXYB synthetic_uniform_lab(double, double, double, double, double) {
  return {synthetic.uniform[0], synthetic.uniform[1], 0.0};
}

/// The boosted Coulomb field in the current source's frame (the source at the origin heading
/// along +x), on an observer moving along dir with Lorentz factor gamma.
inline forces::FieldXYB synthetic_frame(double, const fieldlib::Vec3& pos, double gamma,
                                        const fieldlib::Vec3& dir) {
  const auto e = boosted_coulomb_of(0.0, 0.0, 0.0, synthetic.p, synthetic.soften, pos[0], pos[1]);
  return force_on(e[0], e[1], e[2], std::atan2(dir[1], dir[0]), gamma);
}

/// The lab observer in the frame of the current source: the source at the origin heading along
/// +x, at the same time (the synthetic source moves uniformly, so its frame is a rotation).
inline void synthetic_locate(double x, double y, double phi, double, fieldlib::Vec3& pos,
                             fieldlib::Vec3& dir, double& t) {
  const auto& s = synthetic;
  const double c = std::cos(s.phi), sn = std::sin(s.phi);
  pos = {c * (x - s.x) + sn * (y - s.y), -sn * (x - s.x) + c * (y - s.y), 0.0};
  dir = {std::cos(phi - s.phi), std::sin(phi - s.phi), 0.0};
  t = 0.0;
}

/// A straight path: no change point.
inline void synthetic_changes(std::span<fieldlib::chgpnt>, int& count) { count = 0; }

/// Puts the boosted Coulomb field (softening a) in place of the library.
inline void use_synthetic_coulomb(double a) {
  synthetic = {};
  synthetic.soften = a;
  forces::subbunch_field = {synthetic_source, synthetic_coulomb_lab, synthetic_frame,
                             synthetic_locate, synthetic_changes};
}

/// Puts the uniform field (ex, ey) in place of the library.
inline void use_synthetic_uniform(double ex, double ey) {
  synthetic = {};
  synthetic.uniform = {ex, ey};
  forces::subbunch_field = {synthetic_source, synthetic_uniform_lab, synthetic_frame,
                             synthetic_locate, synthetic_changes};
}

}  // namespace qv::test
