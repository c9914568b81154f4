// Fuzz target over the whole deck reader: the driver reads "quenvl.in" with every layer, its
// "#file" includes and the side files the layers open (particle data, time grid, sub-bunch and
// wake tables).
//
// An input is the deck, optionally followed by side files, each introduced by a line
// "%%% NAME" (NAME relative, at most one folder deep):
//     lattice { ... }
//     particles { array = #file { name = bunch.dat } }
//     %%% bunch.dat
//     0 0 0 0 0 0 0
//     ...
// Inputs that hold both "tracker" and "particles" are refused: only then can a tracking run
// start, and tracking a fuzzed bunch may take any time (side files alone are fuzzed by
// fuzz_side). Inputs that could name a path outside the working folder are refused as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace {

constexpr std::string_view separator = "%%% ";

/// Splits an input into the deck and its side files; a section with an unusable name is left
/// out, and a later section of the same name replaces an earlier one.
std::vector<qv::fuzz::InputFile> split(std::string_view input) {
  std::vector<qv::fuzz::InputFile> files;
  std::string name = "quenvl.in";
  std::size_t begin = 0;  // first byte of the current file
  const auto close = [&](std::size_t end) {
    if (qv::fuzz::plain_name(name)) files.push_back({name, input.substr(begin, end - begin)});
  };
  for (std::size_t line = 0; line < input.size();) {
    const std::size_t eol = std::min(input.find('\n', line), input.size());
    const std::size_t next = std::min(eol + 1, input.size());
    if (input.substr(line).starts_with(separator)) {
      close(line);
      auto n = input.substr(line + separator.size(), eol - line - separator.size());
      if (!n.empty() && n.back() == '\r') n.remove_suffix(1);
      name = std::string(n);
      begin = next;
    }
    line = next;
  }
  close(input.size());
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qv::fuzz::start(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!qv::fuzz::stays_inside(input)) return -1;
  if (input.find("tracker") != std::string_view::npos &&
      input.find("particles") != std::string_view::npos)
    return -1;
  const auto files = split(input);
  if (qv::fuzz::run_deck(files) == -2) qv::fuzz::keep_run_end(input);
  return 0;
}
