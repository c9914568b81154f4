// The handler of run_ends: a program that runs many decks in one process leaves a deck there.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "run/cmplib.hpp"

namespace qv::run {
namespace {

struct Ended {
  std::string line;
};

[[noreturn]] void throw_line(std::string_view line) { throw Ended{std::string(line)}; }

TEST(RunEnds, HandlerReceivesTheLineInsteadOfEndingTheJob) {
  set_run_ends_handler(throw_line);
  std::string got;
  try {
    run_ends("error in fbpts (1)");
  } catch (const Ended& e) {
    got = e.line;
  }
  set_run_ends_handler(nullptr);
  EXPECT_EQ(got, "error in fbpts (1)");
}

TEST(RunEnds, WithoutHandlerTheProcessEnds) {
  set_run_ends_handler(nullptr);
  EXPECT_EXIT(run_ends("error in abort_job: impossible state"), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace qv::run
