// Online monitors: the online_monitor layer, activation before a run, firing during it.
#include "beamline/online_monitor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "beamline/collective.hpp"
#include "beamline/lattice.hpp"
#include "beamline/monitor.hpp"
#include "beamline/particles.hpp"
#include "beamline/tracker.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"

namespace qv::beamline {

moncom_t moncom;
mo2com_t mo2com;

namespace {

using run::logpri;

run::kwdtab<11> omtab({"name", "type", "format", "particle", "start_time_c0", "start_time_marker",
                       "start_time_shift_c0", "end_time_c0", "end_time_marker", "end_time_shift_c0",
                       "time_step_c0"});

constexpr std::array<std::string_view, 4> type_words = {"phase", "steps", "subbunch", "green"};
constexpr std::array<std::string_view, 4> format_words = {"fmt0", "fmt1", "fmt2", "fmt3"};

/// Index of slot k (1-based) in the slot arrays.
constexpr std::size_t slot(int k) { return static_cast<std::size_t>(k - 1); }

std::string& name_of(int k) { return mo2com.NAMES[static_cast<std::size_t>(k)]; }
std::string& start_marker(int k) { return mo2com.NAMES[static_cast<std::size_t>(k + maxmon)]; }
std::string& end_marker(int k) { return mo2com.NAMES[static_cast<std::size_t>(k + 2 * maxmon)]; }

/// Closes slot k's file if one is open; the close's status (0 when none was open).
int close_file(int k) {
  int& unit = moncom.MUNIT[slot(k)];
  if (unit == 0) return 0;
  const int status = run::ficout(unit);
  unit = 0;
  return status;
}

/// Frees slot k after closing its file; the absolute close status.
int free_slot(int k) {
  moncom.MUSED[slot(k)] = false;
  moncom.MACT[slot(k)] = false;
  return std::abs(close_file(k));
}

/// Whether slot k fires at time ct; on firing its due times and count move on.
bool fires(int k, double ct) {
  const auto i = slot(k);
  const double due = moncom.CTSTA[i] + moncom.MCOUNT[i] * moncom.CTSTP[i];
  if (!(due <= ct && ct <= moncom.CTEND[i])) return false;
  // Due times missed by a long step are skipped: the next due time is the first grid time
  // after ct. The whole intervals are counted in double, so no count can overflow.
  if (moncom.CTSTP[i] > 0.0)
    moncom.CTSTA[i] += std::trunc((ct - due) / moncom.CTSTP[i]) * moncom.CTSTP[i];
  ++moncom.MCOUNT[i];
  return true;
}

/// The first boundary (1-based) whose marker is the name; 0 when none.
int find_marker(const std::string& name) {
  for (int j = 1; j <= latcom.NFB; ++j)
    if (latmks.MARKER[boundary(j)] == name) return j;
  return 0;
}

constexpr std::string_view cannot_open = "error in online_monitor: cannot open file";
constexpr std::string_view cannot_write = "error in online_monitor: cannot write file";

/// The file of slot k at its present firing: numbered for a green monitor and a phase monitor of
/// the whole set, the plain name for the others.
std::string file_of(int k) {
  const auto i = slot(k);
  const bool numbered =
      moncom.MTYPE[i] == mon_green || (moncom.MTYPE[i] == mon_phase && moncom.MPART[i] == 0);
  return numbered ? numbered_name(name_of(k), moncom.MCOUNT[i]) : name_of(k);
}

/// A file operation of slot k failed: the slot is freed with its file closed, and the line
/// saying what failed is logged with the file's name. The status to count: the operation's,
/// at least 1.
int slot_failed(int k, std::string_view what, int status) {
  const std::string file = file_of(k);
  (void)free_slot(k);
  logpri(what);
  logpri(file);
  return status != 0 ? std::abs(status) : 1;
}

/// Opens slot k's file under its plain name if it has none open; a failed open frees the slot.
/// The open's status.
int ensure_open(int k) {
  if (moncom.MUNIT[slot(k)] != 0) return 0;
  int unit = 0;
  if (const int status = run::fioout(name_of(k), unit); status != 0)
    return slot_failed(k, cannot_open, status);
  moncom.MUNIT[slot(k)] = unit;
  return 0;
}

/// One line of the steps monitor at ct.
std::string steps_line(double ct) {
  std::string line;
  for (double v : {ct, tr3com.ERRSUM}) line += ' ' + run::edit_e(v, 15, 7);
  line += ' ' + run::edit_i(tr3com.LDUTNW ? 1 : 0, 1);
  for (int n : force_state().NCALLS) line += ' ' + run::edit_i(n, 6);
  return line;
}

/// One line of the subbunch monitor at ct.
std::string subbunch_line(double ct) {
  const ForceState f = force_state();
  std::string line;
  for (double v : {ct, f.SIGLON, f.SIGRAD, f.SIGVER}) line += ' ' + run::edit_e(v, 15, 7);
  return line;
}

/// The online_monitor block into slot k (steps 3 to 7 of the layer); 0 or the failing status.
int fill_slot(int k) {
  const auto i = slot(k);
  auto& m = moncom;
  const auto given = [](std::string_view kw) { return omtab.given(kw); };
  const auto text = [](std::string_view kw) { return run::word80(omtab.value(kw)); };
  const auto real = [&text](std::string_view kw, double& v) { return run::read_real(text(kw), v); };

  m.MUSED[i] = true;
  m.MACT[i] = false;
  name_of(k) = text("name");
  start_marker(k).clear();
  end_marker(k).clear();
  m.MUNIT[i] = 0;
  m.LSTADF[i] = false;
  m.LENDDF[i] = false;
  m.LSTPDF[i] = false;

  m.MTYPE[i] = mon_phase;
  if (given("type")) {
    const auto it = std::find(type_words.begin(), type_words.end(), text("type"));
    if (it == type_words.end()) return 1;
    m.MTYPE[i] = static_cast<int>(it - type_words.begin());
  }
  m.MFMT[i] = 1;
  if (given("format")) {
    const std::string w = text("format");
    const auto it = std::find(format_words.begin(), format_words.end(), w);
    int code = 0;
    if (it != format_words.end())
      code = static_cast<int>(it - format_words.begin());
    else if (const int status = run::read_int(w, code); status != 0)
      return status;
    // Only the four formats write anything: another code would give empty files.
    if (code < 0 || code > 3) return 1;
    m.MFMT[i] = code;
  }
  m.MPART[i] = 0;
  if (given("particle") && text("particle") != "all") {
    int part = 0;
    if (const int status = run::read_int(text("particle"), part); status != 0) return status;
    if (part < 1) return 1;
    m.MPART[i] = part;
  }

  if (given("start_time_c0") && text("start_time_c0") == "now") {
    start_marker(k) = "now";
    m.CTSTA[i] = 0.0;
  } else if (given("start_time_c0")) {
    if (const int status = real("start_time_c0", m.CTSTA[i]); status != 0) return status;
    m.LSTADF[i] = true;
  } else {
    if (!given("start_time_marker")) return 1;
    start_marker(k) = text("start_time_marker");
    m.CTSTA[i] = 0.0;
    if (given("start_time_shift_c0")) {
      if (const int status = real("start_time_shift_c0", m.CTSTA[i]); status != 0) return status;
    }
  }

  if (given("end_time_c0")) {
    if (const int status = real("end_time_c0", m.CTEND[i]); status != 0) return status;
    m.LENDDF[i] = true;
  } else {
    if (!given("end_time_marker")) return 1;
    end_marker(k) = text("end_time_marker");
    m.CTEND[i] = 0.0;
    if (given("end_time_shift_c0")) {
      if (const int status = real("end_time_shift_c0", m.CTEND[i]); status != 0) return status;
    }
  }

  if (given("time_step_c0")) {
    double step = 0.0;
    if (text("time_step_c0") != "all") {
      if (const int status = real("time_step_c0", step); status != 0) return status;
      if (step < 0.0) return 1;
    }
    m.CTSTP[i] = step;
    m.LSTPDF[i] = true;
  }
  return 0;
}

/// The layer's block and slot choice; 0 or the failing status.
int read_online_monitor() {
  if (const int status = run::assygn(run::getcmd, run::getagu, omtab.view()); status != 0)
    return status;
  if (!omtab.given("name")) return 0;
  // A name is a file name: cut to 80 characters it would name another file.
  if (run::trimr(omtab.value("name")).size() > run::LWORD) return 1;
  const std::string name = run::word80(omtab.value("name"));
  int k = 0;
  for (int j = 1; j <= maxmon && k == 0; ++j)
    if (moncom.MUSED[slot(j)] && name_of(j) == name) k = j;
  if (k != 0) {
    if (const int status = eximon(k); status != 0) return status;
  } else {
    for (int j = 1; j <= maxmon && k == 0; ++j)
      if (!moncom.MUSED[slot(j)]) k = j;
    if (k == 0) return 1;
  }
  return fill_slot(k);
}

}  // namespace

std::string numbered_name(const std::string& name, int count) {
  // The name up to its first run of three blanks.
  std::string base = name.substr(0, name.find("   "));
  char num[16];
  if (count <= 10000) {
    std::snprintf(num, sizeof num, "%05d", count + 10000);
    num[0] = '_';
  } else {
    // The whole count from 10001 on, so that no earlier snapshot is overwritten.
    std::snprintf(num, sizeof num, "_%d", count);
  }
  const std::string tag = num;
  const std::size_t slash = base.rfind('/');
  const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = base.find('.', from);
  if (dot == std::string::npos)
    base += tag;
  else
    base.insert(dot, tag);
  // Not cut to 80 characters: a cut name would be the same file for several counts, so a name
  // that grows past a file name fails its open instead.
  return base;
}

int inimon() {
  moncom = moncom_t{};
  for (auto& n : mo2com.NAMES) n.clear();
  return 0;
}

int lyomon() {
  const int status = read_online_monitor();
  if (status != 0) logpri("error in monitor");
  return status;
}

int inimo2() {
  auto& m = moncom;
  for (int k = 1; k <= maxmon; ++k) {
    const auto i = slot(k);
    if (!m.MUSED[i] || m.MACT[i]) continue;
    if (!m.LSTADF[i]) {
      if (const int j = find_marker(start_marker(k)); j != 0) {
        m.CTSTA[i] += latcom.CTFB[boundary(j)];
        m.LSTADF[i] = true;
      } else if (start_marker(k) == "now") {
        m.CTSTA[i] = prtcls.CTPTCL;
        m.LSTADF[i] = true;
      } else {
        logpri("warning: unknown marker for online_monitor");
      }
    }
    if (!m.LENDDF[i]) {
      if (const int j = find_marker(end_marker(k)); j != 0) {
        m.CTEND[i] += latcom.CTFB[boundary(j)];
        m.LENDDF[i] = true;
      } else {
        logpri("warning: unknown marker for online_monitor");
      }
    }
    const bool active = m.LSTADF[i] && m.LENDDF[i] && m.LSTPDF[i] &&
                        (m.MTYPE[i] != mon_phase || m.MPART[i] <= prtcls.NPART);
    if (active) {
      m.MACT[i] = true;
      m.MCOUNT[i] = 0;
    } else {
      (void)free_slot(k);
      std::string text = "warning: online_monitor=" + name_of(k).substr(0, 20);
      text.resize(44, ' ');
      text += " is not active";
      logpri((run::ListOut() << text).str());
    }
  }
  return 0;
}

int omoni0(double ct) {
  // A failure in any slot is kept: a later slot that opens its file does not clear it.
  int status = 0;
  const auto failed = [&status](int k, int why) {
    const int failure = slot_failed(k, cannot_open, why);
    if (status == 0) status = failure;
  };
  for (int k = 1; k <= maxmon; ++k) {
    const auto i = slot(k);
    if (!moncom.MUSED[i] || moncom.MTYPE[i] != mon_green) continue;
    if (!(ct <= moncom.CTEND[i]) || !fires(k, ct)) continue;
    if (moncom.MUNIT[i] != 0) {
      // The file of an earlier firing was never completed.
      failed(k, 1);
      continue;
    }
    int unit = 0;
    if (const int open = run::fioout(file_of(k), unit); open != 0)
      failed(k, open);
    else
      moncom.MUNIT[i] = unit;
  }
  return status;
}

void green_dump_failed(int k, int status) {
  moncom.MDUMPF += slot_failed(k, "error in online_monitor: cannot rewrite green dump", status);
}

int omonit() {
  const double ct = prtcls.CTPTCL;
  int status = std::exchange(moncom.MDUMPF, 0);
  for (int k = 1; k <= maxmon; ++k) {
    const auto i = slot(k);
    if (!moncom.MUSED[i]) continue;
    if (moncom.MTYPE[i] == mon_green) {
      const int unit = moncom.MUNIT[i];
      if (unit == 0) continue;
      const int write = run::write_line(unit, (run::ListOut() << ct).str());
      moncom.MUNIT[i] = 0;
      // The close writes out what the dump and the line left in the buffer.
      const int close = run::ficout(unit);
      if (write != 0 || close != 0)
        status += slot_failed(k, cannot_write, write != 0 ? write : close);
      continue;
    }
    if (ct > moncom.CTEND[i]) {
      status += eximon(k);
      continue;
    }
    if (!fires(k, ct)) continue;
    const int type = moncom.MTYPE[i];
    const int part = moncom.MPART[i];
    if (type == mon_phase && part == 0) {
      status += std::abs(monito(numbered_name(name_of(k), moncom.MCOUNT[i]), moncom.MFMT[i]));
      continue;
    }
    if (const int open = ensure_open(k); open != 0) {
      status += std::abs(open);
      continue;
    }
    const int unit = moncom.MUNIT[i];
    int write = 0;
    if (type == mon_phase)
      write = monit2(unit, part, part, moncom.MFMT[i], true);
    else if (type == mon_steps)
      write = run::write_line(unit, steps_line(ct));
    else
      write = run::write_line(unit, subbunch_line(ct));
    // The file stays open between firings: the line is written out now, so that a failed write
    // shows at the firing that lost it.
    if (write == 0) write = run::flush_unit(unit);
    if (write != 0) status += slot_failed(k, cannot_write, write);
  }
  return status;
}

int eximon(int k) {
  if (k < 0 || k > maxmon) return 1;
  int status = 0;
  const int first = k == 0 ? 1 : k;
  const int last = k == 0 ? maxmon : k;
  for (int j = first; j <= last; ++j) {
    // A slot released elsewhere may still hold its file: it is closed here as well.
    if (!moncom.MUSED[slot(j)] && moncom.MUNIT[slot(j)] == 0) continue;
    if (const int close = close_file(j); close != 0)
      status += slot_failed(j, cannot_write, close);
    else
      status += free_slot(j);
  }
  return status;
}

}  // namespace qv::beamline
