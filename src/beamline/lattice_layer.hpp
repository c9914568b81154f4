#pragma once
// The "lattice" layer: the block of elements that fills the lattice store, and its magnet blocks
// (dipole, quadrupole, multipole). The thin elements read their own blocks (thin_element.hpp).
namespace qv::beamline {

/// Reads one "lattice" block (the layer word has been read): 0, 1 for a failed check, the failed
/// deck operation's status, or the number of negative section lengths.
[[nodiscard]] int lylatt();
/// Reads one "dipole" (order 1), "quadrupole" (order 2) or "multipole" (order 0) block.
[[nodiscard]] int lymult(int order);
/// Reads the properties sub-block of a magnet block: radius (dipole only; 0 otherwise),
/// strength, alpha [rad], offsets [m]; for a multipole the pole number turns order into poles/2.
[[nodiscard]] int lymupr(double& radius, double& strength, double& alpha, double& hoffset,
                         double& voffset, int& order);

}  // namespace qv::beamline
