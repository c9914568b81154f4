#pragma once
// Small helpers of the MPI test programs: who this process is and the tag counters.
#include <cstddef>

#include "run/cmplib.hpp"

namespace qv::run::test {

struct Proc {
  bool master = true;
  int id = 1;
  int ncpu = 1;
};

/// This process's identity.
inline Proc me() {
  Proc p;
  cmpifo(p.master, p.id, p.ncpu);
  return p;
}

/// Both counters of every pair back to the state after start-up.
inline void reset_tags() { cmpcom.ITAGC.fill(0); }

/// The tag counter of the pair with peer id.
inline int tag_of(int id) { return cmpcom.ITAGC[static_cast<std::size_t>(id - 1)]; }

}  // namespace qv::run::test
