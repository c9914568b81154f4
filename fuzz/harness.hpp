#pragma once
// The fuzz harness: runs the driver in this one process on a deck and its side files, each input
// in a fresh private working folder, with the records reset as at the start of a job.
#include <span>
#include <string>
#include <string_view>

namespace qv::fuzz {

/// One file of an input: a name relative to the working folder and its bytes.
struct InputFile {
  std::string name;
  std::string_view text;
};

/// Starts MPI once (a job of one process), installs the handler that turns a kernel's end of
/// the job into an ordinary end of the deck, silences standard output (unless QV_FUZZ_VERBOSE
/// is set) and makes this process's private working folder under TMPDIR.
void start(int* argc, char*** argv);

/// Writes the files into the emptied working folder and runs the driver there. Returns the
/// driver's status, or -2 when a kernel ended the run. The working directory is restored.
int run_deck(std::span<const InputFile> files);

/// When a kernel ended the last run and QV_FUZZ_RUN_ENDS names a folder: keeps the input there
/// under the kernel's line, the smallest input of each line.
void keep_run_end(std::string_view input);

/// Whether a text may be written as a deck or side file: it must not name a file outside the
/// working folder (no "..", and no token starting with "/"), since the run writes to every path
/// its deck names.
[[nodiscard]] bool stays_inside(std::string_view text);

/// Whether a side-file name is a plain relative name: one or two parts of [A-Za-z0-9._-],
/// neither of them "." or "..".
[[nodiscard]] bool plain_name(std::string_view name);

}  // namespace qv::fuzz
