#pragma once
// The projected one-dimensional force: the bunch projected onto the design orbit's tangent at the
// reference particle, smoothed into a line current, convolved with the CSR wake of a Gaussian
// line bunch, and interpolated back to the particles.
//
// Lags are lengths of c*t behind the reference particle (negative ahead of it); the current lives
// on a uniform grid of step 0.2 sigma' in lag, sigma' = SIGLON/(sqrt(2) beta) being the rms of
// each particle's Gaussian, and the wake (of a Gaussian bunch of the same rms) on the grid of lag
// differences j = (observer sample) - (source sample), j > 0 meaning the source is ahead of the
// observer. Deposit and wake together smooth the bunch by SIGLON/beta.
#include <array>
#include <span>

namespace qv::forces {

/// Longitudinal force on every particle of the set (xp: 7 reals, ip: 2 integers per particle, in
/// the particle store's layout) into fi (3 per particle; the transverse components are 0). The
/// sub-bunch length is the current one of the force settings. 0 on success; 1 on a grid
/// overflow or the status of a failed test-file operation, after "error in force1", and then
/// the force set is zero.
[[nodiscard]] int force1(std::span<const double> xp, std::span<const int> ip, std::span<double> fi);

/// Arc length s [m] and unit tangent (tx, ty) of the design orbit at the point nearest to
/// (x, y), a particle whose next boundary ahead is region (1-based). Before the first boundary
/// and beyond the last the orbit is the straight extension of their tangents; with no boundary
/// s = 0 and the tangent is (1, 0).
void design_position(double x, double y, int region, double& s, double& tx, double& ty);

/// The noise filter: with par1 and par2 rounded non-zero and above 1, and all the charges of the
/// n slots of fi (second values; 0 = no charge) equal, the charged slots are sorted by position
/// (third values) into slots 1..m and each position is replaced by a tapered moving mean over
/// about par2 neighbours; slots m+1..n get charge 0.
void fc1flt(std::span<double> fi, int n, const std::array<double, 5>& par);

/// Tapered moving mean at sorted index k (1-based) of m sorted positions x (x[0] = X(1)) with
/// the cumulative sums s (s[k] = X(1) + ... + X(k), s[0] = 0), width w in positions.
void fc1fl2(std::span<const double> s, std::span<const double> x, int m, int k, double w,
            double& result);

/// Sorts keys[0..n-1] ascending, carrying comp along (quicksort with median-of-three partitions,
/// straight insertion for parts of fewer than 7 entries).
void rsort2(int n, std::span<double> keys, std::span<double> comp);

}  // namespace qv::forces
