// The keyword engine and the block skipper.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "run/keyword.hpp"
#include "support/deck.hpp"

namespace qv::run {
namespace {

using Keyword = test::DeckTest;
using V = std::vector<std::string>;

TEST_F(Keyword, ReadsKeywordsInAnyOrderLastOneWins) {
  kwdtab<3> t({"alpha", "beta", "gamma"});
  open_deck("{ gamma = 3\n alpha=x alpha = { }\n{ }");
  ASSERT_EQ(assygn(getcmd, getagu, t.view()), 0);
  EXPECT_TRUE(t.given("alpha"));
  EXPECT_FALSE(t.given("beta"));
  EXPECT_TRUE(t.given("gamma"));
  EXPECT_EQ(t.value("alpha"), "{");  // a special character is a value of type 1
  EXPECT_EQ(t.VTYPE[t.at("alpha")], 1);
  EXPECT_EQ(t.value("gamma"), "3");
  EXPECT_EQ(t.VTYPE[t.at("gamma")], 0);
  // an empty block clears every given flag
  ASSERT_EQ(assygn(getcmd, getagu, t.view()), 0);
  EXPECT_FALSE(t.given("alpha"));
  EXPECT_FALSE(t.given("gamma"));
}

TEST_F(Keyword, FlagsOfKeywordsNotAcceptedNowAreKept) {
  kwdtab<2> t({"r", "poles"});
  open_deck("{ poles = 2 } { r = 1 }");
  ASSERT_EQ(assygn(getcmd, getagu, t.view()), 0);
  t.LVALID[t.at("poles")] = false;
  ASSERT_EQ(assygn(getcmd, getagu, t.view()), 0);
  EXPECT_TRUE(t.given("poles"));
  EXPECT_TRUE(t.given("r"));
}

TEST_F(Keyword, Failures) {
  struct Case {
    const char* deck;
    V log;
  } cases[] = {
      {"{ delta = 1 }", {" error in assign: unknown identifyer"}},
      {"{ hidden = 1 }", {" error in assign: unknown identifyer"}},  // not accepted now
      {"{ = 5 }", {" error in assign: unknown identifyer"}},
      {"{ alpha 5 }", {" io error in getspc, expected:", " ="}},
      {"alpha = 5 }", {" io error in getspc, expected:", " {"}},
      {"{ alpha = 5", {" error in assign: unknown identifyer"}},  // the deck's end reads "exit"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    kwdtab<2> t({"alpha", "hidden"});
    t.LVALID[1] = false;
    open_deck(c.deck);
    capture();
    EXPECT_EQ(assygn(getcmd, getagu, t.view()), 1);
    EXPECT_EQ(lines(), c.log);
    next_case();
  }
}

TEST_F(Keyword, SlotsBeyondTheTableFail) {
  kwdtab<1> t({"a"});
  t.NUVAL[0] = 2;  // a keyword claiming two slots of a one-slot table
  open_deck("{ a = 1 2 }");
  capture();
  EXPECT_EQ(assygn(getcmd, getagu, t.view()), 1);
  EXPECT_EQ(lines(), V{" error in assign: n2.gt.nuvmax"});
}

TEST_F(Keyword, DirectivesWorkBetweenKeywords) {
  write("more", "b = 2");
  kwdtab<2> t({"a", "b"});
  open_deck("{ a = 1 #file { name = more } }");
  ASSERT_EQ(assygn(getcmd, getagu, t.view()), 0);
  EXPECT_EQ(t.value("b"), "2");
}

TEST_F(Keyword, SkipperConsumesBalancedBlocks) {
  open_deck("{ a { b } c } next");
  ASSERT_EQ(lydumy(), 0);
  std::string w;
  ASSERT_EQ(getcmd(w), 0);
  EXPECT_EQ(w, "next");
}

TEST_F(Keyword, SkipperFailsPastTheEndOfTheDeck) {
  open_deck("{ a { b }");
  capture();
  EXPECT_NE(lydumy(), 0);
  // The end of the deck reads as "exit", an ordinary word here; the read after it finds the end
  // of no file and its "#eof" no file to close.
  EXPECT_EQ(lines(),
            (V{" error in fiio2: no file to close", " error in getcmd", " error in getcmd"}));
}

TEST_F(Keyword, GetagsReadsValueTokensWholeWithTheirTypes) {
  const std::string long_value(85, 'v');
  open_deck("a = ( " + long_value + " next");
  std::array<std::string, 4> texts;
  std::array<int, 4> types{-1, -1, -1, -1};
  ASSERT_EQ(getags(getagu, texts, types), 0);
  EXPECT_EQ(texts, (std::array<std::string, 4>{"a", "=", "(", long_value}));
  EXPECT_EQ(types, (std::array<int, 4>{0, 1, 1, 0}));
  std::string w;
  ASSERT_EQ(getcmd(w), 0);
  EXPECT_EQ(w, "next");
}

TEST_F(Keyword, GetagsStopsAtAFailingRead) {
  open_deck("x y\n" + std::string(401, 'q') + "\n");
  std::array<std::string, 3> texts{"-", "-", "-"};
  std::array<int, 3> types{};
  capture();
  EXPECT_NE(getags(getagu, texts, types), 0);
  EXPECT_EQ(lines(), (V{" io error in getcrd", " error in getags"}));
  EXPECT_EQ(texts, (std::array<std::string, 3>{"x", "y", "-"}));
}

TEST_F(Keyword, SeveralSlotsAndKeywordsWithoutSlots) {
  kwdtab<3> t({"a", "b", "c"});
  t.NUVAL = {2, 2, 3};  // a owns slots 1 and 2, b none (its bounds cross), c slot 3
  open_deck("{ b c = z a = x ( } next");
  ASSERT_EQ(assygn(getcmd, getagu, t.view()), 0);
  EXPECT_EQ(t.LSET, (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(t.CVAL, (std::array<std::string, 3>{"x", "(", "z"}));
  EXPECT_EQ(t.VTYPE, (std::array<int, 3>{0, 1, 0}));
  std::string w;
  ASSERT_EQ(getcmd(w), 0);
  EXPECT_EQ(w, "next");
}

TEST_F(Keyword, FailingValueReadInsideABlock) {
  kwdtab<1> t({"alpha"});
  open_deck("{ alpha =\n" + std::string(401, 'q') + "\n");
  capture();
  EXPECT_NE(assygn(getcmd, getagu, t.view()), 0);
  EXPECT_EQ(lines(), (V{" io error in getcrd", " error in getags"}));
  EXPECT_FALSE(t.given("alpha"));
}

TEST_F(Keyword, TemplateLayer) {
  constexpr double kept = 123.0;
  struct Case {
    const char* deck;
    bool ok;
    double r1, r2;
    V log;
  } cases[] = {
      {"{ } next", true, kept, kept, {}},
      {"{ layer_id_1 { name2 = 1.5 name4 = 2.5D3 } } next", true, 2500.0, rundef, {}},
      // Table order, not deck order: name2 and name3 reset the first result, name4 sets it last.
      {"{ layer_id_1 { name4 = -1 name1 = 7 } } next", true, -1.0, rundef, {}},
      {"{ layer_id_1 { name1 = 7 } } next", true, rundef, rundef, {}},
      {"{ layer_id_1 { } } next", true, rundef, rundef, {}},
      {"{ layer_id_1 { } layer_id_1 { } }", false, rundef, rundef, {" error in lyrllo"}},
      {"{ layer_id_2 { } }", false, kept, kept, {" error in lyrllo"}},
      // The conversion stops at name4, the first result holding name3's value.
      {"{ layer_id_1 { name3 = 2 name4 = abc } }",
       false,
       2.0,
       rundef,
       {" error in lyrass", " error in lyrllo"}},
      {"{ layer_id_1 { name5 = 1 } }",
       false,
       rundef,
       rundef,
       {" error in assign: unknown identifyer", " error in lyrass", " error in lyrllo"}},
      {"layer_id_1 { }",
       false,
       kept,
       kept,
       {" io error in getspc, expected:", " {", " error in lyrllo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    open_deck(c.deck);
    double r1 = kept;
    double r2 = kept;
    capture();
    const int status = lyrllo(r1, r2);
    EXPECT_EQ(lines(), c.log);
    EXPECT_EQ(status == 0, c.ok);
    EXPECT_EQ(r1, c.r1);
    EXPECT_EQ(r2, c.r2);
    if (c.ok) {  // the block and nothing more has been read
      std::string w;
      ASSERT_EQ(getcmd(w), 0);
      EXPECT_EQ(w, "next");
    }
    next_case();
  }
}

}  // namespace
}  // namespace qv::run
