#pragma once
// The direct sub-bunch sum: the CSR force of every charged sub-bunch on every particle, summed
// over all processes.
#include <span>

namespace qv::forces {

/// On every process: the force on the set (xp, ip) at ct into fi. 0 on success.
[[nodiscard]] int force2(std::span<const double> xp, std::span<const int> ip, double ct,
                         std::span<double> fi);

}  // namespace qv::forces
