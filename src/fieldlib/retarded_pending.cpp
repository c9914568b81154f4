// The retarded integration of the sub-bunch's field over its source interval, with the
// near-field terms, the transverse-size models and the images of the shielding plates, is not
// part of this version yet. Until it plugs in here, this stand-in gives no field at all: every
// word is 0, and field() hands out zeros rather than a made-up field.
#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

void fldmir(double, const Vec3&, double, const Vec3&, fldacc& w, double, double, bool) {
  w.fill(0.0);
}

}  // namespace qv::fieldlib
