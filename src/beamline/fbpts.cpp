// Boundary-crossing history of one particle: where and when it crosses every field boundary,
// from tracking a copy of it without collective force and without thin maps, forward in time
// through the boundaries ahead and backward through those behind.
#include <algorithm>
#include <cstddef>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/track.hpp"
#include "run/cmplib.hpp"

namespace qv::beamline {

namespace {

constexpr std::size_t nhis = 7;  ///< reals of one history point

/// Stores the copy's state at the crossing of boundary k (1-based) at time ct as point k; the
/// momentum stands in the radius slot until the radii are formed.
void store(std::span<double> hist, int k, const double* c, double ct) {
  double* h = hist.data() + nhis * boundary(k);
  h[0] = c[ix_x];
  h[1] = c[ix_y];
  h[2] = c[ix_z];
  h[3] = c[ix_p];
  h[4] = c[ix_phi];
  h[5] = c[ix_theta];
  h[6] = ct;
}

}  // namespace

History crossing_history(const double* x, int region, double ct, std::span<double> hist) {
  const int nfb = latcom.NFB;
  double c[NXP];
  // Forward through the boundaries ahead; with the target so far away every region step ends
  // on the next crossing, never before the one found last.
  if (region <= nfb) {
    std::copy_n(x, NXP, c);
    double t = ct;
    bool lcross = false;
    for (int k = std::max(region, 1); k <= nfb; ++k) {
      int r = k;
      const double last = t;
      const RegionStep how = cstrck(c, r, lcross, t, ct + 1e300, 0.0, 1.0, nullptr, nullptr, false);
      // Written so that a time that is not a number misses as well.
      if (how != RegionStep::reached || r != k + 1 || !(t >= last)) return History::misses_ahead;
      store(hist, k, c, t);
    }
  }
  // Backward through the boundaries behind.
  if (region > 1) {
    std::copy_n(x, NXP, c);
    double t = ct;
    bool lcross = false;
    for (int k = std::min(region, nfb + 1); k >= 2; --k) {
      int r = k;
      const double last = t;
      const RegionStep how = cstrck(c, r, lcross, t, ct - 1e300, 0.0, 1.0, nullptr, nullptr, false);
      if (how != RegionStep::reached || r != k - 1 || !(t <= last)) return History::misses_behind;
      store(hist, k - 1, c, t);
    }
  }
  // The particle's own bending radius of the section ending at each boundary.
  for (int k = 1; k <= nfb; ++k) {
    double& v = hist[nhis * boundary(k) + 3];
    v = latcom.FB[boundary(k)][fb_r] * v / prtcls.P0;
  }
  return History::found;
}

void fbpts(const double* x, int region, double ct, std::span<double> hist) {
  switch (crossing_history(x, region, ct, hist)) {
    case History::found:
      return;
    case History::misses_ahead:
      run::run_ends("error in fbpts (1)");
    case History::misses_behind:
      run::run_ends("error in fbpts (2)");
  }
}

}  // namespace qv::beamline
