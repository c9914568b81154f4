// Run preparation: lattice check, particle regions, curvature table, reference crossing times,
// end time of the run and the run summary.
#include "beamline/prepare.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "beamline/collective.hpp"
#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/track.hpp"
#include "beamline/tracker.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/parser.hpp"

namespace qv::beamline {

namespace {

using run::logpri;
using run::rundef;

/// Values of one crossing-history point of fbpts.
constexpr std::size_t nhist = 7;
constexpr std::size_t hist_ct = 6;  ///< ct of the crossing [m]

/// Crossing history of the reference particle, one point per boundary.
std::array<double, nhist * maxlat> reference_history;

/// Logs one summary line: the label, then the value in free format.
template <class T>
void line(std::string_view label, T value) {
  logpri((run::ListOut() << label << value).str());
}
/// Logs one summary line of text alone, as a free-format record.
void line(std::string_view text) { logpri((run::ListOut() << text).str()); }

/// Region of every particle: the first boundary whose line it has not yet passed (a particle on
/// the line has passed it), NFB + 1 behind the last.
void assign_regions() {
  const int nfb = latcom.NFB;
  for (std::size_t i = 0; i < static_cast<std::size_t>(prtcls.NPART); ++i) {
    const double x = prtcls.XP[i][ix_x];
    const double y = prtcls.XP[i][ix_y];
    int region = nfb + 1;
    for (int j = 1; j <= nfb; ++j) {
      const auto& fb = latcom.FB[boundary(j)];
      if ((fb[fb_x] - x) * fb[fb_nx] + (fb[fb_y] - y) * fb[fb_ny] > 0.0) {
        region = j;
        break;
      }
    }
    prtcls.IP[i][ip_region] = region;
  }
  latcom.LREGL = true;
  prtcls.LREGP = true;
}

/// The boundary records at which the bending radius changes (FBB), and GEOTAB: from the s of
/// row r to the s of row r + 1 the design orbit has the radius of the section ending at row
/// r + 1; before row 1 and behind the last row it is straight.
void curvature_table() {
  const int nfb = latcom.NFB;
  auto radius = [](int k) { return latcom.FB[boundary(k)][fb_r]; };
  int n = 0;
  auto append = [&n](int k) { latcom.FBB[static_cast<std::size_t>(n++)] = latcom.FB[boundary(k)]; };
  for (int k = 2; k <= nfb; ++k) {
    if (n == 0) {
      if (radius(k) != 0.0) {
        append(k - 1);
        append(k);
      }
    } else if (k < nfb) {
      if (radius(k) != radius(k + 1)) append(k);
    } else if (radius(nfb) != 0.0) {
      append(nfb);
    }
  }
  if (n == 0) {
    // No curved section: one row, straight everywhere. Without any boundary the row is zero.
    latcom.FBB[0] = nfb >= 1 ? latcom.FB[boundary(1)] : fbrow{};
    n = 1;
  }
  latcom.NFBB = n;
  for (std::size_t r = 0; r + 1 < static_cast<std::size_t>(n); ++r)
    latcom.GEOTAB[r] = {latcom.FBB[r][fb_s], latcom.FBB[r + 1][fb_r]};
  latcom.GEOTAB[static_cast<std::size_t>(n - 1)] = {
      latcom.FBB[static_cast<std::size_t>(n - 1)][fb_s], 0.0};
}

/// CTFB: the crossing times of the reference particle, tracked without collective force from
/// its present state forward to the boundaries ahead and backward to those behind.
void reference_times() {
  const int nfb = latcom.NFB;
  if (nfb == 0) return;
  const std::span<double> hist(reference_history.data(), nhist * static_cast<std::size_t>(nfb));
  fbpts(prtcls.XP[0].data(), prtcls.IP[0][ip_region], prtcls.CTPTCL, hist);
  for (std::size_t k = 0; k < static_cast<std::size_t>(nfb); ++k)
    latcom.CTFB[k] = hist[nhist * k + hist_ct];
}

/// The run summary: start and end time, the collective force and the step control.
void run_summary(int ncpu) {
  const auto& t = tr3com;
  line("");
  line("start time           =", prtcls.CTPTCL);
  line("tracking to end_time =", trkcom.CTFIN);
  force_summary(ncpu);
  if (t.LPRECO) line("with pre-conditioning");
  if (t.MAXIT > 1) {
    line("with iterative tracking, maxit=", t.MAXIT);
    line("relative step_error/step_time =", t.ERRPCT);
    line("weight of momentum error      =", t.ERRWMO);
  }
  line("ct_step_min                   =", t.CTSMIN);
  line("ct_step_max                   =", t.CTSMAX);
  line("ct_step_first                 =", t.CTSFST);
  if (t.LDUTST) line("with duty steps");
  line("increase_factor               =", t.FACINC);
  line("arc_factor                    =", t.FACARC);
  line("");
}

}  // namespace

int inila2() {
  const int nfb = latcom.NFB;
  for (int k = 2; k <= nfb; ++k) {
    if (latcom.FB[boundary(k)][fb_s] <= latcom.FB[boundary(k - 1)][fb_s]) {
      logpri("error in inila2: non positive distance between fbs");
      return 1;
    }
  }
  if (prtcls.NPART < 1) {
    logpri("error in inila2: no particles");
    return 1;
  }
  if (!(latcom.LREGL && prtcls.LREGP)) assign_regions();
  curvature_table();
  reference_times();
  return 0;
}

int initr2() {
  int status = 0;
  bool master = false;
  int id = 0;
  int ncpu = 0;
  run::cmpifo(master, id, ncpu);
  auto& t = trkcom;
  if (t.CTDLT != rundef) t.CTFIN = prtcls.CTPTCL + t.CTDLT;
  if (tr2com.ENDMRK != "undefined") {
    int found = 0;
    for (int k = 1; k <= latcom.NFB && found == 0; ++k)
      if (latmks.MARKER[boundary(k)] == tr2com.ENDMRK) found = k;
    if (found != 0) {
      const double ct = latcom.CTFB[boundary(found)];
      t.CTFIN = t.CTSHFT != rundef ? ct + t.CTSHFT : ct;
    } else {
      logpri("error: unknown marker for track time");
      status = 1;
    }
  }
  // Two checks in turn: the unset value also lies before any bunch time, so an undefined end
  // time reports both.
  if (t.CTFIN == rundef) {
    logpri("error: end time is undefined");
    status = 1;
  }
  if (t.CTFIN <= prtcls.CTPTCL) {
    logpri("error: end time < particle time");
    status = 1;
  }
  // More steps of the largest step size than any beamline needs: an end time given in the wrong
  // unit would print step lines for days instead of failing.
  constexpr double max_run_steps = 1e7;
  if (status == 0 && !((t.CTFIN - prtcls.CTPTCL) / tr3com.CTSMAX <= max_run_steps)) {
    logpri("error: end time more than 1e7 steps of ct_step_max ahead");
    status = 1;
  }
  if (status == 0) run_summary(ncpu);
  return status;
}

}  // namespace qv::beamline
