// Thin elements: the thin quadrupole and the discrete element.
#include "beamline/thin_element.hpp"

#include <cmath>
#include <string>

#include "beamline/lattice.hpp"
#include "beamline/position.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"

namespace qv::beamline {

namespace {

using run::logpri;

run::kwdtab<2> tqtab({"effective_length", "quadrupole_k"});
run::kwdtab<3> dftab({"type", "integer", "real"});

/// Reads the position sub-block of a thin element and places its boundary (radius 0, duty off
/// unless given).
int thin_boundary() {
  PositionValues v;
  std::string marker;
  bool duty = false;
  if (const int status = lyposi(v, marker, duty); status != 0) return status;
  return positi(0.0, v, marker, duty);
}

constexpr std::size_t at(int index) { return static_cast<std::size_t>(index); }

/// Reserves the parameter blocks of the thin element at the last boundary: nint integers and
/// nreal reals, at least the 16 of a map for type 1. Every check comes before the counts change,
/// so a failure leaves them as they were; the descriptor then shows empty blocks. The reserved
/// entries hold the list presets until an array fills them.
int reserve(int type, int nint, int nreal) {
  auto& ifb = latcom.IFB[boundary(latcom.NFB)];
  ifb = {0, type, latcom.NILA, latcom.NRLA};
  if (nint < 0) return 1;
  if (nint > ilalen - latcom.NILA) {
    logpri("increase ilalen (latcom)");
    return 1;
  }
  if (nreal < 0 || (type == thin_map && nreal < nmap)) return 1;
  if (nreal > rlalen - latcom.NRLA) {
    logpri("increase rlalen (latcom)");
    return 1;
  }
  for (int i = 0; i < nint; ++i) latcom.ILA[at(latcom.NILA++)] = run::iundef;
  for (int i = 0; i < nreal; ++i) latcom.RLA[at(latcom.NRLA++)] = run::rundef;
  ifb[ifb_ila] = latcom.NILA;
  ifb[ifb_rla] = latcom.NRLA;
  return 0;
}

}  // namespace

void thin_quadrupole_maps(double kl, std::span<double, nthinq> m) {
  for (auto& x : m) x = 0.0;
  for (std::size_t d = 0; d < 4; ++d) {
    m[d * 5] = 1.0;
    m[nmap + d * 5] = 1.0;
  }
  // Entry (i, j) at 0-based position (i - 1) + 4 (j - 1).
  m[1] = -kl;          // M(2,1)
  m[11] = kl;          // M(4,3)
  m[nmap + 4] = kl;    // N(1,2)
  m[nmap + 14] = -kl;  // N(3,4)
}

int lytiqu() {
  int status = run::getspc("{");
  enum class State { start, placed, complete } state = State::start;
  double kl = 0.0;
  std::string word;
  while (status == 0) {
    if (status = run::getcmd(word); status != 0) break;
    if (word == "position" && state == State::start) {
      status = thin_boundary();
      state = State::placed;
    } else if (word == "properties" && state == State::placed) {
      double length = 0.0;
      double k = 0.0;
      status = lytiqp(length, k);
      kl = length * k;
      if (status == 0) status = reserve(thin_map, 0, nthinq);
      state = State::complete;
    } else if (word == "}" && state == State::complete) {
      thin_quadrupole_maps(
          kl, std::span<double, nthinq>(latcom.RLA.data() + latcom.NRLA - nthinq, nthinq));
      return 0;
    } else {
      status = 1;
    }
  }
  logpri("error in thin_quadrupole");
  return status;
}

int lytiqp(double& length, double& k) {
  int status = run::assygn(run::getcmd, run::getagu, tqtab.view());
  if (status == 0 && !(tqtab.given("effective_length") && tqtab.given("quadrupole_k"))) status = 1;
  if (status == 0) status = run::read_real(tqtab.value("effective_length"), length);
  if (status == 0) status = run::read_real(tqtab.value("quadrupole_k"), k);
  // The map holds L k: a product that overflows, or a lens far stronger than any, is refused.
  if (status == 0 && !(std::fabs(length * k) <= max_thin_strength)) {
    logpri("quadrupole strength out of range");
    status = 1;
  }
  if (status != 0) logpri("error in thin_quadrupole_properties");
  return status;
}

int lydifr() {
  int status = run::getspc("{");
  enum class State { start, placed, complete } state = State::start;
  int type = 0;
  int nint = 0;
  int nreal = 0;
  bool int_read = false;
  bool real_read = false;
  std::string word;
  while (status == 0) {
    if (status = run::getcmd(word); status != 0) break;
    if (word == "position" && state == State::start) {
      status = thin_boundary();
      state = State::placed;
    } else if (word == "properties" && state == State::placed) {
      status = lydifp(type, nint, nreal);
      if (status == 0) status = reserve(type, nint, nreal);
      state = State::complete;
    } else if (word == "integer_array" && state == State::complete && !int_read) {
      int_read = true;
      const int end = latcom.IFB[boundary(latcom.NFB)][ifb_ila];
      status = run::getiar(run::getagu, std::span<int>(latcom.ILA.data() + end - nint, at(nint)));
    } else if (word == "real_array" && state == State::complete && !real_read) {
      real_read = true;
      const int end = latcom.IFB[boundary(latcom.NFB)][ifb_rla];
      status =
          run::getrar(run::getagu, std::span<double>(latcom.RLA.data() + end - nreal, at(nreal)));
    } else if (word == "}" && state == State::complete) {
      // A map must come from given values: unset entries would send the particles to infinity,
      // and so would entries far beyond any lens.
      if (type == thin_map) {
        const int begin = latcom.IFB[boundary(latcom.NFB)][ifb_rla] - nreal;
        for (int i = begin; i < begin + nmap; ++i)
          if (!(std::fabs(latcom.RLA[at(i)]) <= max_thin_strength)) status = 1;
      }
      if (status == 0) return 0;
    } else {
      status = 1;
    }
  }
  logpri("error in dicrete_free");
  return status;
}

int lydifp(int& type, int& nint, int& nreal) {
  int status = run::assygn(run::getcmd, run::getagu, dftab.view());
  if (status == 0 && !(dftab.given("type") && dftab.given("integer") && dftab.given("real")))
    status = 1;
  if (status == 0) status = run::read_int(dftab.value("type"), type);
  if (status == 0) status = run::read_int(dftab.value("integer"), nint);
  if (status == 0) status = run::read_int(dftab.value("real"), nreal);
  if (status != 0) logpri("error in dicrete_free_properties");
  return status;
}

}  // namespace qv::beamline
