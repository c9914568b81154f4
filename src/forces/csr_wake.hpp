#pragma once
// The projected CSR wake: the longitudinal field that a Gaussian line bunch of unit charge on the
// design orbit produces at an observer on the orbit at arc length s, for every offset x of the
// bunch centre ahead of the observer on a uniform grid (x < 0: the bunch behind), in V/m per
// coulomb, with the field of straight motion taken away. The past orbit comes from the curvature
// table of the lattice; parallel shielding plates add a tapered, alternating series of image
// bunches above the observer.
//
// The wake array: nine settings (entries we_* of csr_kernels.hpp: sigma, gamma, s, the offsets
// of the first and last sample, the grid and spline states, the image spacing and range),
// followed by the n samples at x_m = E4 + (m - 1)(E5 - E4)/(n - 1).
#include <array>
#include <span>

namespace qv::forces {

/// Most samples of a wake grid.
inline constexpr int nsamax = 50000;
/// Samples of the coarse grid and image work arrays: the coarse grid carries four samples more
/// than the nsamax - 2 interior ones it may have.
inline constexpr int ncoarse = nsamax + 4;

/// Curvature table rows: arc length of the row [m], radius from there to the next row [m] (0
/// straight, the sign the bending direction); the last row is straight.
using GeoRow = std::array<double, 2>;

/// Whether plates of image spacing h and image range hmax [m] bring any image bunch in.
[[nodiscard]] inline bool has_images(double h, double hmax) {
  return hmax > 0.0 && h > 0.0 && hmax > h;
}

/// Fills the n samples of the wake array and sets E6 = 1; returns at once when E6 is already 1.
/// Grids finer than 0.2 sigma are computed on a coarse grid and splined. ngeo: rows - 1.
void csr5(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n);
/// Free-space wake plus the image series of the shielding plates, on the array's own grid.
void csr4(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n);
/// Wake of one bunch seen from the vertical offset E8 (0: free space), by a walk back along the
/// past orbit.
void csr3(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n);
/// The wake at the single offset x by the cubic spline through the grid; computes the grid when
/// E6 is not 1 and prepares the spline once (E7 = 1).
void csr6(std::span<const GeoRow> geotab, int ngeo, std::span<double> wakarr, int n, double x,
          double& value);

}  // namespace qv::forces
