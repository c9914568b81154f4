// Fuzz target over the side-file readers: the first byte of an input chooses one of the fixed
// decks below (its value modulo their number, so '0' to '7' in a text seed), the rest is the
// side file "data" that deck reads. No deck tracks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.hpp"

namespace {

// A small lattice for the monitor deck: one dipole, a drift and a quadrupole.
#define QV_LATTICE                                                                  \
  "lattice {\n"                                                                     \
  "  dipole { position { rho = 1  psi = 0  marker = b1 } properties { r = 5 }\n"    \
  "           position { delta_s = 0.5  psi = 0  marker = b2 } }\n"                 \
  "  quadrupole { position { delta_s = 1  psi = 0 } properties { strength = 2 }\n"  \
  "               position { delta_s = 0.2  psi = 0 } }\n"                          \
  "}\n"

constexpr std::array<std::string_view, 8> decks = {
    // 0: fmt1 particle data, momentum averaged over the bunch
    "particles { reference_momentum = average  array = #file { name = data } }\nexit\n",
    // 1: fmt2 particle data with a reference point and angle and a given momentum
    "particles { format = fmt2  reference_momentum = 5e8  reference_point_x = 1\n"
    "  reference_point_phi = 30  array = #file { name = data } }\nexit\n",
    // 2: orvex particle data
    "particles { format = orvex  array = #file { name = data } }\nexit\n",
    // 3: fmt2 data on a lattice, written back by monitors (the run preparation's crossing
    // history of the reference particle included)
    QV_LATTICE
    "particles { format = fmt2  array = #file { name = data } }\n"
    "monitor { format = fmt3  name = m3.dat }\nmonitor { format = fmt1  name = m1.dat }\nexit\n",
    // 4: time grid file
    "track_step { ct_step_max = 0.01  time_grid_file = data }\nexit\n",
    // 5: sub-bunch table for every size
    "forces { type = csr_p_to_p  sigma_long = file  shape = ellipsoid  sigma_rad = file\n"
    "  sigma_vert = file  sigma_file = data }\nexit\n",
    // 6: wake table
    "forces { type = projected  sigma_long = 1e-3  wake_file = data  par5 = 0.5 }\nexit\n",
    // 7: an included deck file
    "#file { name = data }\nexit\n",
};

#undef QV_LATTICE

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qv::fuzz::start(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const auto deck = decks[data[0] % decks.size()];
  const std::string_view side(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Particle data and the included file are read as deck text: past a "}" they may hold any
  // layer, a tracker layer and file names among them.
  if (!qv::fuzz::stays_inside(side) || side.find("tracker") != std::string_view::npos) return -1;
  const qv::fuzz::InputFile files[] = {{"quenvl.in", deck}, {"data", side}};
  if (qv::fuzz::run_deck(files) == -2)
    qv::fuzz::keep_run_end({reinterpret_cast<const char*>(data), size});
  return 0;
}
