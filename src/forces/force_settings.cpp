// The force settings, the forces layer, the sub-bunch property table and the wake table.
#include "forces/force_settings.hpp"

#include <string>
#include <string_view>
#include <type_traits>

#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"

namespace qv::forces {

forces_t forces;

namespace {

using run::logpri;

run::kwdtab<21> frctab({"type",         "sigma_long", "relative_long", "test",   "shape",
                        "sigma_rad",    "sigma_vert", "relative_vert", "rintmi", "sigma_file",
                        "use_old_mesh", "sbox",       "rbox",          "shield", "shield_max",
                        "par1",         "par2",       "par3",          "par4",   "par5",
                        "wake_file"});

/// The type words in the order of their codes.
constexpr std::array<std::string_view, 6> type_words = {"none",       "projected",  "csr_p_to_p",
                                                        "csr_p_to_m", "csr_g_to_p", "csr_g_to_m"};

/// Most image bunches of the shielding plates in one evaluation: a gap of 1 mm over a range of
/// 1 m, far more than any vacuum chamber needs.
constexpr double max_images = 1000.0;

bool given(std::string_view kw) { return frctab.given(kw); }
/// The value of a keyword as the 80-character text the layer stores.
std::string text(std::string_view kw) { return run::word80(frctab.value(kw)); }
bool yes(std::string_view kw) { return text(kw) == "yes"; }
/// Reads the value of a keyword as a real into x; the read's status (x unchanged on failure).
int real(std::string_view kw, double& x) { return run::read_real(text(kw), x); }

/// Closes a side file after a failure and gives the failure's status.
int close_failed(int unit, int status) {
  (void)run::ficin(unit);
  return status;
}

/// Sub-bunch property table: rows of ct, sigma_long, sigma_rad, sigma_vert [m].
int read_subtab(const std::string& name) {
  auto& f = forces;
  int unit = 0;
  if (const int status = run::fioin(name, unit); status != 0) {
    run::log_cannot_open("subbunch properties", name);
    return status;
  }
  logpri("read subbunch properties");
  int k = 0;
  for (std::string line;;) {
    const int status = run::next_record(unit, line);
    if (status == -1) break;
    if (status == run::LONG_LINE) {
      logpri("error in subbunch properties: line too long");
      return close_failed(unit, 1);
    }
    if (status != 0) return close_failed(unit, status);
    std::array<double, 4> row{};
    run::ValueList values(line);
    for (double& x : row) {
      if (run::read_real(values.next(), x) != 0) {
        logpri("error in subbunch properties: unreadable row");
        return close_failed(unit, 1);
      }
    }
    f.SUBTAB[static_cast<std::size_t>(k)] = row;
    ++k;
    if (k > 1 && row[ic_ct] < f.SUBTAB[static_cast<std::size_t>(k - 2)][ic_ct]) {
      logpri("first column with c*time is not increasing");
      return close_failed(unit, 1);
    }
    if ((f.LFILEL && row[ic_long] <= 0.0) || (f.LFILER && row[ic_rad] <= 0.0) ||
        (f.LFILEV && row[ic_vert] <= 0.0)) {
      logpri("file with nonepositive subbunch length");
      return close_failed(unit, 1);
    }
    if (k == matist) {
      logpri("too many points in file: increase matist");
      return close_failed(unit, 1);
    }
  }
  f.NSUBTAB = k;
  if (k == 0) return close_failed(unit, 1);
  return run::ficin(unit);
}

/// Wake table: a header of lines holding "!", then SIGWAK, STPWAK, N1WAK and N2WAK on lines of
/// their own, then the N2WAK - N1WAK + 1 samples one per line.
int read_wake(const std::string& name) {
  auto& f = forces;
  int unit = 0;
  if (const int status = run::fioin(name, unit); status != 0) {
    run::log_cannot_open("wake file", name);
    return status;
  }
  logpri("read wakefile: " + name);
  const auto fail = [unit](std::string_view what) {
    logpri("error in wake file: ??? " + std::string(what));
    return close_failed(unit, 1);
  };

  // The header ends at the first line without "!" in its 72 characters, which holds SIGWAK.
  std::string line;
  int status = 0;
  for (;;) {
    status = run::read_line(unit, line);
    if (status != 0) break;
    line = run::msg72(line);
    if (line.find('!') == std::string::npos) break;
    logpri(line);
  }
  if (status > 0) return close_failed(unit, status);
  if (status == run::LONG_LINE) return fail("line too long");
  if (status != 0 || run::read_real(run::ValueList(line).next(), f.SIGWAK) != 0 || f.SIGWAK <= 0.0)
    return fail("sigwak.le.0");

  // Each further item is the first value of a record of its own; the end of the file reads as
  // an unreadable item.
  const auto item = [&](auto& x) {
    status = run::next_record(unit, line);
    if (status != 0) return 1;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(x)>, int>)
      return run::read_int(run::ValueList(line).next(), x);
    else
      return run::read_real(run::ValueList(line).next(), x);
  };
  const auto io_failed = [&] { return status > 0; };
  // A failed item: the failed read's status, or the wake file's line for what was wrong.
  const auto item_failed = [&](std::string_view what) {
    if (io_failed()) return close_failed(unit, status);
    return fail(status == run::LONG_LINE ? "line too long" : what);
  };

