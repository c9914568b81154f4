// The fuzz harness shared by the targets.
#include "harness.hpp"

#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "beamline/particles.hpp"
#include "driver/quenvl.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"

namespace qv::fuzz {

namespace {

namespace fs = std::filesystem;

/// Thrown by the run-ends handler: a kernel found a fatal state and the deck is over.
struct RunEnded {};

std::string ended_line;  ///< the line of the last run a kernel ended

[[noreturn]] void leave_deck(std::string_view line) {
  ended_line = line;
  throw RunEnded{};
}

fs::path home;  ///< the working directory the fuzzer was started in
fs::path work;  ///< this process's private working folder

void remove_work() {
  std::error_code ec;
  if (!work.empty()) fs::remove_all(work, ec);
}

/// Empties the working folder.
void clear_work() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(work, ec)) fs::remove_all(entry.path(), ec);
}

/// The records that the start-up initialisers leave as they found them: a fresh job holds zeros
/// there, and an earlier input must not show through.
void reset_records() {
  auto& p = beamline::prtcls;
  p.CTPTCL = 0.0;
  p.P0 = 0.0;
  p.RMSLON = 0.0;
  p.RMSRAD = 0.0;
  p.RMSVER = 0.0;
  p.IQSIGN = 1;
}

/// Closes every unit a run may have left open (deck, includes, side files, monitors, log).
void close_units() {
  for (int unit = 0; unit <= run::IULOG; ++unit) (void)run::close_unit(unit);
  run::iopcom.LLOG = false;
  run::iopcom.LUNIT.fill(false);
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool token_boundary(char c) {
  switch (c) {
    case ' ': case ',': case ';': case '\n': case '\r':
    case '(': case ')': case '{': case '}': case '[': case ']': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

void start(int* argc, char*** argv) {
  // MPI keeps some of its start-up allocations to the end of the process: not what the leak
  // checker is after.
#if __has_feature(address_sanitizer)
  __lsan_disable();
#endif
  const int started = run::mpi_start(argc, argv);
#if __has_feature(address_sanitizer)
  __lsan_enable();
#endif
  if (started != 0) std::abort();
  run::set_run_ends_handler(leave_deck);
  if (std::getenv("QV_FUZZ_VERBOSE") == nullptr) {
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  }
  home = fs::current_path();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvfuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  work = pattern;
  std::atexit([] {
    remove_work();
    run::mpi_stop();
  });
}

int run_deck(std::span<const InputFile> files) {
  clear_work();
  for (const auto& f : files) {
    const fs::path path = work / f.name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(f.text.data(), static_cast<std::streamsize>(f.text.size()));
  }
  fs::current_path(work);
  reset_records();
  int status = 0;
  try {
    status = run::quenvl();
  } catch (const RunEnded&) {
    status = -2;
  }
  close_units();
  fs::current_path(home);
  return status;
}

void keep_run_end(std::string_view input) {
  const char* dir = std::getenv("QV_FUZZ_RUN_ENDS");
  if (dir == nullptr || *dir == '\0') return;
  std::string name;
  for (const char c : ended_line) name += name_char(c) ? c : '_';
  const fs::path path = fs::path(dir) / name.substr(0, 100);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const auto size = fs::file_size(path, ec);
  if (!ec && size <= input.size()) return;
  // Written aside and renamed, so that processes fuzzing at once never leave half a file.
  const fs::path part = path.string() + "." + std::to_string(getpid());
  {
    std::ofstream out(part, std::ios::binary);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  fs::rename(part, path, ec);
}

bool stays_inside(std::string_view text) {
  if (text.find("..") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '/' && (i == 0 || token_boundary(text[i - 1]))) return false;
  return true;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  int parts = 1;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const auto part = name.substr(begin, i - begin);
      if (part.empty() || part == "." || part == "..") return false;
      if (i < name.size()) ++parts;
      begin = i + 1;
    } else if (!name_char(name[i])) {
      return false;
    }
  }
  return parts <= 2;
}

}  // namespace qv::fuzz
