// File units, the io_path layer and the message log.
#include "run/fileio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "run/cmplib.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"

namespace qv::run {

iopcom_t iopcom;

namespace {

inline constexpr int NUNITS = IULOG + 1;

/// The open streams by unit number; nullptr when the unit is not connected.
std::array<std::FILE*, NUNITS> units{};

bool valid_unit(int unit) { return unit >= 0 && unit < NUNITS; }
bool pool_unit(int unit) { return unit >= IUPOOL1 && unit <= IUPOOL2; }
bool& taken(int unit) { return iopcom.LUNIT[static_cast<std::size_t>(unit - IUPOOL1)]; }

int error_status() { return errno != 0 ? errno : 1; }

/// Units 10 to 19 hold the deck files being read.
constexpr int IUDECK_LAST = IUDECK + 9;

/// A file on disk: its device and inode, so that another spelling of a path, a symbolic or a
/// hard link names the same file.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

/// The file a path names; none for a path that names no file yet.
std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> file_id(std::FILE* f) {
  struct stat st {};
  if (f == nullptr || ::fstat(::fileno(f), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

/// A file the run has opened for reading, and the path it was opened by.
struct FileRead {
  FileId id;
  std::string path;
};
/// Every file the run has opened for reading (decks, included files, side files): an output
/// whose name the program chooses must never replace one of them.
std::vector<FileRead> files_read;

void remember_read(std::FILE* f, const std::string& path) {
  const auto id = file_id(f);
  if (!id) return;
  for (const auto& r : files_read)
    if (r.id == *id && r.path == path) return;
  files_read.push_back({*id, path});
}

/// Whether the path names a file that the run has read. The path it was read by must still name
/// it: a file deleted since then whose inode the system gave to a new file is not taken for it.
bool was_read(const std::string& path) {
  const auto target = file_id(path);
  if (!target) return false;
  return std::any_of(files_read.begin(), files_read.end(), [&](const FileRead& r) {
    return r.id == *target && file_id(r.path) == target;
  });
}

/// Whether the path names a file that is open on one of the deck units.
bool is_open_deck(const std::string& path) {
  const auto target = file_id(path);
  if (!target) return false;  // a new file cannot be a deck
  for (int u = IUDECK; u <= IUDECK_LAST; ++u)
    if (file_id(units[static_cast<std::size_t>(u)]) == target) return true;
  return false;
}

/// Opens a name under a prefix on a unit. A name longer than a word is never cut to another
/// name: its open fails like that of a missing file.
int open_named(int unit, const std::string& prefix, std::string_view name, bool for_reading) {
  const auto n = trimr(name);
  if (n.size() > LWORD) return ENAMETOOLONG;
  return open_unit(unit, prefixed(prefix, n), for_reading);
}

/// Takes the lowest free unit of the side-file pool and opens the name on it; a failed open
/// gives the unit back.
int open_pooled(std::string_view name, int& unit, const std::string& prefix, bool for_reading) {
  for (int u = IUPOOL1; u <= IUPOOL2; ++u) {
    if (taken(u)) continue;
    taken(u) = true;
    unit = u;
    const int status = open_named(u, prefix, name, for_reading);
    if (status != 0) taken(u) = false;
    return status;
  }
  return 1;
}

}  // namespace

std::string prefixed(const std::string& prefix, std::string_view name) {
  if (prefix == "undefined") return std::string(name);
  return prefix.substr(0, prefix.find(' ')) + "/" + std::string(name);
}

std::FILE* unit_file(int unit) {
  return valid_unit(unit) ? units[static_cast<std::size_t>(unit)] : nullptr;
}

int open_unit(int unit, const std::string& path, bool for_reading) {
  if (!valid_unit(unit)) return 1;
  if (!for_reading && is_open_deck(path)) {
    logpri("error: output file is a deck file being read");
    return 1;
  }
  auto& f = units[static_cast<std::size_t>(unit)];
  if (f != nullptr) {
    std::fclose(f);
    f = nullptr;
  }
  errno = 0;
  f = std::fopen(path.c_str(), for_reading ? "r" : "w");
  if (f == nullptr) return error_status();
  if (for_reading) remember_read(f, path);
  return 0;
}

int close_unit(int unit) {
  if (!valid_unit(unit)) return 1;
  auto& f = units[static_cast<std::size_t>(unit)];
  if (f == nullptr) return 0;  // closing a unit that is not connected does nothing
  errno = 0;
  const int rc = std::fclose(f);
  f = nullptr;
  return rc == 0 ? 0 : error_status();
}

int read_line(int unit, std::string& line, std::size_t max) {
  std::FILE* f = unit_file(unit);
  if (f == nullptr) return 1;
  line.clear();
  errno = 0;
  int c = 0;
  bool any = false;  // a character was read on this line
  while ((c = std::getc(f)) != EOF && c != '\n') {
    any = true;
    if (line.size() < max) {
      line.push_back(static_cast<char>(c));
    } else if (c == '\r') {
      // A CR beyond the bound ends the line only right before its LF (or the end of the file).
      const int next = std::getc(f);
      if (next == '\n' || next == EOF) {
        c = next;
        break;
      }
      return LONG_LINE;
    } else if (c != ' ') {
      return LONG_LINE;  // blanks beyond the bound are dropped, anything else stops the read
    }
  }
  if (c == EOF) {
    if (std::ferror(f)) return error_status();
    if (!any) return -1;  // a last line without LF is still a line
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return 0;
}

int next_record(int unit, std::string& line) {
  for (;;) {
    if (const int status = read_line(unit, line); status != 0) return status;
    if (!ValueList(line).next().empty()) return 0;
  }
}

int write_line(int unit, std::string_view text) {
  std::FILE* f = unit_file(unit);
  if (f == nullptr) return 1;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fputc('\n', f) == EOF)
    return error_status();
  return 0;
}

int flush_unit(int unit) {
  std::FILE* f = unit_file(unit);
  if (f == nullptr) return 1;
  errno = 0;
  return std::fflush(f) == 0 ? 0 : error_status();
}

int rewind_unit(int unit) {
  if (const int status = flush_unit(unit); status != 0) return status;
  std::FILE* f = unit_file(unit);
  std::rewind(f);
  if (std::ferror(f) != 0) return error_status();
  // A rewritten file that is shorter than before must not keep the old lines after its end.
  if (::ftruncate(::fileno(f), 0) != 0) return error_status();
  return 0;
}

int fiinit(std::string_view deck) {
  iopcom.INPATH = "undefined";
  iopcom.OUTPATH = "undefined";
  fincom.IUNIT = IUDECK;
  iopcom.LLOG = false;
  iopcom.LOGNAM.clear();
  iopcom.LLOGF = false;
  iopcom.LUNIT.fill(false);
  files_read.clear();
  const int status = open_named(IUDECK, "undefined", deck, true);
  if (status != 0) logpri("error in fiinit");
  return status;
}

int fioout(std::string_view name, int& unit) {
  return open_pooled(name, unit, iopcom.OUTPATH, false);
}

int fioin(std::string_view name, int& unit) { return open_pooled(name, unit, iopcom.INPATH, true); }

int fioout_own(std::string_view name, int& unit) {
  const auto n = trimr(name);
  if (was_read(prefixed(iopcom.OUTPATH, n))) {
    logpri("error: output file is a file the run has read");
    logpri(n);
    return 1;
  }
  return fioout(name, unit);
}

int ficout(int unit) {
  if (!pool_unit(unit) || !taken(unit)) return 1;
  taken(unit) = false;
  return close_unit(unit);
}

int ficin(int unit) { return ficout(unit); }

int fiexit() {
  int status = 0;
  for (int u = fincom.IUNIT; u >= IUDECK; --u) {
    if (close_unit(u) != 0) {
      logpri("error in fiexit");
      ++status;
    }
  }
  fincom.IUNIT = IUDECK - 1;
  return status;
}

namespace {
kwdtab<3> iotab({"input", "output", "logfile"});
}

int lyriop() {
  if (const int status = assygn(getcmd, getagu, iotab.view()); status != 0) {
    logpri("error in file io");
    return status;
  }
  // A folder name is never cut to 80 characters: the cut name would be another folder.
  for (const std::string_view kw : {"input", "output"}) {
    if (iotab.given(kw) && trimr(iotab.value(kw)).size() > LWORD) {
      logpri("error in file io");
      return 1;
    }
  }
  if (iotab.given("input")) iopcom.INPATH = word80(iotab.value("input"));
  if (iotab.given("output")) iopcom.OUTPATH = word80(iotab.value("output"));
  if (iotab.given("logfile")) {
    if (iopcom.LLOG) {
      iopcom.LLOG = false;
      if (const int status = close_unit(IULOG); status != 0) {
        logpri("error in file io");
        return status;
      }
    }
    const std::string_view name = iotab.value("logfile");
    if (const int status = open_named(IULOG, iopcom.OUTPATH, name, false); status != 0) {
      log_cannot_open("file io", name);
      logpri("error in file io");
      return status;
    }
    iopcom.LLOG = true;
    iopcom.LOGNAM = trimr(name);
  }
  return 0;
}

namespace {

/// One record of list-directed output of one text item: a leading blank, then the message.
std::string record(std::string_view text) { return " " + msg72(text); }

/// Writes the record as one line of standard output.
void write_stdout(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

/// Appends the record to the log file, when one is open. Each record is flushed, so that a write
/// that fails (a full device) shows at once: the file is then given up with a line naming it on
/// standard output, once, and the failure is kept for the run's end.
void write_log(const std::string& line) {
  if (!iopcom.LLOG) return;
  if (write_line(IULOG, line) == 0 && flush_unit(IULOG) == 0) return;
  iopcom.LLOG = false;
  iopcom.LLOGF = true;
  (void)close_unit(IULOG);  // its buffer cannot be written either
  write_stdout(record("error in logpri: cannot write log file"));
  write_stdout(record(iopcom.LOGNAM));
}

}  // namespace

void logpri(std::string_view text) {
  if (!cmpcom.LMASTER) return;
  const std::string line = record(text);
  write_stdout(line);
  write_log(line);
}

void log_cannot_open(std::string_view who, std::string_view name) {
  logpri("error in " + std::string(who) + ": cannot open file");
  logpri(trimr(name));
}

void log_file_line(std::string_view text) {
  if (cmpcom.LMASTER) write_log(record(text));
}

}  // namespace qv::run
