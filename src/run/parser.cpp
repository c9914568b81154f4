// The deck reader: cards, tokens, directives and the include stack.
#include "run/parser.hpp"

#include <algorithm>

#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/text.hpp"

namespace qv::run {

parcom_t parcom;
fincom_t fincom;

namespace {

constexpr bool is_special(char c) {
  return c == '(' || c == ')' || c == '{' || c == '}' || c == '[' || c == ']' || c == '=';
}
constexpr bool is_separator(char c) { return c == ' ' || c == ',' || c == ';'; }

/// Moves IPOS past blanks, commas and semicolons.
void skip_separators() {
  while (parcom.IPOS < parcom.ILEN && is_separator(parcom.CARD[parcom.IPOS])) ++parcom.IPOS;
}

void set_card(std::string_view text) {
  parcom.CARD.assign(text);
  parcom.ILEN = text.size();
  parcom.IPOS = 0;
}

/// Reads a braced list of numbers into a, presetting every entry to `unset`.
template <class T, class Convert>
int get_list(ValueReader reader, std::span<T> a, T unset, Convert convert) {
  if (const int status = getspc("{"); status != 0) return status;
  for (auto& x : a) x = unset;
  std::string value;
  int type = 0;
  for (auto& x : a) {
    if (const int status = reader(value, type); status != 0) return status;
    if (value == "}") return 0;
    if (const int status = convert(value, x); status != 0) return status;
  }
  return getspc("}");
}

}  // namespace

int inprsr() { return fiio1("*** initialize ***"); }

int fichan(int& unit) {
  unit = fincom.IUNIT;
  return 0;
}

int getcrd() {
  int unit = 0;
  (void)fichan(unit);
  std::string line;
  for (;;) {
    // Once the main deck is closed no file is left to read: that is the end of a file as well,
    // and the "#eof" read there as a command finds no file to close.
    const int status = unit < IUDECK ? -1 : read_line(unit, line, LCARD);
    if (status == -1) {
      set_card("#eof");
      return 0;
    }
    if (status == LONG_LINE) {
      // Never lose the tail of a line silently; and a file without line ends is not read on.
      logpri("io error in getcrd");
      return 1;
    }
    if (status != 0) {
      logpri("io error in getcrd");
      return status;
    }
    const auto text = trimr(line);
    if (text.empty()) continue;
    set_card(text);
    skip_separators();  // leading commas and semicolons are separators like blanks
    if (parcom.IPOS < parcom.ILEN) return 0;
  }
}

int getblk(std::string& token, int& type) {
  while (parcom.IPOS >= parcom.ILEN || parcom.CARD[parcom.IPOS] == '!') {
    if (const int status = getcrd(); status != 0) return status;
  }
  const std::size_t start = parcom.IPOS;
  if (is_special(parcom.CARD[start])) {
    ++parcom.IPOS;
    type = 1;
  } else {
    while (parcom.IPOS < parcom.ILEN && !is_special(parcom.CARD[parcom.IPOS]) &&
           !is_separator(parcom.CARD[parcom.IPOS]))
      ++parcom.IPOS;
    type = 0;
  }
  token.assign(parcom.CARD, start, parcom.IPOS - start);
  skip_separators();
  return 0;
}

int getcmd(std::string& word) {
  std::string token;
  int type = 0;
  for (;;) {
    if (const int status = getblk(token, type); status != 0) {
      logpri("error in getcmd");
      return status;
    }
    word = word80(token);
    if (word.empty() || word.front() != '#') return 0;
    if (const int status = global(word); status != 0) {
      logpri("error in getcmd");
      return status;
    }
  }
}

int global(const std::string& word) {
  int status = 0;
  if (word == "#file") {
    std::string name;
    int type = 0;
    status = getspc("{");
    if (status == 0) status = getspc("name");
    if (status == 0) status = getspc("=");
    if (status == 0) status = getblk(name, type);
    if (status == 0) status = getspc("}");
    if (status == 0) status = fiio1(name);
  } else if (word == "#eof") {
    status = fiio2();
  } else {
    logpri("unknown global command");
    status = 1;
  }
  if (status != 0) logpri("error in getcmd");
  return status;
}

int getspc(std::string_view expected) {
  std::string token;
  int type = 0;
  if (const int status = getblk(token, type); status != 0) {
    logpri("io error in getspc");
    return status;
  }
  if (word80(token) != trimr(expected)) {
    logpri("io error in getspc, expected:");
    logpri(expected);
    return 1;
  }
  return 0;
}

int getagu(std::string& value, int& type) { return getblk(value, type); }

int getiar(ValueReader reader, std::span<int> a) {
  return get_list(reader, a, iundef, [](const std::string& v, int& x) { return read_int(v, x); });
}

int getrar(ValueReader reader, std::span<double> a) {
  return get_list(reader, a, rundef,
                  [](const std::string& v, double& x) { return read_real(v, x); });
}

int gt0cmd(std::string& word) {
  std::string token;
  int type = 0;
  if (const int status = getblk(token, type); status != 0) {
    logpri("error in gt0cmd");
    return status;
  }
  word = word80(token);
  return 0;
}

std::size_t getfir(std::string_view text, std::size_t from, std::size_t to, std::string_view set) {
  to = std::min(to, text.size());
  for (std::size_t p = from; p < to; ++p)
    if (set.find(text[p]) == std::string_view::npos) return p;
  return std::string_view::npos;
}

std::size_t getlas(std::string_view text, std::size_t from, std::size_t to, std::string_view set) {
  to = std::min(to, text.size());
  for (std::size_t p = to; p > from; --p)
    if (set.find(text[p - 1]) == std::string_view::npos) return p - 1;
  return std::string_view::npos;
}

int fiio1(std::string_view name) {
  if (name == "*** initialize ***") {
    set_card("");
    return 0;
  }
  if (fincom.IUNIT >= 19) {
    logpri("error in fiio1: too many files");
    return 1;
  }
  fincom.SAVED[static_cast<std::size_t>(fincom.IUNIT - IUDECK)] = parcom;
  ++fincom.IUNIT;
  set_card("");
  int status = 0;
  const auto n = trimr(name);
  if (n.size() > LWORD) {
    status = 1;  // a name cut to a word would open another file
  } else {
    status = open_unit(fincom.IUNIT, prefixed(iopcom.INPATH, n), true);
  }
  if (status != 0) log_cannot_open("fiio1", n);
  return status;
}

int fiio2() {
  if (fincom.IUNIT < IUDECK) {
    logpri("error in fiio2: no file to close");
    return 1;
  }
  if (const int status = close_unit(fincom.IUNIT); status != 0) {
    logpri("error in fiio2: cannot close file");
    return status;
  }
  const int closed = fincom.IUNIT--;
  if (closed == IUDECK) {
    set_card("exit");
  } else {
    parcom = fincom.SAVED[static_cast<std::size_t>(fincom.IUNIT - IUDECK)];
  }
  return 0;
}

}  // namespace qv::run
