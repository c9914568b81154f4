// The tracker and track_step layers and the time grid file.
#include "beamline/tracker.hpp"

#include <string_view>

#include "beamline/iterate.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"

namespace qv::beamline {

trkcom_t trkcom;
tr2com_t tr2com;
tr3com_t tr3com;

namespace {

using run::logpri;

/// Largest weight of the momentum error in the step error (the default is 1).
constexpr double max_error_weight = 1e6;

run::kwdtab<4> trktab({"end_time_c0", "delta_time_c0", "end_time_marker", "end_time_shift_c0"});

run::kwdtab<12> sttab({"precondition", "iterative", "error_per_ct", "error_weight_momentum",
                       "ct_step_max", "ct_step_min", "ct_step_first", "duty_steps",
                       "increase_factor", "arc_factor", "time_grid_file", "steps_tolerance"});

/// The time grid file named by the last track_step block that named one.
std::string TRKFIL;

/// Reads the time grid file into TGRID and NTGRID; 0, 1 for a refused grid, or the failed file
/// operation's status. The file is closed on every path once it is open. Lines without a
/// value are passed over.
int read_time_grid() {
  int unit = 0;
  if (const int status = run::fioin(TRKFIL, unit); status != 0) {
    run::log_cannot_open("time_grid_file", TRKFIL);
    return status;
  }
  logpri("read time_grid_file");
  auto fail = [unit](int status) {
    (void)run::ficin(unit);
    return status;
  };
  int n = 0;
  for (std::string line;;) {
    const int status = run::next_record(unit, line);
    if (status == -1) break;
    if (status == run::LONG_LINE) {
      logpri("error in time_grid_file: line too long");
      return fail(1);
    }
    if (status != 0) return fail(status);
    const auto text = run::ValueList(line).next();
    double t = 0.0;
    if (run::read_real(text, t) != 0) {
      logpri("error in time_grid_file: unreadable value");
      return fail(1);
    }
    tr3com.TGRID[static_cast<std::size_t>(n)] = t;
    ++n;
    if (n > 1 && t < tr3com.TGRID[static_cast<std::size_t>(n - 2)]) {
      logpri("values in time_grid_file not increasing");
      return fail(1);
    }
    if (n >= matist) {
      logpri("too many points in time_grid_file: increase matist");
      return fail(1);
    }
  }
  tr3com.NTGRID = n;
  if (n == 0) return fail(1);
  return run::ficin(unit);
}

/// Reads the value of a given keyword as a real into x; the read's status.
int get_real(std::string_view kw, double& x) {
  return run::read_real(run::word80(sttab.value(kw)), x);
}

/// The keywords of one track_step block in their order; 0, 1 for a failed check, or the status
/// of the failed read or file operation.
int apply_track_step() {
  auto& t = tr3com;
  const auto given = [](std::string_view kw) { return sttab.given(kw); };
  const auto yes = [](std::string_view kw) { return run::word80(sttab.value(kw)) == "yes"; };

  if (given("precondition")) t.LPRECO = yes("precondition");
  if (given("iterative")) {
    if (const int s = run::read_int(run::word80(sttab.value("iterative")), t.MAXIT); s != 0)
      return s;
    if (t.MAXIT <= 0) return 1;
  }
  if (given("error_per_ct")) {
    if (const int s = get_real("error_per_ct", t.ERRPCT); s != 0) return s;
    if (t.ERRPCT <= 0.0) return 1;
  }
  if (given("error_weight_momentum")) {
    if (const int s = get_real("error_weight_momentum", t.ERRWMO); s != 0) return s;
    // The step error adds the weighted momentum error to the position error: a weight beyond
    // max_error_weight only makes the step error overflow.
    if (t.ERRWMO < 0.0 || t.ERRWMO > max_error_weight) return 1;
  }
  if (given("ct_step_max")) {
    if (const int s = get_real("ct_step_max", t.CTSMAX); s != 0) return s;
    // The shortest and the first step follow a longest step below them, unless given now.
    if (!given("ct_step_min") && t.CTSMAX < t.CTSMIN) t.CTSMIN = 0.5 * t.CTSMAX;
    if (!given("ct_step_first") && t.CTSMAX < t.CTSFST) t.CTSFST = t.CTSMAX;
    if (t.CTSMAX <= 0.0) return 1;
  }
  if (given("ct_step_min")) {
    if (const int s = get_real("ct_step_min", t.CTSMIN); s != 0) return s;
    if (!(t.CTSMIN > 0.0 && t.CTSMIN < t.CTSMAX)) return 1;
    if (!given("ct_step_first") && t.CTSFST < t.CTSMIN) t.CTSFST = t.CTSMIN;
  }
  if (given("ct_step_first")) {
    if (const int s = get_real("ct_step_first", t.CTSFST); s != 0) return s;
    if (!(t.CTSMIN <= t.CTSFST && t.CTSFST <= t.CTSMAX)) return 1;
  }
  if (given("duty_steps")) t.LDUTST = yes("duty_steps");
  if (given("increase_factor")) {
    if (const int s = get_real("increase_factor", t.FACINC); s != 0) return s;
    if (t.FACINC < 1.0) return 1;
  }
  if (given("arc_factor")) {
    if (const int s = get_real("arc_factor", t.FACARC); s != 0) return s;
    if (!(t.FACARC > 0.0 && t.FACARC <= 1.0)) return 1;
  }
  if (given("time_grid_file")) {
    TRKFIL = sttab.value("time_grid_file");
    t.LTGRID = true;
  }
  if (t.LTGRID) {
    if (const int s = read_time_grid(); s != 0) return s;
  }
  if (given("steps_tolerance")) {
    if (const int s = get_real("steps_tolerance", t.STPTOL); s != 0) return s;
    if (t.STPTOL <= 0.0) return 1;
  }
  return 0;
}

}  // namespace

int initrk() {
  trkcom.CTDLT = run::rundef;
  trkcom.CTFIN = run::rundef;
  trkcom.CTSHFT = run::rundef;
  tr2com.ENDMRK = "undefined";
  auto& t = tr3com;
  t.ERRPCT = 0.001;
  t.ERRWMO = 1.0;
  t.CTSMAX = 0.1;
  t.CTSMIN = 0.01;
  t.CTSFST = 0.1;
  t.FACINC = 2.0;
  t.FACARC = 0.5;
  t.STPTOL = 1e-5;
  t.ERRSUM = 0.0;
  t.MAXIT = 3;
  t.NTGRID = 0;
  t.LPRECO = true;
  t.LDUTST = true;
  t.LDUTNW = false;
  t.LTGRID = false;
  forget_forces();
  return 0;
}

int lytrck() {
  trkcom.CTDLT = run::rundef;
  trkcom.CTFIN = run::rundef;
  trkcom.CTSHFT = run::rundef;
  tr2com.ENDMRK = "undefined";
  const auto fail = [](int status) {
    logpri("error in tracker");
    return status;
  };
  if (const int s = run::assygn(run::getcmd, run::getagu, trktab.view()); s != 0) return fail(s);
  const auto real = [](std::string_view kw, double& x) {
    return run::read_real(run::word80(trktab.value(kw)), x);
  };
  if (trktab.given("end_time_c0"))
    if (const int s = real("end_time_c0", trkcom.CTFIN); s != 0) return fail(s);
  if (trktab.given("delta_time_c0"))
    if (const int s = real("delta_time_c0", trkcom.CTDLT); s != 0) return fail(s);
  if (trktab.given("end_time_marker")) tr2com.ENDMRK = run::word80(trktab.value("end_time_marker"));
  if (trktab.given("end_time_shift_c0"))
    if (const int s = real("end_time_shift_c0", trkcom.CTSHFT); s != 0) return fail(s);
  return 0;
}

int lytrst() {
  tr3com.LTGRID = false;
  int status = run::assygn(run::getcmd, run::getagu, sttab.view());
  if (status == 0) status = apply_track_step();
  if (status != 0) logpri("error in track_step");
  return status;
}

}  // namespace qv::beamline
