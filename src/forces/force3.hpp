#pragma once
// The mesh and Green's-function force driver: the CSR force of the bunch on an observation mesh
// (or on the particles), from sub-bunches or through the Green's table, over all processes.
#include <span>

namespace qv::forces {

/// On every process: the force of type 3, 4 or 5 on the set (xp, ip) at ct into fi. 0 on success.
[[nodiscard]] int force3(int type, std::span<const double> xp, std::span<const int> ip, double ct,
                         std::span<double> fi);

}  // namespace qv::forces
