#pragma once
// Thin elements: the thin quadrupole and the user-defined discrete element, each acting at one
// field boundary. Both place their boundary with radius 0 (the section before them is straight)
// and with the duty flag off unless their position sub-block says duty = yes.
//
// A linear 4x4 map acts on (X, X', Z, Z'): horizontal offset and slope, vertical offset and
// slope. It is stored column by column: entry (i, j) (1-based) at position i + 4(j - 1).
#include <span>

namespace qv::beamline {

inline constexpr int nthinq = 32;  ///< reals of a thin quadrupole's parameter block: M, then N
inline constexpr int nmap = 16;    ///< reals of a 4x4 map

/// The thin quadrupole of integrated strength kl = L k [1/m]: the map M (identity with
/// M(2,1) = -kl, M(4,3) = +kl: X' -= kl X, Z' += kl Z) and N, the transpose of its inverse
/// (identity with N(1,2) = +kl, N(3,4) = -kl), column by column.
void thin_quadrupole_maps(double kl, std::span<double, nthinq> m);

/// Reads one "thin_quadrupole" block (the word has been read).
[[nodiscard]] int lytiqu();
/// Reads its properties sub-block: effective length L [m] and quadrupole_k [1/m^2].
[[nodiscard]] int lytiqp(double& length, double& k);
/// Reads one "discrete_free" block (the word has been read).
[[nodiscard]] int lydifr();
/// Reads its properties sub-block: the element type and the counts of integer and real parameters.
[[nodiscard]] int lydifp(int& type, int& nint, int& nreal);

}  // namespace qv::beamline
