#pragma once
// The projected one-dimensional force: the bunch projected onto the design orbit's tangent at the
// reference particle, smoothed into a line current, convolved with the CSR wake of a Gaussian
// line bunch, and interpolated back to the particles.
#include <span>

namespace qv::forces {

/// Longitudinal force on every particle of the set (xp: 7 reals, ip: 2 integers per particle, in
/// the particle store's layout) into fi (3 per particle; the transverse components are 0). The
/// sub-bunch length is the current one of the force settings. 0 on success.
[[nodiscard]] int force1(std::span<const double> xp, std::span<const int> ip,
                         std::span<double> fi);

}  // namespace qv::forces
