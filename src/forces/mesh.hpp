#pragma once
// The observation mesh of the mesh methods and the stamp of the Green's-function table.

namespace qv::forces {

struct mesh_t {
  double CTGREEN = 0.0;  ///< ct at which the Green's table was filled [m]; 0 when none
  bool LGVALID = false;  ///< the Green's table is valid
};
extern mesh_t mesh;

/// Marks the Green's-function table invalid.
void gmeshi();

}  // namespace qv::forces
