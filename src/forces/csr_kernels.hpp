#pragma once
// Segment kernels of the projected CSR wake: the contribution of one segment of the past design
// orbit (the observer's own arc, an earlier arc, a straight, the semi-infinite entry straight) to
// the longitudinal wake of a Gaussian line bunch seen by an observer on the orbit.
//
// Frame: the observer sits at the origin and moves along (1, 0); a source point of the past orbit
// has the path coordinate zeta (arc length, negative behind the observer), the position P and the
// unit direction T. An optional vertical offset hv lifts the observer above the bunch plane (the
// image bunches of shielding plates). The field emitted at zeta reaches the observer now from the
// part of the bunch that stands at the lag x(zeta) = zeta + beta*D ahead of the observer, D the
// distance from P to the observer; x grows with zeta at the rate k3 = 1 - beta*n.T.
//
// Each segment is integrated with Simpson's rule over nodes that advance the lag by about
// ds = 0.2 sigma, and every node's weight is spread onto the sample grid as the derivative of the
// Gaussian line density (esum); the walk of csr_wake.hpp normalises the sum.
#include <cstddef>
#include <span>

namespace qv::forces {

/// Entries of a wake array (0-based): nine settings, then the samples.
inline constexpr std::size_t we_sigma = 0;   ///< E1: rms length of the Gaussian bunch [m]
inline constexpr std::size_t we_gamma = 1;   ///< E2: Lorentz factor
inline constexpr std::size_t we_s = 2;       ///< E3: arc length of the observer [m]
inline constexpr std::size_t we_xfirst = 3;  ///< E4: offset of the first sample [m]
inline constexpr std::size_t we_xlast = 4;   ///< E5: offset of the last sample [m]
inline constexpr std::size_t we_grid = 5;    ///< E6: 1 = the samples hold the wake
inline constexpr std::size_t we_spline = 6;  ///< E7: 1 = the single-offset spline is prepared
inline constexpr std::size_t we_hv = 7;      ///< E8: image spacing; in the walk: offset hv [m]
inline constexpr std::size_t we_range = 8;   ///< E9: range of the image series [m]
inline constexpr std::size_t we_head = 9;    ///< index of the first sample (E10)

/// A point or direction in the horizontal plane.
struct Vec2 {
  double x;
  double y;
};

/// The past-orbit point reached by the walk, relative to the observer: its path coordinate
/// (negative behind the observer) [m], its position B [m] and its unit direction of motion A.
struct WalkState {
  double zeta;
  Vec2 B;
  Vec2 A;
};

/// Field kernel of one source point at path coordinate zeta, position p, distance d (with the
/// vertical offset), unit direction t: k1 the integrand over zeta, k2 = d*k1 the integrand over
/// ln(D + zeta - zeta*), k3 = dx/dzeta. The straight-motion field is already subtracted. For
/// d <= 1e-100 k1 = k2 = 0 and k3 is left as it was. g2 = 1/gamma^2; vertical: hv > 0.
void kernel(double zeta, Vec2 p, double d, Vec2 t, double beta, double g2, double& k1, double& k2,
            double& k3, bool vertical, double hv);

/// Adds one node's Gaussian-derivative profile to the n samples: at sample j (from 1) the value
/// -(weight*sigma) X exp(-X^2/2), X = (y1 + (j - 1)(yn - y1)/(n - 1) + x0)/sigma; only the
/// samples with |X| up to about 5 are touched.
void esum(double weight, double x0, double sigma, double y1, double yn, int n,
          std::span<double> samples);

/// The same profile as esum, the Gaussian along the samples by its ratio recurrence (four
/// exponentials instead of one per sample) on grids of at least 0.1 sigma per sample (finer
/// ones: esum); it differs from esum by the rounding of the recurrence, below 1e-13 of the
/// profile's peak.
void esum_chain(double weight, double x0, double sigma, double y1, double yn, int n,
                std::span<double> samples);

/// The arc the observer is on (free space), radius r, from the observer back over the length d.
/// Sets the state to the arc's start; cont: something earlier may still reach the window.
void thisac(WalkState& st, double d, double r, bool& cont, double beta, int n, double lo, double hi,
            double ds, std::span<double> wakarr);

/// An arc of radius r and length len behind the state (an earlier arc, or the observer's own arc
/// seen from a vertical offset); moves the state to its far end.
void arc(WalkState& st, double len, double r, bool& cont, double beta, int n, double lo, double hi,
         double ds, std::span<double> wakarr);

/// A straight of length len behind the state, or, with semi_infinite, the straight before the
/// lattice (the state then stays and cont is false).
void line(WalkState& st, double len, bool semi_infinite, bool& cont, double beta, int n, double lo,
          double hi, double ds, std::span<double> wakarr);

}  // namespace qv::forces
