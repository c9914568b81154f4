#pragma once
// What the benchmark programs share: a scratch folder holding a deck whose lattice layer is read
// as the driver reads it, and silence for the message lines of the timed runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "beamline/lattice.hpp"
#include "beamline/lattice_layer.hpp"
#include "beamline/particles.hpp"
#include "beamline/tracker.hpp"
#include "forces/force_settings.hpp"
#include "run/fileio.hpp"
#include "run/parser.hpp"

namespace qv::bench {

/// Silences standard output (the run's message lines) while alive.
class Quiet {
 public:
  Quiet() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};

/// Starts the program's records afresh in the scratch folder `folder` of the temporary
/// directory and reads the deck text `lattice_deck`, which must begin with a lattice layer.
/// Aborts when anything fails: a benchmark of a broken set-up means nothing.
inline void read_lattice(const std::string& folder, const char* lattice_deck) {
  const auto dir = std::filesystem::temp_directory_path() / folder;
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream("quenvl.in") << lattice_deck;
  Quiet quiet;
  if (run::fiinit("quenvl.in") != 0 || run::inprsr() != 0 || beamline::inilat() != 0 ||
      beamline::iniprt() != 0 || beamline::initrk() != 0 || forces::inifrc() != 0)
    std::abort();
  std::string word;
  if (run::getcmd(word) != 0 || word != "lattice" || beamline::lylatt() != 0) std::abort();
}

}  // namespace qv::bench
