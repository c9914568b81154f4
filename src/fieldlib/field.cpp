// The field entry for one observer, the longitudinal profile of the sub-bunch and the library's
// version line.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"
#include "run/text.hpp"

namespace qv::fieldlib {

void field(double t, const Vec3& pos, double gamma, const Vec3& dir, fldvec& out) {
  finit("check", 0.0);
  pthini();
  lamini(setup.q0, setup.sigmat, setup.xnsigt);
  fsmini(pos, acclim.Slow, acclim.Shigh, acclim.relacc * 1e-12);
  fzdata.LNOTAL = setup.notalman;
  fzdata.LNOG2 = setup.nogamma2;
  fznear.LEXTR = setup.poleex1d;

  // The reference motion: the path's velocity at the point nearest the observer.
  double smin = 0.0;
  double dist = 0.0;
  double bref = 0.0;
  fsmget(smin, dist, fldwrk.PNT, bref);
  const double gref = fldwrk.PNT.gamma;
  fldwrk.TREF = fldwrk.PNT.e;

  // Free-space field and shielding images, words 1-3 for a charge with the reference velocity.
  fldmir(t, pos, gref, fldwrk.TREF, fldwrk.WXYZ, setup.hc, xxtmp.hmax, setup.zsymmetry);

  // The force on a charge with the observer's own velocity instead.
  auto& w = fldwrk.WXYZ;
  const double bobs = std::sqrt(1.0 - 1.0 / (gamma * gamma));
  const Vec3 u = {bobs * dir[0] - bref * fldwrk.TREF[0], bobs * dir[1] - bref * fldwrk.TREF[1],
                  bobs * dir[2] - bref * fldwrk.TREF[2]};
  const Vec3 ucb = cross(u, {w[fw_cb], w[fw_cb + 1], w[fw_cb + 2]});
  for (std::size_t i = 0; i < 3; ++i) w[fw_force + i] += ucb[i];
  std::copy_n(w.begin(), NFLDV, out.begin());
}

void lamini(double q0, double sigmat, double xnsigt) {
  fbdata.q0 = q0;
  fbdata.sigmat = sigmat;
  fbdata.xnsigt = xnsigt;
  if (sigmat == 0.0) run::run_ends("error in fld_bunch/lamini: sigmat.eq.0");
  fbdata.RSIG = 1.0 / sigmat;
  fbdata.RSIG2 = 1.0 / (sigmat * sigmat);
  const double q = q0 / CLIGHT;
  const double root2pi = std::sqrt(2.0 * std::numbers::pi);
  if (xnsigt <= 0.0) {
    fbdata.A = q / (root2pi * sigmat);
    fbdata.B = 0.0;
    fbdata.C = 0.0;
    return;
  }
  const double n = xnsigt;
  const double e = std::exp(-n * n / 2.0);
  // The error function in single precision, as the profile's normalisation has always used it.
  const double erfn = erfxxx(static_cast<float>(n / std::numbers::sqrt2));
  const double d = root2pi * sigmat * erfn - 2.0 * n * sigmat * (1.0 + n * n / 3.0) * e;
  fbdata.A = q / d;
  fbdata.B = (1.0 + n * n / 2.0) * fbdata.A * e;
  fbdata.C = fbdata.A * e / (2.0 * sigmat * sigmat);
}

void lambda(double s, double t, double& lam, double& dlamdt) {
  const fpdata_t& at = pthref(s, 3);
  profile(t - at.PNT.t, at.RBETA, lam, dlamdt);
}

void pthini() { fpdata.VALID = false; }

void fbinfo(std::string_view query, double& value) {
  const std::string_view q = run::trimr(query);
  if (q == "sigmas") {
    value = CLIGHT * fbdata.sigmat;
  } else if (q == "sigmat") {
    value = fbdata.sigmat;
  } else if (q == "t_length") {
    value = fbdata.xnsigt * fbdata.sigmat;
  } else if (q == "s_length") {
    value = CLIGHT * fbdata.xnsigt * fbdata.sigmat;
  } else {
    fld_fatal("error in fldbunch/_lainfo: unknown action, action=", q);
  }
}

void verfld(std::string& line, int k, int& count) {
  count = 1;
  line = k == 1 ? "fld_version = fld3f3_13_no_wint2  from 17.03.05" : "";
}

}  // namespace qv::fieldlib