  if (item(f.STPWAK) != 0 || f.STPWAK <= 0.0) return item_failed("stpwak.le.0");
  if (item(f.N1WAK) != 0 || f.N1WAK * f.STPWAK > -3.0 * f.SIGWAK)
    return item_failed("n1wak*stpwak > -3*sigwak");
  if (item(f.N2WAK) != 0 || f.N2WAK * f.STPWAK < 3.0 * f.SIGWAK)
    return item_failed("n2wak*stpwak < 3*sigwak");
  const long long count = static_cast<long long>(f.N2WAK) - f.N1WAK + 1;
  if (count > narcsr) return fail("n2wak-n1wak+1.>.narcsr");
  for (long long k = 0; k < count; ++k) {
    if (item(f.WAKE[static_cast<std::size_t>(k)]) != 0) return item_failed("data array");
  }
  return run::ficin(unit);
}

/// Group 1, types 1 to 5: the sub-bunch length and the shielding plates.
int read_length_and_shield() {
  auto& f = forces;
  bool noted = false;
  if (!given("sigma_long")) {
    noted = true;
  } else if (text("sigma_long") == "file") {
    f.LFILEL = true;
  } else if (text("sigma_long") == "relative") {
    f.LRELL = true;
    if (!given("relative_long") || real("relative_long", f.RELLON) != 0 ||
        !(f.RELLON > 0.0 && f.RELLON <= 2.0))
      noted = true;
  } else {
    f.LRELL = false;
    if (real("sigma_long", f.SIGLON) != 0 || f.SIGLON <= 0.0) noted = true;
  }
  if (given("shield")) {
    if (const int status = real("shield", f.SHIELD); status != 0) return status;
    if (f.SHIELD < 0.0) noted = true;
  }
  if (given("shield_max")) {
    if (const int status = real("shield_max", f.SHIMAX); status != 0) return status;
    if (f.SHIMAX <= 0.0) return 1;
  }
  // Every evaluation sums shield_max / shield image bunches of the plates.
  if (f.SHIELD > 0.0 && !(f.SHIMAX / f.SHIELD <= max_images)) {
    logpri("too many shielding images: shield_max/shield > 1000");
    return 1;
  }
  return noted ? 1 : 0;
}

/// Steps 5b to 5e, an ellipsoidal sub-bunch: its transverse sizes and observation cells.
int read_ellipsoid() {
  auto& f = forces;
  bool noted = false;
  f.LRELR = true;
  f.LFILER = false;
  if (given("sigma_rad")) {
    if (text("sigma_rad") == "file") {
      f.LFILER = true;
    } else {
      f.LRELR = false;
      if (const int status = real("sigma_rad", f.SIGRAD); status != 0) return status;
      if (f.SIGRAD <= 0.0) return 1;
    }
  }
  if (!given("sigma_vert")) {
    f.RELVER = 1.0;
    f.LRELV = true;
  } else if (text("sigma_vert") == "file") {
    f.LFILEV = true;
  } else if (text("sigma_vert") == "relative") {
    f.LRELV = true;
    if (!given("relative_vert")) {
      noted = true;
    } else {
      if (const int status = real("relative_vert", f.RELVER); status != 0) return status;
      if (!(f.RELVER > 0.0 && f.RELVER <= 2.0)) noted = true;
    }
  } else {
    f.LRELV = false;
    if (const int status = real("sigma_vert", f.SIGVER); status != 0) return status;
    if (f.SIGVER <= 0.0) noted = true;
  }
  if (given("sbox")) {
    if (const int status = real("sbox", f.SBOX); status != 0) return status;
    if (f.SBOX <= 0.0) noted = true;
    if (f.SBOX > 1.0) logpri("warning: large sbox");
  }
  if (given("rbox")) {
    if (const int status = real("rbox", f.RBOX); status != 0) return status;
    if (f.RBOX <= 0.0) return 1;
    if (f.RBOX > 1.0) logpri("warning: large rbox");
  }
  return noted ? 1 : 0;
}

/// Group 2, types 2 to 5: the sub-bunch shape and the settings of the field methods.
int read_shape_and_mesh() {
  auto& f = forces;
  if (!given("shape") || text("shape") == "sphere") {
    f.ISHAPE = shape_sphere;
  } else if (text("shape") == "ellipsoid") {
    // An ellipsoid without its own transverse sizes is a sphere.
    f.ISHAPE = given("sigma_rad") || given("sigma_vert") ? shape_ellipsoid : shape_sphere;
  } else {
    return 1;
  }
  if (f.ISHAPE == shape_ellipsoid) {
    if (const int status = read_ellipsoid(); status != 0) return status;
  }
  bool noted = false;
  if (given("rintmi")) {
    if (real("rintmi", f.RINTMI) != 0 || f.RINTMI <= 0.0) noted = true;
  } else {
    f.RINTMI = 1e-9;
  }
  if (given("use_old_mesh")) f.LOLDMS = yes("use_old_mesh");
  return noted ? 1 : 0;
}

/// Group 3, all types: the sub-bunch table, the test output, par1 to par5 and the wake table.
int read_common() {
  auto& f = forces;
  if (f.LFILEL || f.LFILER || f.LFILEV) {
    if (!given("sigma_file")) {
      logpri("file with subbunch properties is not specified");
      return 1;
    }
    if (const int status = read_subtab(frctab.value("sigma_file")); status != 0) return status;
  }
  f.LTEST = given("test") && yes("test");
  constexpr std::array<std::string_view, 5> par = {"par1", "par2", "par3", "par4", "par5"};
  for (std::size_t i = 0; i < par.size(); ++i) {
    if (!given(par[i])) continue;
    if (const int status = real(par[i], f.PAR[i]); status != 0) return status;
  }
  f.LWAKE = given("wake_file");
  if (f.LWAKE) return read_wake(frctab.value("wake_file"));
  return 0;
}

/// The sub-bunch sizes against their bounds, wherever the block fixes them: a number given, or
/// every row of the sub-bunch table (a size between two rows keeps every bound that both rows
/// keep). A size relative to the bunch is checked at each evaluation. 0, or 1 after the line.
int check_sizes() {
  const auto& f = forces;
  const bool fields = f.ITYPE >= static_cast<int>(ForceType::csr_p_to_p);
  const bool transverse = fields && f.ISHAPE == shape_ellipsoid;
  const auto fault = [&](const std::array<double, 4>& row) {
    const std::optional<double> sl = f.LFILEL  ? row[ic_long]
                                     : f.LRELL ? std::nullopt
                                               : std::optional(f.SIGLON);
    if (!transverse) return subbunch_size_fault(sl, std::nullopt, std::nullopt, fields);
    const std::optional<double> sr = f.LFILER ? row[ic_rad] : f.LRELR ? sl : f.SIGRAD;
    const std::optional<double> sv = f.LFILEV  ? row[ic_vert]
                                     : f.LRELV ? std::nullopt
                                               : std::optional(f.SIGVER);
    return subbunch_size_fault(sl, sr, sv, fields);
  };
  const bool table = f.LFILEL || (transverse && (f.LFILER || f.LFILEV));
  const int rows = table ? f.NSUBTAB : 1;
  for (int k = 0; k < rows; ++k) {
    if (const auto line = fault(f.SUBTAB[static_cast<std::size_t>(k)]); !line.empty()) {
      logpri(line);
      return 1;
    }
  }
  return 0;
}

int read_forces() {
  auto& f = forces;
  f.SIGLON = 0.0;
  f.SIGRAD = 0.0;
  f.SIGVER = 0.0;
  f.SBOX = 0.5;
  f.RBOX = 0.5;
  f.SHIELD = 0.0;
  f.SHIMAX = 0.3;
  f.LOLDMS = true;
  f.LFILEL = false;
  f.LFILER = false;
  f.LFILEV = false;
  f.LWAKE = false;
  if (const int status = run::assygn(run::getcmd, run::getagu, frctab.view()); status != 0)
    return status;
  if (!given("type")) return 1;
  std::size_t code = 0;
  while (code < type_words.size() && type_words[code] != text("type")) ++code;
  if (code == type_words.size()) return 1;
  f.ITYPE = static_cast<int>(code);
  if (f.ITYPE != static_cast<int>(ForceType::none)) {
    if (const int status = read_length_and_shield(); status != 0) return status;
  }
  if (f.ITYPE >= static_cast<int>(ForceType::csr_p_to_p)) {
    if (const int status = read_shape_and_mesh(); status != 0) return status;
  }
  if (const int status = read_common(); status != 0) return status;
  return f.ITYPE == static_cast<int>(ForceType::none) ? 0 : check_sizes();
}

}  // namespace

