// The master driver: start-up initialisers, the layer loop, the end block and the banner.
#include "run/driver/quenvl.hpp"

#include <cstdio>
#include <string>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "beamline/tracker.hpp"
#include "fieldlib/rel3f3_13_no_wint2.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "forces/rel1_projected.hpp"
#include "run/cmplib.hpp"
#include "run/driver/tracom.hpp"
#include "run/fileio.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"

namespace qv::run {

namespace {

constexpr int MAXPRT = 300000;  ///< particle capacity shown in the banner

/// Version lines of one module, asked for line 1, 2, ... until the module's count is reached.
template <class Version, class Emit>
void version_lines(Version version, Emit emit) {
  std::string line;
  int count = 0;
  for (int k = 1;; ++k) {
    version(line, k, count);
    emit(k, line);
    if (k >= count) break;
  }
}

/// How the layer loop was left in one pass.
enum class Leave { failed, exit, tracker };

/// The start-up initialisers, in order; the first that fails ends the run.
int initialise() {
  for (auto init : {inprsr, beamline::inilat, beamline::iniprt, beamline::initrk, forces::inifrc}) {
    if (const int status = init(); status != 0) return status;
  }
  return 0;
}

/// Reads layers until one fails, the deck ends ("exit") or a tracker layer has been read. The
/// status each row tests is the one that decides whether the loop goes on.
Leave layer_loop() {
  std::string commid;
  for (;;) {
    if (getcmd(commid) != 0) return Leave::failed;
    int status = 0;
    if (commid == "exit") {
      (void)fiexit();
      return Leave::exit;
    } else if (commid == "io_path") {
      status = lyriop();
    } else if (commid == "lattice") {
      status = beamline::lylatt();
      forces::gmeshi();
    } else if (commid == "particles") {
      // A failed particles block has emptied the set; the run ends like after any failed layer.
      status = beamline::lypart();
      // eximon with slot 0 goes here: every online monitor is closed and dropped, and its
      // status ends the run as well.
      forces::gmeshi();
      beamline::tr3com.ERRSUM = 0.0;
    } else if (commid == "forces") {
      status = forces::lyforc();
      forces::gmeshi();
    } else if (commid == "track_step") {
      status = beamline::lytrst();
    } else if (commid == "track_accuracy") {
      status = lydumy();
    } else if (commid == "tracker") {
      // The loop is left either way; only a tracker block that succeeded leads to a run.
      return beamline::lytrck() == 0 ? Leave::tracker : Leave::failed;
    } else {
      logpri("error in quenvl: unknown layer command");
      return Leave::failed;
    }
    if (status != 0) return Leave::failed;
  }
}

}  // namespace

void verifo() {
  const std::string rule(54, '-');
  logpri(rule);
  logpri("Quenvale");
  logpri("   rel1.2   0001                   from 06.02.06");
  char maxprt[32];
  std::snprintf(maxprt, sizeof maxprt, "   maxprt=%8d", MAXPRT);
  logpri(maxprt);
  version_lines(fieldlib::verfld, [](int k, const std::string& line) {
    if (k == 1)
      logpri("   solver: " + (line.size() > 14 ? line.substr(14) : std::string()));
    else
      logpri(std::string(11, ' ') + line);
  });
  version_lines(forces::vercsr,
                [](int, const std::string& line) { logpri(std::string(11, ' ') + line); });
  logpri(rule);
}

int quenvl() {
  beamline::force_summary = forces::log_force_summary;
  int status = fiinit("quenvl.in");
  if (status == 0) status = initialise();
  Leave how = Leave::failed;
  if (status == 0) {
    forces::gmeshi();
    verifo();
    how = layer_loop();
  }
  // The end block, reached whenever the layer loop is left: the banner, then the command to the
  // slaves. "tracker" goes only after a tracker layer that succeeded and a run preparation that
  // succeeded; anything else is "stopp" and ends the run.
  verifo();
  std::string comand = "stopp";
  if (how == Leave::tracker) {
    // The run preparation (lattice check and particle regions, end time and run summary,
    // online monitors) and the tracking run are not built yet: the run ends after the tracker
    // layer without a tracking run. Nothing has failed, so the exit status is 0.
  }
  sencmd(comand);
  return how == Leave::failed ? 1 : 0;
}

void slave() {
  std::string comand;
  for (;;) {
    reccmd(comand);
    if (comand == "tracker") {
      tracom();
    } else if (comand == "stopp") {
      return;
    }
  }
}

}  // namespace qv::run
