#pragma once
// File units, the io_path layer and the message log.
//
// Units: 10 main deck, 11..19 included deck files, 20..30 the side-file pool (lowest free unit
// first), 31 the log file. Names are put under the io_path input or output prefix.
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qv::run {

inline constexpr int IUDECK = 10;   ///< unit of the main deck
inline constexpr int IUPOOL1 = 20;  ///< first unit of the side-file pool
inline constexpr int IUPOOL2 = 30;  ///< last unit of the side-file pool
inline constexpr int IULOG = 31;    ///< unit of the log file

struct iopcom_t {
  std::string INPATH = "undefined";   ///< prefix of input files; "undefined" means none
  std::string OUTPATH = "undefined";  ///< prefix of output files and the log file
  bool LLOG = false;                  ///< the log file is open on unit 31
  std::string LOGNAM;                 ///< name of the log file as the deck gives it
  bool LLOGF = false;                 ///< a write to a log file failed: that file was given up
  std::array<bool, IUPOOL2 - IUPOOL1 + 1> LUNIT{};  ///< side-file unit taken
};
extern iopcom_t iopcom;

[[nodiscard]] int fiinit(std::string_view deck);
/// Takes the lowest free side-file unit and opens the name under OUTPATH for writing (from its
/// beginning, replacing what it held).
[[nodiscard]] int fioout(std::string_view name, int& unit);
/// fioout for a file whose name the program chooses (a test file, the lattice listing): a file
/// that the run has read (the deck, an included file, a side file) is never replaced. Such a
/// name is refused with the lines "error: output file is a file the run has read" and the name,
/// status 1, before anything is opened.
[[nodiscard]] int fioout_own(std::string_view name, int& unit);
/// Takes the lowest free side-file unit and opens the name under INPATH for reading; the file
/// must exist.
[[nodiscard]] int fioin(std::string_view name, int& unit);
[[nodiscard]] int ficout(int unit);
[[nodiscard]] int ficin(int unit);
[[nodiscard]] int fiexit();
[[nodiscard]] int lyriop();
/// Writes one message line (cut at 72 characters) on the master: to standard output and, when
/// one is open, to the log file. A blank text gives an empty line. The first write to a log file
/// that fails gives that file up: standard output gets "error in logpri: cannot write log file"
/// and the file's name, no further line goes to it, and LLOGF is set so that the run does not
/// end as a success.
void logpri(std::string_view text);
/// The master writes the message line to the log file alone, when one is open: the fatal line of
/// a kernel, which goes to standard output by itself.
void log_file_line(std::string_view text);
/// A file that the reader `who` could not open: "error in WHO: cannot open file", then the
/// file's name as the deck gives it, so that a failure names the file it is about.
void log_cannot_open(std::string_view who, std::string_view name);

/// The name to open: the prefix up to its first blank, "/", the name; the name alone while the
/// prefix is "undefined".
[[nodiscard]] std::string prefixed(const std::string& prefix, std::string_view name);

/// The stream of an open unit (nullptr when the unit is not open).
[[nodiscard]] std::FILE* unit_file(int unit);
/// Opens a unit on a path: for reading (the file must exist) or for writing from its beginning.
/// A failed open gives a non-zero status. A path for writing that is a deck file open for reading
/// (the main deck or an included file, as the same file on disk under any name) is refused with
/// the line "error: output file is a deck file being read" and status 1 before anything is
/// opened, so the deck is never truncated.
[[nodiscard]] int open_unit(int unit, const std::string& path, bool for_reading);
/// Closes a unit; 0, or the failed close's status.
[[nodiscard]] int close_unit(int unit);
/// Longest line of a side file (time grid, sub-bunch and wake tables): far more than any row of
/// numbers needs, and a bound on what a file without line ends can make a reader hold.
inline constexpr std::size_t LSIDE = 2000;
/// Status of a line longer than the reader's bound (neither the end of the file, -1, nor a
/// failed read, which gives a positive status).
inline constexpr int LONG_LINE = -2;

/// Reads the next line of a unit opened for reading, without its LF (and a CR before it), holding
/// at most `max` characters: blanks beyond them are dropped, and the first other character there
/// stops the read at once with LONG_LINE (the rest of that line is left unread). 0 success, -1 end
/// of file, LONG_LINE, otherwise the read's error status.
[[nodiscard]] int read_line(int unit, std::string& line, std::size_t max = LSIDE);
/// The next line of a unit that holds a value, passing over empty records as a free-format read
/// does. 0, -1 at the end of the file, LONG_LINE, or the failed read's status.
[[nodiscard]] int next_record(int unit, std::string& line);
/// Writes one line (the text and a LF) to a unit opened for writing; 0 or the write's status.
[[nodiscard]] int write_line(int unit, std::string_view text);
/// Writes out what a unit opened for writing holds in its buffer, so that a failed write shows
/// at once; 0, or the failed flush's status (1 when the unit is not open).
[[nodiscard]] int flush_unit(int unit);
/// Starts a unit opened for writing afresh: back to its beginning, emptied, so that what is
/// written next replaces all it held. 0, or the failed operation's status (1 when the unit is
/// not open).
[[nodiscard]] int rewind_unit(int unit);

}  // namespace qv::run
