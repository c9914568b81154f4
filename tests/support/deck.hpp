#pragma once
// A deck on disk for reader tests: a fresh working directory holding quenvl.in and side files,
// the reader state set up as the driver does it, and the message lines captured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/fileio.hpp"
#include "run/parser.hpp"

namespace qv::test {

class DeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("qvtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    (void)run::fiexit();
    for (int u = run::IUPOOL1; u <= run::IULOG; ++u) (void)run::close_unit(u);
    run::iopcom = run::iopcom_t{};
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  /// Starts the next case of a table in a fresh directory (the fixture's SetUp runs again).
  void next_case() {
    TearDown();
    SetUp();
  }
  /// Every side-file unit has been given back.
  static bool pool_free() {
    for (bool taken : run::iopcom.LUNIT)
      if (taken) return false;
    return true;
  }

  /// Writes a file of the working directory (folders created as needed).
  void write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  /// The text n times over (a long line for the readers' bounds).
  [[nodiscard]] static std::string repeat(const std::string& text, std::size_t n) {
    std::string out;
    out.reserve(text.size() * n);
    for (std::size_t k = 0; k < n; ++k) out += text;
    return out;
  }
  [[nodiscard]] bool exists(const std::string& name) const {
    return std::filesystem::exists(dir_ / name);
  }

  /// Writes the deck and opens it as the driver does: fiinit, then inprsr.
  void open_deck(const std::string& text) {
    write("quenvl.in", text);
    ASSERT_EQ(run::fiinit("quenvl.in"), 0);
    ASSERT_EQ(run::inprsr(), 0);
  }

  /// Starts capturing the message lines written to standard output.
  static void capture() { ::testing::internal::CaptureStdout(); }
  /// The captured lines, each without its newline.
  static std::vector<std::string> lines() {
    std::istringstream in(::testing::internal::GetCapturedStdout());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path old_;
  static inline int counter_ = 0;
};

}  // namespace qv::test
