#pragma once
// The projected one-dimensional CSR wake of a Gaussian line bunch on the design orbit.
#include <string>

namespace qv::forces {

/// Version line k of the projected wake module and the number of its lines.
void vercsr(std::string& line, int k, int& count);

}  // namespace qv::forces
