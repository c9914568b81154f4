#pragma once
// Particle sets for the force tests, written straight into the particle store: frames in the
// lab, one particle at a time, and small deterministic random numbers.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "beamline/particles.hpp"

namespace qv::test {

/// A frame in the lab: origin and heading; (u, v) along and across (to the left).
struct Frame {
  double x0, y0, phi;
  [[nodiscard]] std::array<double, 2> lab(double u, double v) const {
    const double c = std::cos(phi), s = std::sin(phi);
    return {x0 + u * c - v * s, y0 + u * s + v * c};
  }
  /// The offset of (u, v) from the origin, in the lab.
  [[nodiscard]] std::array<double, 2> offset(double u, double v) const {
    const double c = std::cos(phi), s = std::sin(phi);
    return {u * c - v * s, u * s + v * c};
  }
};

/// Particle i (0-based) of the store: position, heading, momentum, charge (it gives charge when
/// q is not 0) and whether it receives force.
inline void put(int i, double x, double y, double phi, double p, double q, bool receives) {
  const auto k = static_cast<std::size_t>(i);
  beamline::prtcls.XP[k] = {x, y, 0.0, p, phi, 0.0, q};
  beamline::prtcls.LFORCE[k] = receives;
  beamline::prtcls.LCHARGE[k] = q != 0.0;
}

/// Small deterministic random numbers.
struct Lcg {
  std::uint64_t state = 12345;
  double uniform() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  double normal() {
    const double r = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    return r * std::cos(2.0 * std::numbers::pi * uniform());
  }
};

}  // namespace qv::test
