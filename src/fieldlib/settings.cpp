// Settings of the field library: the one entry that takes them by name, the check that every
// field evaluation starts with, and the transverse shape of the sub-bunch.
#include <algorithm>
#include <cmath>
#include <string>

#include "fieldlib/internal.hpp"
#include "run/cmplib.hpp"
#include "run/freefmt.hpp"
#include "run/text.hpp"

namespace qv::fieldlib {

namespace {

/// A logical setting given as a real: true when it rounds (halves away from zero) to 1.
bool flag_of(double v) { return std::round(v) == 1.0; }

/// The derived members of the elliptic model, from the current sizes.
void elliptic_sizes() {
  fcdata.SIGMIN = std::min(fcdata.SIGMAZ, fcdata.SIGMAR);
  fcdata.SIGDIF =
      std::sqrt(std::abs(fcdata.SIGMAZ * fcdata.SIGMAZ - fcdata.SIGMAR * fcdata.SIGMAR));
  fcdata.LZWIDE = fcdata.SIGMAZ > fcdata.SIGMAR;
}

/// Selects the method through finit's own record and the shape record.
void set_method(int n) {
  fincom.METH = n;
  fcoini("method", n);
}

/// The ribbon along the vertical axis.
void vertical_ribbon() {
  fcoini("ex", 0.0);
  fcoini("ey", 0.0);
  fcoini("ez", 1.0);
}

/// Applies each default once per process.
void apply_defaults() {
  auto once = [](std::size_t d, auto apply) {
    if (!fincom.LDEF[d]) {
      apply();
      fincom.LDEF[d] = true;
    }
  };
  once(def_notalman, [] { setup.notalman = false; });
  once(def_nogamma2, [] { setup.nogamma2 = false; });
  once(def_hmax, [] { xxtmp.hmax = 0.5; });
  once(def_zsymmetry, [] { setup.zsymmetry = false; });
  once(def_1dmirror, [] { setup.mirror1d = false; });
  once(def_1dpoleex, [] { setup.poleex1d = false; });
}

/// A checked setting: its value slot and whether the name selects it.
struct Checked {
  const char* name;   ///< the setting's name
  const char* alias;  ///< a second accepted spelling, or nullptr
  const char* label;  ///< the 17-character label of the check's report
  double* value;      ///< where it is stored
};

constexpr std::array<Checked, NSETCK> checked = {{
    {"hc", nullptr, "undefined hc    =", &setup.hc},
    {"q0", nullptr, "undefined q0    =", &setup.q0},
    {"sigmat", nullptr, "undefined sigmat=", &setup.sigmat},
    {"xnsigt", nullptr, "undefined xnsigt=", &setup.xnsigt},
    {"Rintmi", "rintmi", "undefined Rintmi=", &acclim.Rintmi},
    {"Rintma", "rintma", "undefined Rintma=", &acclim.Rintma},
    {"Slow", "slow", "undefined Slow  =", &acclim.Slow},
    {"Shigh", "shigh", "undefined Shigh =", &acclim.Shigh},
    {"sstpma", nullptr, "undefined sstpma=", &acclim.sstpma},
    {"relacc", nullptr, "undefined relacc=", &acclim.relacc},
}};

/// Clears the given-flags of settings out of range; ends the run with the report when any
/// required setting is then missing.
void check() {
  auto& set = fincom.LSET;
  if (!(setup.hc >= 0.0)) set[set_hc] = false;
  if (!(setup.q0 > 0.0)) set[set_q0] = false;
  if (!(setup.sigmat > 0.0)) set[set_sigmat] = false;
  if (!(setup.xnsigt >= 0.0)) set[set_xnsigt] = false;
  if (!(acclim.Rintmi > 0.0 && acclim.Rintmi < acclim.Rintma)) {
    set[set_Rintmi] = false;
    set[set_Rintma] = false;
  }
  if (!(acclim.Shigh > acclim.Slow)) {
    set[set_Slow] = false;
    set[set_Shigh] = false;
  }
  if (!(acclim.sstpma > 0.0)) set[set_sstpma] = false;
  if (!(acclim.relacc > 0.0)) set[set_relacc] = false;
  if (std::all_of(set.begin(), set.end(), [](bool b) { return b; })) return;

  fieldp("error in finit: undefined setings");
  std::size_t last = 0;
  for (std::size_t i = 0; i < NSETCK; ++i)
    if (!set[i]) last = i;
  for (std::size_t i = 0; i < NSETCK; ++i) {
    if (set[i]) continue;
    run::ListOut line;
    line << checked[i].label << *checked[i].value;
    const std::string text = line.str().substr(1);
    if (i == last) run::run_ends(text);
    fieldp(text);
  }
}

}  // namespace

void fieldp(std::string_view text) { run::put_line(text); }

void fld_fatal(std::string_view first, std::string_view second) {
  fieldp(first);
  run::run_ends(second);
}

void finit(std::string_view name_in, double v) {
  const std::string_view name = run::trimr(name_in);
  if (fincom.LFIRST) {
    fincom.LFIRST = false;
    set_method(method_line);
  }
  apply_defaults();

  if (name == "method") {
    if (v < 0.0 || v > 3.0) return;
    const int n = static_cast<int>(v + 0.5);
    set_method(n);
    if (n == method_ribbon) vertical_ribbon();
  } else if (name == "sigmaz") {
    if (v <= 0.0) {
      set_method(method_line);
    } else if (fincom.METH != method_line) {
      fcoini("sigmaz", v);
    } else {
      set_method(method_ribbon);
      fcoini("sigmaz", v);
      vertical_ribbon();
    }
  } else if (name == "xnsigz") {
    return;
  } else if (name == "sigmar") {
    if (v > 0.0) {
      set_method(method_elliptic);
      fcoini("sigmar", v);
    } else {
      set_method(method_line);
    }
  } else if (name == "check") {
    check();
  } else if (name == "notalman") {
    setup.notalman = flag_of(v);
  } else if (name == "nogamma2") {
    setup.nogamma2 = flag_of(v);
  } else if (name == "zsymmetry") {
    setup.zsymmetry = flag_of(v);
  } else if (name == "1dmirror") {
    setup.mirror1d = flag_of(v);
  } else if (name == "1dpoleex") {
    setup.poleex1d = flag_of(v);
  } else if (name == "hmax") {
    xxtmp.hmax = v;
  } else {
    for (std::size_t i = 0; i < NSETCK; ++i) {
      const Checked& c = checked[i];
      if (name == c.name || (c.alias != nullptr && name == c.alias)) {
        *c.value = v;
        fincom.LSET[i] = true;
        return;
      }
    }
    fld_fatal("error in fld_cont/finit: unknown action", name);
  }
}

void fcoini(std::string_view name_in, double v) {
  const std::string_view name = run::trimr(name_in);
  if (name == "method") {
    fcdata.METHOD = static_cast<int>(std::round(v));
  } else if (name == "sigmaz") {
    fcdata.SIGMAZ = v;
  } else if (name == "sigmar") {
    fcdata.SIGMAR = v;
  } else if (name == "ex") {
    fcdata.EAXIS[0] = v;
    return;
  } else if (name == "ey") {
    fcdata.EAXIS[1] = v;
    return;
  } else if (name == "ez") {
    fcdata.EAXIS[2] = v;
    return;
  } else {
    fld_fatal("error in fld_conv/fcoini: unknown action", name);
  }
  if (fcdata.METHOD == method_elliptic) elliptic_sizes();
}

void fcoget(std::string_view name_in, double& v) {
  const std::string_view name = run::trimr(name_in);
  if (name == "method") {
    v = fcdata.METHOD;
  } else if (name == "sigmaz") {
    v = fcdata.SIGMAZ;
  } else if (name == "sigmar") {
    v = fcdata.SIGMAR;
  } else if (name == "ex") {
    v = fcdata.EAXIS[0];
  } else if (name == "ey") {
    v = fcdata.EAXIS[1];
  } else if (name == "ez") {
    v = fcdata.EAXIS[2];
  } else {
    fld_fatal("error in fld_conv/fcoget: unknown action", name);
  }
}

}  // namespace qv::fieldlib
