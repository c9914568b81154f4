// File units, the io_path layer and the message log.
#include <gtest/gtest.h>

#include "run/fileio.hpp"
#include "support/deck.hpp"

namespace qv::run {
namespace {

using FileIo = test::DeckTest;
using V = std::vector<std::string>;

TEST_F(FileIo, SidePoolHandsOutLowestFreeUnitAndRunsOut) {
  open_deck("");
  std::vector<int> got;
  for (int k = 0; k < 11; ++k) {
    int u = 0;
    ASSERT_EQ(fioout("f" + std::to_string(k), u), 0);
    got.push_back(u);
  }
  EXPECT_EQ(got.front(), 20);
  EXPECT_EQ(got.back(), 30);
  int u = -7;
  EXPECT_EQ(fioout("twelfth", u), 1);  // no free unit: status 1, unit unchanged
  EXPECT_EQ(u, -7);
  EXPECT_EQ(ficout(23), 0);
  EXPECT_EQ(ficout(23), 1);  // not taken any more
  EXPECT_EQ(fioout("again", u), 0);
  EXPECT_EQ(u, 23);
  EXPECT_EQ(ficout(19), 1);  // outside the pool
  EXPECT_EQ(ficin(31), 1);
}

TEST_F(FileIo, MissingInputFailsAndGivesTheUnitBack) {
  open_deck("");
  int u = 0;
  EXPECT_NE(fioin("absent.dat", u), 0);
  EXPECT_FALSE(exists("absent.dat"));
  write("present.dat", "1 2\n");
  ASSERT_EQ(fioin("present.dat", u), 0);
  EXPECT_EQ(u, 20);  // the failed open did not keep unit 20
  std::string line;
  EXPECT_EQ(read_line(u, line), 0);
  EXPECT_EQ(line, "1 2");
  EXPECT_EQ(read_line(u, line), -1);
  EXPECT_EQ(ficin(u), 0);
}

TEST_F(FileIo, PrefixesApplyToSideFiles) {
  EXPECT_EQ(prefixed("undefined", "a"), "a");
  EXPECT_EQ(prefixed("data", "a"), "data/a");
  std::filesystem::create_directories(dir_ / "out");
  open_deck("{ output = out input = in }");
  ASSERT_EQ(lyriop(), 0);
  EXPECT_EQ(iopcom.INPATH, "in");
  EXPECT_EQ(iopcom.OUTPATH, "out");
  int u = 0;
  ASSERT_EQ(fioout("x.dat", u), 0);
  ASSERT_EQ(write_line(u, " hello"), 0);
  ASSERT_EQ(ficout(u), 0);
  EXPECT_EQ(read("out/x.dat"), " hello\n");
}

TEST_F(FileIo, LogFileUnderOutputPrefixWhateverTheOrder) {
  std::filesystem::create_directories(dir_ / "o1");
  std::filesystem::create_directories(dir_ / "o2");
  open_deck("{ logfile = a.log output = o1 } { output = o2 logfile = b.log }");
  logpri("before any log");
  ASSERT_EQ(lyriop(), 0);
  logpri("first");
  ASSERT_EQ(lyriop(), 0);
  logpri("second");
  EXPECT_EQ(read("o1/a.log"), " first\n");  // lines already written stay in the first log
  EXPECT_EQ(read("o2/b.log"), " second\n");
}

TEST_F(FileIo, SameLogNameIsRewritten) {
  open_deck("{ logfile = x.log } { logfile = x.log }");
  ASSERT_EQ(lyriop(), 0);
  logpri("one");
  ASSERT_EQ(lyriop(), 0);
  logpri("two");
  EXPECT_EQ(read("x.log"), " two\n");
}

TEST_F(FileIo, IoPathFailures) {
  struct Case {
    const char* deck;
    V log;
  } cases[] = {
      {"{ bogus = 1 }", {" error in assign: unknown identifyer", " error in file io"}},
      {"{ output = nodir logfile = l.log }",
       {" error in file io: cannot open file", " l.log", " error in file io"}},
      // names of more than 80 characters fail instead of naming another folder or file
      {"{ output = LONG logfile = l.log }", {" error in file io"}},
      {"{ input = LONG }", {" error in file io"}},
      {"{ logfile = LONG }",
       {" error in file io: cannot open file", " " + std::string(72, 'd'), " error in file io"}},
  };
  // A name of 81 characters; cut to 80 it would be a folder that exists.
  const std::string cut(80, 'd');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    std::string deck = c.deck;
    const bool long_name = deck.find("LONG") != std::string::npos;
    if (long_name) deck.replace(deck.find("LONG"), 4, cut + "x");
    std::filesystem::create_directories(dir_ / cut);
    open_deck(deck);
    capture();
    EXPECT_NE(lyriop(), 0);
    EXPECT_EQ(lines(), c.log);
    EXPECT_FALSE(iopcom.LLOG);
    if (long_name) {
      EXPECT_EQ(iopcom.INPATH, "undefined");
      EXPECT_EQ(iopcom.OUTPATH, "undefined");
    }
    next_case();
  }
}

TEST_F(FileIo, AnOutputThatIsAnOpenDeckFileIsRefusedBeforeItIsOpened) {
  // The deck under its own name, another spelling, a symbolic and a hard link, and an included
  // file still being read: every one is refused and left byte for byte; a side file read and
  // closed before, and a new file, may be written.
  write("inc/part.in", "x y");
  write("side.dat", "1\n");
  const std::string deck = "#file { name = inc/part.in } rest\n";
  std::filesystem::create_symlink(dir_ / "quenvl.in", dir_ / "sym.in");
  open_deck(deck);
  std::filesystem::create_hard_link(dir_ / "quenvl.in", dir_ / "hard.in");
  std::string w;
  ASSERT_EQ(getcmd(w), 0);  // inside the included file
  for (const char* name :
       {"quenvl.in", "./quenvl.in", "inc/../quenvl.in", "sym.in", "hard.in", "inc/part.in"}) {
    SCOPED_TRACE(name);
    int u = 0;
    capture();
    EXPECT_EQ(fioout(name, u), 1);
    EXPECT_EQ(lines(), V{" error: output file is a deck file being read"});
    EXPECT_TRUE(pool_free());
  }
  EXPECT_EQ(read("quenvl.in"), deck);
  EXPECT_EQ(read("inc/part.in"), "x y");
  int u = 0;
  ASSERT_EQ(fioin("side.dat", u), 0);
  ASSERT_EQ(ficin(u), 0);
  for (const char* name : {"side.dat", "new.dat"}) {
    ASSERT_EQ(fioout(name, u), 0);
    ASSERT_EQ(ficout(u), 0);
  }
  // The log file goes the same way, under the io_path layer's line.
  open_deck("{ logfile = quenvl.in }");
  capture();
  EXPECT_EQ(lyriop(), 1);
  EXPECT_EQ(lines(), (V{" error: output file is a deck file being read",
                        " error in file io: cannot open file", " quenvl.in", " error in file io"}));
  EXPECT_EQ(read("quenvl.in"), "{ logfile = quenvl.in }");
  EXPECT_FALSE(iopcom.LLOG);
}

TEST_F(FileIo, AFileTheProgramNamesNeverReplacesAFileTheRunHasRead) {
  // Files read and closed before (an included file, a side file under the input prefix), a link
  // to one of them and the deck itself are refused by their own name, under the output prefix
  // too, and left byte for byte; a new file, a file made after one read was deleted (which may
  // get its inode) and a file the run never read may be written. A name the user gives may still
  // be written.
  write("part.dat", "w1\n");
  write("side/sub.dat", "4\n");
  write("gone.dat", "5\n");
  write("other.dat", "6\n");
  open_deck("#file { name = part.dat } rest");
  std::string w;
  ASSERT_EQ(getcmd(w), 0);
  ASSERT_EQ(getcmd(w), 0);
  EXPECT_EQ(w, "rest");  // back in the deck: part.dat is closed
  EXPECT_EQ(fincom.IUNIT, 10);
  iopcom.INPATH = "side";
  int u = 0;
  for (const char* name : {"sub.dat", "../gone.dat"}) {
    ASSERT_EQ(fioin(name, u), 0);
    ASSERT_EQ(ficin(u), 0);
  }
  std::filesystem::remove(dir_ / "gone.dat");
  write("fresh.dat", "new\n");
  std::filesystem::create_symlink(dir_ / "part.dat", dir_ / "link.dat");
  const struct {
    const char* outpath;
    const char* name;
    bool refused;
  } cases[] = {
      {"undefined", "part.dat", true},     {"undefined", "link.dat", true},
      {"undefined", "side/sub.dat", true}, {"side", "sub.dat", true},
      {"undefined", "quenvl.in", true},    {"undefined", "fresh.dat", false},
      {"undefined", "other.dat", false},   {"undefined", "new.dat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    iopcom.OUTPATH = c.outpath;
    if (c.refused) {
      capture();
      EXPECT_EQ(fioout_own(c.name, u), 1);
      EXPECT_EQ(lines(),
                (V{" error: output file is a file the run has read", " " + std::string(c.name)}));
      EXPECT_TRUE(pool_free());
    } else {
      ASSERT_EQ(fioout_own(c.name, u), 0);
      ASSERT_EQ(write_line(u, "out"), 0);
      ASSERT_EQ(ficout(u), 0);
      EXPECT_EQ(read(c.name), "out\n");
    }
  }
  iopcom.OUTPATH = "undefined";
  EXPECT_EQ(read("part.dat"), "w1\n");
  EXPECT_EQ(read("side/sub.dat"), "4\n");
  ASSERT_EQ(fioout("part.dat", u), 0);
  ASSERT_EQ(ficout(u), 0);
  EXPECT_EQ(read("part.dat"), "");
}

TEST_F(FileIo, MessagesAreCutAt72) {
  capture();
  logpri(std::string(80, 'm'));
  logpri("   ");
  EXPECT_EQ(lines(), (V{" " + std::string(72, 'm'), " "}));
}

TEST_F(FileIo, ExitClosesEveryDeckFile) {
  write("inc", "a b");
  open_deck("#file { name = inc }");
  std::string w;
  ASSERT_EQ(getcmd(w), 0);
  EXPECT_EQ(fincom.IUNIT, 11);
  EXPECT_EQ(fiexit(), 0);
  EXPECT_EQ(fincom.IUNIT, 9);
  EXPECT_EQ(unit_file(10), nullptr);
  EXPECT_EQ(unit_file(11), nullptr);
}

TEST_F(FileIo, MissingDeckFails) {
  capture();
  EXPECT_NE(fiinit("quenvl.in"), 0);
  EXPECT_EQ(lines(), V{" error in fiinit"});
  EXPECT_FALSE(exists("quenvl.in"));
}

}  // namespace
}  // namespace qv::run