std::string_view subbunch_size_fault(std::optional<double> sl, std::optional<double> sr,
                                     std::optional<double> sv, bool fields) {
  // Written so that a size that is not finite breaks the bounds as well.
  const auto above = [](std::optional<double> a, double bound) { return a && !(*a <= bound); };
  const auto below = [fields](std::optional<double> a) {
    return fields && a && !(*a >= min_subbunch_size);
  };
  const auto apart = [](std::optional<double> a, std::optional<double> b, double ratio) {
    return a && b && !(*a <= ratio * *b && *b <= ratio * *a);
  };
  if (above(sl, max_subbunch_size)) return "sub-bunch length above 1 m";
  if (above(sr, max_subbunch_size) || above(sv, max_subbunch_size))
    return "sub-bunch size above 1 m";
  if (apart(sr, sv, max_transverse_ratio))
    return "sub-bunch sizes sigma_rad and sigma_vert apart by more than 1e3";
  if (apart(sr, sl, max_length_ratio) || apart(sv, sl, max_length_ratio))
    return "sub-bunch size and length apart by more than 1e4";
  if (below(sl)) return "sub-bunch length below 1e-9 m";
  if (below(sr) || below(sv)) return "sub-bunch size below 1e-9 m";
  return {};
}

int inifrc() {
  forces.PAR.fill(0.0);
  forces.ITYPE = static_cast<int>(ForceType::none);
  forces.NCALLS.fill(0);
  forces.NFAIL = 0;
  return 0;
}

