// The deck reader: tokens, comments, directives, the include stack and braced lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run/fileio.hpp"
#include "run/parser.hpp"
#include "support/deck.hpp"

namespace qv::run {
namespace {

using test::DeckTest;
using Parser = DeckTest;

/// Every command word up to and including "exit" (or the first failure, shown as "<fail>").
std::vector<std::string> words() {
  std::vector<std::string> out;
  std::string w;
  for (int k = 0; k < 1000; ++k) {
    if (getcmd(w) != 0) {
      out.push_back("<fail>");
      break;
    }
    out.push_back(w);
    if (w == "exit") break;
  }
  return out;
}

using V = std::vector<std::string>;

TEST_F(Parser, TokensSeparatorsAndComments) {
  struct Case {
    const char* deck;
    V want;
  } cases[] = {
      {"", {"exit"}},
      {"\n   \n! only a comment\n  ! another\n", {"exit"}},
      {"a=b", {"a", "=", "b", "exit"}},
      {"a = b", {"a", "=", "b", "exit"}},
      {"a,=,b", {"a", "=", "b", "exit"}},
      {"a b;c,d", {"a", "b", "c", "d", "exit"}},
      {"x = 1 ! note", {"x", "=", "1", "exit"}},
      {"x = 1! note", {"x", "=", "1!", "note", "exit"}},
      {"a\tb c", {"a\tb", "c", "exit"}},
      {"f(x)[y]{z}", {"f", "(", "x", ")", "[", "y", "]", "{", "z", "}", "exit"}},
      {",; a\n;b", {"a", "b", "exit"}},    // leading separators are skipped
      {"a\r\nb\r\n", {"a", "b", "exit"}},  // CR LF lines
      {"a\nlast", {"a", "last", "exit"}},  // a last line without LF
      {"Exit", {"Exit", "exit"}},          // case matters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    open_deck(c.deck);
    EXPECT_EQ(words(), c.want);
    next_case();
  }
}

TEST_F(Parser, LongWordsAreCutTo80AndLongLinesFail) {
  const std::string w85(85, 'w');
  open_deck(w85 + "\n" + std::string(399, ' ') + "z\n");
  EXPECT_EQ(words(), (V{std::string(80, 'w'), "z", "exit"}));
  next_case();
  open_deck("a\n" + std::string(401, 'q') + "\n");
  capture();
  EXPECT_EQ(words(), (V{"a", "<fail>"}));
  EXPECT_EQ(lines(), (V{" io error in getcrd", " error in getcmd"}));
}

TEST_F(Parser, ALineWithoutEndStopsTheReaderAtItsBound) {
  // A binary file given to #file, or a deck without line ends, is read no further than one
  // character past a card: the reader fails there at once instead of holding the whole file.
  const std::size_t big = 1 << 20;
  struct Case {
    std::string deck;
    V want;
  } cases[] = {
      {"a\n" + std::string(400, 'q') + std::string(1000, ' ') + "\r\nz\n",
       {"a", std::string(80, 'q'), "z", "exit"}},  // blanks beyond the card are dropped
      {std::string(400, 'q') + " \r\n", {std::string(80, 'q'), "exit"}},
      {"a\n" + std::string(big, 'q'), {"a", "<fail>"}},
      {"a\n" + std::string(400, 'q') + " \rx", {"a", "<fail>"}},  // a CR inside the line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck.substr(0, 20));
    open_deck(c.deck);
    capture();
    EXPECT_EQ(words(), c.want);
    const V log = lines();
    if (c.want.back() == "<fail>") {
      EXPECT_EQ(log, (V{" io error in getcrd", " error in getcmd"}));
      EXPECT_LT(std::ftell(unit_file(10)), 2 + 410);  // the file was not read on
    } else {
      EXPECT_TRUE(log.empty());
    }
    next_case();
  }
  write("blob", std::string(big, '\x7f'));
  open_deck("a #file { name = blob } b");
  capture();
  EXPECT_EQ(words(), (V{"a", "<fail>"}));
  EXPECT_EQ(lines(), (V{" io error in getcrd", " error in getcmd"}));
  EXPECT_LE(std::ftell(unit_file(11)), 401);
}

TEST_F(Parser, ReadingPastTheEndOfTheMainDeckFindsNoFileToClose) {
  // After the word "exit" the next command read meets the end of no file: its "#eof" has no
  // file to close, and each level logs its line.
  open_deck("a");
  EXPECT_EQ(words(), (V{"a", "exit"}));
  capture();
  std::string w;
  EXPECT_EQ(getcmd(w), 1);
  EXPECT_EQ(lines(),
            (V{" error in fiio2: no file to close", " error in getcmd", " error in getcmd"}));
  EXPECT_EQ(fincom.IUNIT, 9);
  // A value read there is the word "#eof", as past the end of any file.
  std::string v;
  int type = -1;
  ASSERT_EQ(getagu(v, type), 0);
  EXPECT_EQ(v, "#eof");
}

TEST_F(Parser, IncludesNestAndReturnMidCard) {
  write("inc/one", "b #file { name = two } d");
  write("two", "c");  // names are relative to the working directory, not to the including file
  open_deck("io_path #file { name = inc/one } e\nf");
  EXPECT_EQ(words(), (V{"io_path", "b", "c", "d", "e", "f", "exit"}));
}

TEST_F(Parser, EofEndsAnInclusionAtOnce) {
  write("part", "a #eof never read\nnor this");
  open_deck("#file{name=part} b #eof c");
  EXPECT_EQ(words(), (V{"a", "b", "exit"}));
  EXPECT_EQ(fincom.IUNIT, 9);
}

TEST_F(Parser, NineIncludesDeepWorkTheTenthFails) {
  // f1 includes f2 ... up to fN, which holds the word "deep".
  auto chain = [&](int n) {
    for (int k = 1; k < n; ++k)
      write("f" + std::to_string(k),
            "#file { name = f" + std::to_string(k + 1) + " } up" + std::to_string(k));
    write("f" + std::to_string(n), "deep");
    open_deck("#file { name = f1 } top");
  };
  chain(9);
  const V nine = words();
  EXPECT_EQ(nine.front(), "deep");
  EXPECT_EQ(nine.size(), 11u);  // deep, up8..up1, top, exit
  next_case();
  chain(10);
  capture();
  EXPECT_EQ(words(), V{"<fail>"});
  EXPECT_EQ(lines(),
            (V{" error in fiio1: too many files", " error in getcmd", " error in getcmd"}));
}

TEST_F(Parser, DirectiveFailures) {
  struct Case {
    const char* deck;
    V log;
  } cases[] = {
      {"#include x", {" unknown global command", " error in getcmd", " error in getcmd"}},
      {"#file { name = missing }",
       {" error in fiio1: cannot open file", " missing", " error in getcmd", " error in getcmd"}},
      {"#file ( name = x }",
       {" io error in getspc, expected:", " {", " error in getcmd", " error in getcmd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    open_deck(c.deck);
    capture();
    EXPECT_EQ(words(), V{"<fail>"});
    EXPECT_EQ(lines(), c.log);
    EXPECT_FALSE(exists("missing"));  // a missing include is never created
    next_case();
  }
}

TEST_F(Parser, IncludedFileNameOver80CharactersIsNotCut) {
  const std::string longname(81, 'n');
  write(longname.substr(0, 80), "x");  // the cut name exists and must not be opened
  open_deck("#file { name = " + longname + " }");
  capture();
  EXPECT_EQ(words(), V{"<fail>"});
  EXPECT_EQ(lines().front(), " error in fiio1: cannot open file");
}

TEST_F(Parser, IncludeUsesTheInputPrefix) {
  write("data/a", "inside");
  open_deck("#file { name = a }");
  iopcom.INPATH = "data";
  EXPECT_EQ(words(), (V{"inside", "exit"}));
}

TEST_F(Parser, BracedLists) {
  open_deck("{ 5 } { 1 2 3 4 } { } { 1.5D-3 2 } { 1 x }");
  std::array<int, 3> ia{};
  EXPECT_EQ(getiar(getagu, ia), 0);
  EXPECT_EQ(ia, (std::array<int, 3>{5, iundef, iundef}));
  capture();
  EXPECT_EQ(getiar(getagu, ia), 1);
  EXPECT_EQ(lines(), (V{" io error in getspc, expected:", " }"}));
  EXPECT_EQ(ia, (std::array<int, 3>{1, 2, 3}));
  // the failed list consumed the "4" and left its "}" behind
  std::string v;
  int type = 0;
  ASSERT_EQ(getagu(v, type), 0);
  EXPECT_EQ(v, "}");
  EXPECT_EQ(getiar(getagu, ia), 0);
  EXPECT_EQ(ia, (std::array<int, 3>{iundef, iundef, iundef}));
  std::array<double, 3> ra{};
  EXPECT_EQ(getrar(getagu, ra), 0);
  EXPECT_EQ(ra, (std::array<double, 3>{1.5e-3, 2.0, rundef}));
  capture();
  EXPECT_NE(getrar(getagu, ra), 0);  // a word is no number; no line of its own
  EXPECT_TRUE(lines().empty());
}

TEST_F(Parser, ValueReaderTakesHashWordsAsValues) {
  open_deck("#eof =");
  std::string v;
  int type = -1;
  ASSERT_EQ(getagu(v, type), 0);
  EXPECT_EQ(v, "#eof");
  EXPECT_EQ(type, 0);
  ASSERT_EQ(getagu(v, type), 0);
  EXPECT_EQ(v, "=");
  EXPECT_EQ(type, 1);
}

TEST_F(Parser, Gt0cmdReadsWordsWithoutDirectives) {
  const std::string w85(85, 'w');
  open_deck("#file { name = x } " + w85);
  std::vector<std::string> got;
  std::string w;
  for (int k = 0; k < 9; ++k) {
    ASSERT_EQ(gt0cmd(w), 0);
    got.push_back(w);
  }
  // No directive is executed: the deck's end is read as its card "#eof", again and again.
  EXPECT_EQ(got, (V{"#file", "{", "name", "=", "x", "}", std::string(80, 'w'), "#eof", "#eof"}));
  next_case();
  open_deck("a\n" + std::string(401, 'q') + "\n");
  ASSERT_EQ(gt0cmd(w), 0);
  capture();
  EXPECT_NE(gt0cmd(w), 0);
  EXPECT_EQ(lines(), (V{" io error in getcrd", " error in gt0cmd"}));
}

TEST(Scan, FirstAndLastCharacterNotInASet) {
  constexpr auto none = std::string_view::npos;
  //                      0123456789
  const std::string_view text = "  ab, c;  ";
  struct Case {
    std::size_t from, to;
    std::string_view set;
    std::size_t first, last;
  } cases[] = {
      {0, 10, " ,;", 2, 6},       // the whole text
      {3, 6, " ,;", 3, 3},        // "b, "
      {4, 6, " ,;", none, none},  // ", " holds only separators
      {0, 100, " ,;", 2, 6},      // the range ends with the text
      {0, 10, " ", 2, 7},         // only blanks skipped: the ";" counts
      {1, 10, "", 1, 9},          // an empty set skips nothing
      {5, 5, "", none, none},     // empty range
      {6, 2, "", none, none},     // reversed range is empty
      {20, 30, "", none, none},   // beyond the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + " set '" +
                 std::string(c.set) + "'");
    EXPECT_EQ(getfir(text, c.from, c.to, c.set), c.first);
    EXPECT_EQ(getlas(text, c.from, c.to, c.set), c.last);
  }
}

}  // namespace
}  // namespace qv::run
