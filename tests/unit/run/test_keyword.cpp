// The keyword engine and the block skipper.
#include <gtest/gtest.h>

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
  EXPECT_EQ(lines(), (V{" io error in getcrd", " error in getcmd"}));
}

}  // namespace
}  // namespace qv::run
