// The sub-bunch sum and the mesh methods are not part of this version yet. Their entries keep
// the collective sequence of a parallel evaluation intact (every process returns at once, the
// same way) and give a zero force set with a failed status, so a run selecting them ends each
// evaluation with a clear line instead of tracking with made-up forces.
#include <algorithm>

#include "beamline/particles.hpp"
#include "forces/force2.hpp"
#include "forces/force3.hpp"
#include "run/fileio.hpp"

namespace qv::forces {

namespace {

int not_available(std::span<double> fi, const char* line) {
  const auto n = static_cast<std::size_t>(beamline::prtcls.NPART);
  std::fill_n(fi.begin(), std::min(fi.size(), 3 * n), 0.0);
  run::logpri(line);
  return 1;
}

}  // namespace

int force2(std::span<const double>, std::span<const int>, double, std::span<double> fi) {
  return not_available(fi, "error in force2: force type not available in this version");
}

int force3(int, std::span<const double>, std::span<const int>, double, std::span<double> fi) {
  return not_available(fi, "error in force3: force type not available in this version");
}

}  // namespace qv::forces
