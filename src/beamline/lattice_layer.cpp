// The "lattice" layer and its magnet blocks.
#include "beamline/lattice_layer.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "beamline/lattice.hpp"
#include "beamline/position.hpp"
#include "beamline/thin_element.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"

namespace qv::beamline {

namespace {

using run::logpri;

/// The properties sub-block's keywords; which are accepted is set per element before each block.
run::kwdtab<6> protab({"r", "strength", "alpha", "horizontal_offset", "vertical_offset", "poles"});

/// Writes a line to standard output of the master directly, never to the log.
void print_direct(const std::string& line) {
  bool master = false;
  int id = 0;
  int ncpu = 0;
  run::cmpifo(master, id, ncpu);
  if (!master) return;
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

/// The magnet parameters read from a properties sub-block.
struct Magnet {
  double radius = 0.0;    ///< bending radius [m], 0 for a straight section
  double strength = 0.0;  ///< multipole strength
  double alpha = 0.0;     ///< rotation of the multipole about the orbit [rad]
  double hoffset = 0.0;   ///< horizontal offset [m]
  double voffset = 0.0;   ///< vertical offset [m]
  int order = 0;          ///< 1 dipole, n >= 2 multipole of n pairs of poles
};

/// Reads a position sub-block of a magnet block, places its boundary with the radius r and writes
/// the boundary's descriptor; a multipole's exit boundary (`m` given, order >= 2) gets its order
/// and four reals. Both capacities are checked before either count changes.
int magnet_boundary(double r, const Magnet* m) {
  PositionValues v;
  std::string marker;
  bool duty = true;
  if (const int status = lyposi(v, marker, duty); status != 0) return status;
  if (const int status = positi(r, v, marker, duty); status != 0) return status;
  auto& ifb = latcom.IFB[boundary(latcom.NFB)];
  if (m == nullptr || m->order < 2) {
    ifb = {1, kind_dipole, latcom.NILA, latcom.NRLA};
    return 0;
  }
  ifb = {1, kind_multipole, latcom.NILA, latcom.NRLA};
  // The work of integrating the section grows with its length and strength.
  const double length =
      latcom.FB[boundary(latcom.NFB)][fb_s] - latcom.FB[boundary(latcom.NFB - 1)][fb_s];
  if (length > max_multipole_length || std::fabs(m->strength) * length > max_multipole_kick) {
    logpri("multipole too long or too strong");
    return 1;
  }
  if (latcom.NILA + 1 > ilalen) {
    logpri("global constant ilalen too small");
    return 1;
  }
  if (latcom.NRLA + 4 > rlalen) {
    logpri("global constant rlalen too small");
    return 1;
  }
  latcom.ILA[static_cast<std::size_t>(latcom.NILA++)] = m->order;
  for (const double x : {m->hoffset, m->voffset, m->strength, m->alpha})
    latcom.RLA[static_cast<std::size_t>(latcom.NRLA++)] = x;
  ifb[ifb_ila] = latcom.NILA;
  ifb[ifb_rla] = latcom.NRLA;
  return 0;
}

}  // namespace

int lylatt() {
  (void)inilat();
  int status = run::getspc("{");
  std::string word;
  while (status == 0) {
    if (status = run::getcmd(word); status != 0) break;
    if (word == "}") break;
    if (word == "dipole") {
      status = lymult(1);
    } else if (word == "quadrupole") {
      status = lymult(2);
    } else if (word == "multipole") {
      status = lymult(0);
    } else if (word == "thin_quadrupole") {
      status = lytiqu();
    } else if (word == "discrete_free") {
      status = lydifr();
    } else {
      status = 1;
    }
  }
  if (status == 0) {
    // Section lengths, then the summary, whatever the lengths were.
    for (int k = 1; k < latcom.NFB; ++k) {
      const double length = latcom.FB[boundary(k + 1)][fb_s] - latcom.FB[boundary(k)][fb_s];
      print_direct((run::ListOut() << "section" << k << " length=" << length).str());
      if (length < 0.0) ++status;
    }
    const int written = latout();
    if (status == 0) status = written;
    logpri("end of lattice definition");
  }
  if (status != 0) logpri("error in lattice");
  return status;
}

int lymult(int order) {
  if (const int status = run::getspc("{"); status != 0) {
    logpri("error in dipole/multipole");
    return status;
  }
  enum class State { start, entry, properties, closed } state = State::start;
  Magnet m;
  m.order = order;
  std::string word;
  for (;;) {
    int status = run::getcmd(word);
    if (status == 0) {
      if (word == "}") return 0;
      if (word == "position" && state == State::start) {
        status = magnet_boundary(0.0, nullptr);
        state = State::entry;
      } else if (word == "properties" && state == State::entry) {
        status = lymupr(m.radius, m.strength, m.alpha, m.hoffset, m.voffset, m.order);
        state = State::properties;
      } else if (word == "position" && state == State::properties) {
        status = magnet_boundary(m.radius, &m);
        state = State::closed;
      } else {
        status = 1;
      }
    }
    if (status != 0) {
      logpri("error in dipole/multipole");
      return status;
    }
  }
}

int lymupr(double& radius, double& strength, double& alpha, double& hoffset, double& voffset,
           int& order) {
  radius = 0.0;
  strength = 0.0;
  alpha = 0.0;
  hoffset = 0.0;
  voffset = 0.0;
  const bool dipole = order == 1;
  const bool multipole = order == 0;
  for (std::size_t i = 0; i < protab.CID.size(); ++i) protab.LVALID[i] = !dipole;
  protab.LVALID[protab.at("r")] = dipole;
  protab.LVALID[protab.at("poles")] = multipole;

  int status = run::assygn(run::getcmd, run::getagu, protab.view());
  const struct {
    const char* name;
    double* value;
  } reals[] = {{"r", &radius},
               {"strength", &strength},
               {"alpha", &alpha},
               {"horizontal_offset", &hoffset},
               {"vertical_offset", &voffset}};
  for (const auto& r : reals) {
    if (status != 0) break;
    const auto i = protab.at(r.name);
    if (protab.LVALID[i] && protab.LSET[i]) status = run::read_real(protab.CVAL[i], *r.value);
  }
  // A radius bends within the lattice's extent; an axis lies within it.
  if (status == 0 && radius != 0.0 &&
      !(std::fabs(radius) >= min_radius && std::fabs(radius) <= max_extent)) {
    logpri("bending radius out of range");
    status = 1;
  }
  if (status == 0 && !(std::fabs(hoffset) <= max_extent && std::fabs(voffset) <= max_extent)) {
    logpri("offset out of range");
    status = 1;
  }
  if (status == 0 && multipole) {
    int poles = 0;
    if (!protab.given("poles") || run::read_int(protab.value("poles"), poles) != 0 ||
        poles % 2 != 0 || poles < 2 || poles > max_poles) {
      logpri("undefined or invalid pole number");
      status = 1;
    } else {
      order = poles / 2;
    }
  }
  if (status != 0) {
    logpri("error in dipole/multipole_properties");
    return status;
  }
  alpha = alpha / 180.0 * std::numbers::pi;
  return 0;
}

}  // namespace qv::beamline
