// The Green's-function table.
#include "forces/mesh.hpp"

namespace qv::forces {

mesh_t mesh;

void gmeshi() {
  mesh.CTGREEN = 0.0;
  mesh.LGVALID = false;
}

}  // namespace qv::forces
