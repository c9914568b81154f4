#include "forces/rel1_projected.hpp"

namespace qv::forces {

void vercsr(std::string& line, int k, int& count) {
  count = 1;
  // The module name, and its date from column 30 on.
  line = k == 1 ? "rel1_projected               17.03.05" : "";
}

}  // namespace qv::forces
