// The master driver: start-up initialisers, the layer loop, the end block and the banner.
#include "run/driver/quenvl.hpp"

#include <cstdio>
#include <string>

#include "fieldlib/rel3f3_13_no_wint2.hpp"
#include "forces/mesh.hpp"
#include "forces/rel1_projected.hpp"
#include "run/cmplib.hpp"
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
  for (auto init : {inprsr}) {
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
    } else if (commid == "track_accuracy") {
      status = lydumy();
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
  int status = fiinit("quenvl.in");
  if (status == 0) status = initialise();
  if (status == 0) {
    forces::gmeshi();
    verifo();
    const Leave how = layer_loop();
    status = how == Leave::exit ? 0 : 1;
  }
  // The end block: the banner, then the command to the slaves.
  verifo();
  sencmd("stopp");
  return status;
}

void slave() {
  std::string comand;
  for (;;) {
    reccmd(comand);
    if (comand == "stopp") return;
  }
}

}  // namespace qv::run
