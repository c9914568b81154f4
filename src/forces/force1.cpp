#include "forces/force1.hpp"

#include <algorithm>

#include "beamline/particles.hpp"
#include "run/fileio.hpp"

namespace qv::forces {

// Not yet available: the force set stays zero and the evaluation fails.
int force1(std::span<const double> /*xp*/, std::span<const int> /*ip*/, std::span<double> fi) {
  const auto n = static_cast<std::size_t>(beamline::prtcls.NPART);
  std::fill_n(fi.begin(), std::min(fi.size(), 3 * n), 0.0);
  run::logpri("error in force1");
  return 1;
}

}  // namespace qv::forces