int lyforc() {
  const int status = read_forces();
  if (status != 0) logpri("error in force");
  return status;
}

namespace {
/// Logs one summary line: the label, then the value in free format.
template <class T>
void line(std::string_view label, T value) {
  run::logpri((run::ListOut() << label << value).str());
}
/// Logs one summary line of text alone, as a free-format record.
void line(std::string_view text) { run::logpri((run::ListOut() << text).str()); }
}  // namespace

void log_force_summary(int ncpu) {
  const auto& f = forces;
  const auto type = static_cast<ForceType>(f.ITYPE);
  switch (type) {
    case ForceType::none:
      line("without self force");
      break;
    case ForceType::projected: {
      line(f.LWAKE ? "with 'projected' force + wake" : "with 'projected' force");
      if (f.SHIELD != 0.0) {
        line("  shield             =", f.SHIELD);
        line("  shield_max         =", f.SHIMAX);
      }
      if (f.LWAKE) {
        line("  wake_sigma         =", f.SIGWAK);
        line("  wake_step          =", f.STPWAK);
        line("  wake_index_low     =", f.N1WAK);
        line("  wake_index_high    =", f.N2WAK);
      }
      constexpr std::array<std::string_view, 5> labels{
          "  par1               =", "  par2               =", "  par3               =",
          "  par4               =", "  par5               ="};
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (f.PAR[i] == 0.0) continue;
        line(labels[i], f.PAR[i]);
        if (i == 3) line("    csr_field :=csr_field *(1-par4)");
        if (i == 4) line("    wake_field:=wake_field*(1-par5)");
      }
      break;
    }
    case ForceType::csr_p_to_p:
    case ForceType::csr_p_to_m:
    case ForceType::csr_g_to_p:
    case ForceType::csr_g_to_m: {
      const std::string_view name = type_words[static_cast<std::size_t>(f.ITYPE)];
      if (ncpu < 2)
        run::logpri((run::ListOut() << "with '" << name << "' force").str());
      else
        run::logpri((run::ListOut() << "with '" << name << "' force on " << ncpu << " cpus").str());
      if (type == ForceType::csr_p_to_m || type == ForceType::csr_g_to_m) {
        line("sbox                 =", f.SBOX);
        line("rbox                 =", f.RBOX);
      }
      if (f.SHIELD != 0.0) {
        line("shield               =", f.SHIELD);
        line("shield_max           =", f.SHIMAX);
      }
      break;
    }
  }
}

}  // namespace qv::forces
