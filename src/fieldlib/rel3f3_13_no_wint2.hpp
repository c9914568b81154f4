#pragma once
// The retarded field library of a sub-bunch on its path.
#include <string>

namespace qv::fieldlib {

/// Version line k of the field library (80 characters, blank when k is not a line) and the
/// number of its lines.
void verfld(std::string& line, int k, int& count);

}  // namespace qv::fieldlib
