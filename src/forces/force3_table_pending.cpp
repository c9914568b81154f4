// The Green's-table branch of the mesh driver is not part of this version yet. Until it plugs in
// here, the branch adds nothing to the point sums (which the driver still sums over the processes
// and carries back, so every process keeps the same collective sequence) and fails the
// evaluation with a clear line instead of tracking with a made-up force.
#include "forces/force3.hpp"
#include "run/fileio.hpp"

namespace qv::forces {

int force3_table(int, std::span<const double>, std::span<const int>, double, bool) {
  run::logpri("error in force3: force type not available in this version");
  return 1;
}

}  // namespace qv::forces
