#pragma once
// File units, the io_path layer and the message log.
//
// Units: 10 main deck, 11..19 included deck files, 20..30 the side-file pool (lowest free unit
// first), 31 the log file. Names are put under the io_path input or output prefix.
#include <array>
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
  std::array<bool, IUPOOL2 - IUPOOL1 + 1> LUNIT{};  ///< side-file unit taken
};
extern iopcom_t iopcom;

[[nodiscard]] int fiinit(std::string_view deck);
/// Takes the lowest free side-file unit and opens the name under OUTPATH for writing (from its
/// beginning, replacing what it held).
[[nodiscard]] int fioout(std::string_view name, int& unit);
/// Takes the lowest free side-file unit and opens the name under INPATH for reading; the file
/// must exist.
[[nodiscard]] int fioin(std::string_view name, int& unit);
[[nodiscard]] int ficout(int unit);
[[nodiscard]] int ficin(int unit);
[[nodiscard]] int fiexit();
[[nodiscard]] int lyriop();
/// Writes one message line (cut at 72 characters) on the master: to standard output and, when
/// one is open, to the log file. A blank text gives an empty line.
void logpri(std::string_view text);

/// The name to open: the prefix up to its first blank, "/", the name; the name alone while the
/// prefix is "undefined".
[[nodiscard]] std::string prefixed(const std::string& prefix, std::string_view name);

/// The stream of an open unit (nullptr when the unit is not open).
[[nodiscard]] std::FILE* unit_file(int unit);
/// Opens a unit on a path: for reading (the file must exist) or for writing from its beginning.
/// A path longer than 80 characters of name, or any failed open, gives a non-zero status.
[[nodiscard]] int open_unit(int unit, const std::string& path, bool for_reading);
/// Closes a unit; 0, or the failed close's status.
[[nodiscard]] int close_unit(int unit);
/// Reads the next line of a unit opened for reading, without its LF (and a CR before it).
/// 0 success, -1 end of file, otherwise the read's error status.
[[nodiscard]] int read_line(int unit, std::string& line);
/// The next line of a unit that holds a value, passing over empty records as a free-format read
/// does. 0, -1 at the end of the file, or the failed read's status.
[[nodiscard]] int next_record(int unit, std::string& line);
/// Writes one line (the text and a LF) to a unit opened for writing; 0 or the write's status.
[[nodiscard]] int write_line(int unit, std::string_view text);

}  // namespace qv::run
