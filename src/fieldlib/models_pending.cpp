// Stand-ins for the transverse-size models and the images of the shielding plates, which are
// not part of this version yet: no transverse-size field is put in place of an extracted line
// charge, and the field is that of the sub-bunch in free space, without plates.
#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

void fzsp(fldacc& v) { v.fill(0.0); }

void fldmir(double t, const Vec3& robs, double gamma, const Vec3& tref, fldacc& w, double /*hc*/,
            double /*hmax*/, bool /*zsymmetry*/) {
  fsmin2(robs);
  freesp(t, robs, gamma, tref, w, false);
}

}  // namespace qv::fieldlib
