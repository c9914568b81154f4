#pragma once
// Death tests of routines that end the run with lines on standard output: inside the dying
// process standard output is sent to standard error, where the matcher reads; exact() turns
// the expected text into a regular expression that matches it alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace qv::test {

/// Runs f with standard output going to standard error (call it inside EXPECT_EXIT).
template <class F>
void with_stdout_on_stderr(F&& f) {
  ::dup2(2, 1);
  f();
}

/// A regular expression matching the text as the whole output from a line start on (the test
/// program's own start-up line may come before it).
inline std::string exact(std::string_view text) {
  std::string re = "(^|\n)";
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

}  // namespace qv::test
