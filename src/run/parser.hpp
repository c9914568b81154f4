#pragma once
// The deck reader: cards (lines), tokens, the "#file" / "#eof" directives and the include stack.
//
// Blanks, commas and semicolons separate tokens; ( ) { } [ ] = are tokens of their own; a "!"
// where a token would begin makes the rest of the card a comment. Every routine returns a status:
// 0 success, 1 a check of the reader's own, otherwise the failed file operation's status.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qv::run {

inline constexpr int iundef = 987654321;            ///< unset entry of an integer list
inline constexpr double rundef = -9.87654321e+301;  ///< unset entry of a real list or setting

/// The current card.
struct parcom_t {
  std::size_t IPOS = 0;  ///< next column still to be read (0-based)
  std::size_t ILEN = 0;  ///< columns in use (the card's last non-blank column, 1-based)
  std::string CARD;      ///< the card, at most 400 characters
};
extern parcom_t parcom;

/// The deck-file stack: the unit being read and the cards saved under each including unit.
struct fincom_t {
  int IUNIT = 9;  ///< 10 main deck, 11..19 included files, 9 once the main deck is closed
  std::array<parcom_t, 10> SAVED;  ///< card of the including file, under its unit (index unit-10)
};
extern fincom_t fincom;

/// Reads one word token as an 80-character word (the readers passed to the keyword engine).
using WordReader = int (*)(std::string& word);
/// Reads one value token (kept whole) and its type: 0 word, 1 special character.
using ValueReader = int (*)(std::string& value, int& type);

[[nodiscard]] int inprsr();
[[nodiscard]] int getcmd(std::string& word);
[[nodiscard]] int getspc(std::string_view expected);
/// The next token and its type. The value is the whole token (up to a card); readers that store
/// it as an 80-character text cut it, and a file name longer than 80 characters fails its open.
[[nodiscard]] int getagu(std::string& value, int& type);
[[nodiscard]] int getiar(ValueReader reader, std::span<int> a);
[[nodiscard]] int getrar(ValueReader reader, std::span<double> a);
[[nodiscard]] int getblk(std::string& token, int& type);
[[nodiscard]] int getcrd();
[[nodiscard]] int global(const std::string& word);
[[nodiscard]] int fiio1(std::string_view name);
[[nodiscard]] int fiio2();
[[nodiscard]] int fichan(int& unit);

/// The next token as an 80-character word, without handling directives: a word beginning with
/// "#" is returned like any other. A failing read logs "error in gt0cmd".
[[nodiscard]] int gt0cmd(std::string& word);

/// First position p in the half-open range [from, to) of the text (0-based, `to` clipped to the
/// text's length) whose character is not one of the characters of `set`; std::string_view::npos
/// when there is none, an empty range included. getfir(card, 0, n, " ,;") starts a token.
[[nodiscard]] std::size_t getfir(std::string_view text, std::size_t from, std::size_t to,
                                 std::string_view set);
/// Last such position in [from, to), or std::string_view::npos. getlas(card, 0, n, " ") is the
/// last non-blank column.
[[nodiscard]] std::size_t getlas(std::string_view text, std::size_t from, std::size_t to,
                                 std::string_view set);

}  // namespace qv::run
