// Stand-in for the retarded integration of one sub-bunch, until it is built: it finds the
// source interval of the observer (as the integration does first, so that the image series can
// read it) and gives no field at all: every word is 0, and field() hands out zeros rather than a
// made-up field.
#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

void freesp(double t, const Vec3& robs, double /*gamma*/, const Vec3& /*tref*/, fldacc& w,
            bool /*image*/) {
  const double ssig = CLIGHT * setup.sigmat;
  f12ini(t, robs, acclim.Slow - acclim.Rintma, acclim.Shigh + ssig * setup.xnsigt,
         (setup.xnsigt + 0.1) * setup.sigmat, 0.0, 0.05 * ssig);
  w.fill(0.0);
}

}  // namespace qv::fieldlib
