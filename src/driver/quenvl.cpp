// The master driver: start-up initialisers, the layer loop, the end block and the banner.
#include "driver/quenvl.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "beamline/collective.hpp"
#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/lattice_layer.hpp"
#include "beamline/monitor.hpp"
#include "beamline/online_monitor.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "beamline/step.hpp"
#include "beamline/tracker.hpp"
#include "fieldlib/fieldlib.hpp"
#include "forces/force_entry.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "forces/rel1_projected.hpp"
#include "run/cmplib.hpp"
#include "driver/tracom.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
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

/// The Green's table and the force sets of a step were computed for a bunch and settings that a
/// layer has just replaced: neither may be used again.
void invalidate_forces() {
  forces::gmeshi();
  beamline::forget_forces();
}

/// How the layer loop was left in one pass.
enum class Leave { failed, exit, tracker };

/// The start-up initialisers, in order; the first that fails ends the run.
int initialise() {
  for (auto init : {inprsr, beamline::inilat, beamline::iniprt, beamline::initrk, forces::inifrc,
                    beamline::inimon}) {
    if (const int status = init(); status != 0) return status;
  }
  return 0;
}

/// A failure that did not end the layer loop (a failed particles block, a failed lattice check
/// before a monitor, a deck file that could not be closed): the run goes on, but it does not
/// end as a success.
bool failed_on = false;

/// Remembers a failure that the layer loop goes on after.
void note(int status) {
  if (status != 0) failed_on = true;
}

/// Reads layers until one fails, the deck ends ("exit") or a tracker layer has been read. The
/// status each row tests is the one that decides whether the loop goes on.
Leave layer_loop() {
  std::string commid;
  for (;;) {
    if (getcmd(commid) != 0) return Leave::failed;
    int status = 0;
    if (commid == "exit") {
      note(fiexit());
      note(beamline::eximon(0));
      return Leave::exit;
    } else if (commid == "io_path") {
      status = lyriop();
    } else if (commid == "lattice") {
      status = beamline::lylatt();
      invalidate_forces();
    } else if (commid == "particles") {
      // A failed particles block has logged its lines and the loop goes on; closing and dropping
      // every online monitor is what decides.
      note(beamline::lypart());
      status = beamline::eximon(0);
      invalidate_forces();
      beamline::tr3com.ERRSUM = 0.0;
    } else if (commid == "monitor") {
      // A failed lattice check has logged its lines; the snapshot is written all the same.
      note(beamline::inila2());
      status = beamline::lymoni();
    } else if (commid == "online_monitor") {
      status = beamline::lyomon();
    } else if (commid == "forces") {
      status = forces::lyforc();
      invalidate_forces();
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

namespace {

/// The tracking run after a successful run preparation: the slaves receive the settings, then
/// the bunch is stepped to the end time with the online monitors around every step. Returns the
/// first non-zero monitor status of the run, 1 when the step control refused a step, or 0.
int tracking_run() {
  tracom();
  auto& p = beamline::prtcls;
  double ct = p.CTPTCL;
  bool lfirst = true;
  bool lcont = true;
  int monitor_status = 0;
  const auto remember = [&monitor_status](int status) {
    if (monitor_status == 0) monitor_status = status;
  };
  forces::forces.NFAIL = 0;
  do {
    remember(beamline::omoni0(ct));
    double err = 0.0;
    beamline::ttrack(ct, err);
    beamline::tr3com.ERRSUM += err;
    remember(beamline::omonit());
    remember(beamline::steper(ct, lfirst, lcont));
  } while (lcont);
  // The steps went on without the forces that failed; the run does not end as a success.
  if (const int failed = forces::forces.NFAIL; failed > 0) {
    logpri((ListOut() << "error: failed force evaluations=" << failed).str());
    note(1);
  }
  return monitor_status;
}

}  // namespace

int quenvl() {
  // The layers below the collective forces reach them through these entries.
  beamline::collective = {
      .type = [] { return forces::forces.ITYPE; },
      .entry = forces::forcei,
      .summary = forces::log_force_summary,
      .state =
          [] {
            const auto& f = forces::forces;
            return beamline::ForceState{f.SIGLON, f.SIGRAD, f.SIGVER, f.NCALLS};
          },
  };
  failed_on = false;
  int status = fiinit("quenvl.in");
  if (status == 0) status = initialise();
  if (status == 0) {
    forces::gmeshi();
    verifo();
  }
  for (;;) {
    const Leave how = status == 0 ? layer_loop() : Leave::failed;
    // The end block, reached whenever the layer loop is left: the banner, then the command to
    // the slaves. "tracker" goes only after a tracker layer that succeeded and a run preparation
    // that succeeded; anything else is "stopp" and ends the run.
    verifo();
    bool ok = how != Leave::failed;
    std::string comand = "stopp";
    if (how == Leave::tracker) {
      if (beamline::inila2() == 0 && beamline::initr2() == 0 && beamline::inimo2() == 0)
        comand = "tracker";
      else
        ok = false;
    }
    sencmd(comand);
    // A log file that lost lines makes the exit status 1, as a failed online monitor does;
    // the deck was read on, standard output holding every line.
    if (comand == "stopp") return ok && !failed_on && !iopcom.LLOGF ? 0 : 1;
    if (tracking_run() != 0) {
      sencmd("stopp");
      return 1;
    }
    logpri((ListOut() << "integrated step error=" << beamline::tr3com.ERRSUM).str());
  }
}

void slave() {
  // This process's part of the parallel force evaluations: arrays of its own, apart from the
  // particle store (which keeps the bunch of the settings transfer), receive each evaluation's
  // particle set, and its result array is only a summand.
  constexpr auto maxprt = static_cast<std::size_t>(beamline::MAXPRT);
  static std::array<double, beamline::NXP * maxprt> xp{};
  static std::array<int, beamline::NIP * maxprt> ip{};
  static std::array<double, 3 * maxprt> fi{};
  int type = 0;
  double ct = 0.0;
  std::string comand;
  for (;;) {
    reccmd(comand);
    if (comand == "tracker") {
      tracom();
    } else if (comand == "parallel forces") {
      (void)forces::frcims(type, xp, ip, ct, fi);
    } else if (comand == "stopp") {
      return;
    }
  }
}

}  // namespace qv::run
