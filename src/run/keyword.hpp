#pragma once
// The keyword engine: a braced block of keyword = value pairs read against a layer's table.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "run/parser.hpp"

namespace qv::run {

/// What the engine sees of a keyword table: the names, the cumulative last value slot of each
/// keyword (1-based, as the deck tables count), the accepted flags, and what the engine fills.
struct kwdview {
  std::span<const std::string_view> CID;
  std::span<const int> NUVAL;
  std::span<const bool> LVALID;
  std::span<std::string> CVAL;  ///< value texts of the last block, one per slot
  std::span<int> VTYPE;         ///< type of each value token: 0 word, 1 special character
  std::span<bool> LSET;         ///< keyword given in the last block
};

/// A layer's keyword table with one value slot per keyword, kept by the layer between blocks.
template <std::size_t NID>
struct kwdtab {
  std::array<std::string_view, NID> CID;
  std::array<int, NID> NUVAL{};
  std::array<bool, NID> LVALID{};
  std::array<std::string, NID> CVAL{};
  std::array<int, NID> VTYPE{};
  std::array<bool, NID> LSET{};

  constexpr explicit kwdtab(const std::array<std::string_view, NID>& names) : CID(names) {
    for (std::size_t i = 0; i < NID; ++i) {
      NUVAL[i] = static_cast<int>(i + 1);
      LVALID[i] = true;
    }
  }
  kwdview view() { return {CID, NUVAL, LVALID, CVAL, VTYPE, LSET}; }
  /// Index of a keyword of the table (its position in CID).
  [[nodiscard]] constexpr std::size_t at(std::string_view name) const {
    for (std::size_t i = 0; i < NID; ++i)
      if (CID[i] == name) return i;
    return NID;
  }
  [[nodiscard]] bool given(std::string_view name) const { return LSET[at(name)]; }
  [[nodiscard]] const std::string& value(std::string_view name) const { return CVAL[at(name)]; }
};

/// Reads one block: "{", keyword = value groups in any order, "}".
[[nodiscard]] int assygn(WordReader words, ValueReader values, kwdview t);
/// Skips one braced block, nested braces included, without interpreting it.
[[nodiscard]] int lydumy();

/// Reads texts.size() value tokens through the value reader into texts, their types (0 word,
/// 1 special character) into types, which holds as many entries. Each token is kept whole, as
/// the value reader gives it. A failing read logs "error in getags" and returns its status;
/// the entries before it hold their tokens, the rest are untouched.
[[nodiscard]] int getags(ValueReader values, std::span<std::string> texts, std::span<int> types);

// A template layer for new deck blocks, in the form every layer of the program takes:
//   { layer_id_1 { name1 = <real> ... name4 = <real> } }

/// Reads a block that may hold one sub-block "layer_id_1", read by lyrass into r1 and r2 (which
/// stay as they were when the block holds none). A second "layer_id_1" or any other word is an
/// error (status 1). Every failure logs "error in lyrllo".
[[nodiscard]] int lyrllo(double& r1, double& r2);
/// Presets r1 and r2 to rundef and reads a block of the keywords "name1" to "name4". Then, in
/// table order, each given keyword's value is read as a free-format real into r1 and each keyword
/// not given sets r1 back to rundef, so r1 ends holding "name4" or rundef; r2 keeps its preset.
/// A failing block read or conversion logs "error in lyrass" and returns its status.
[[nodiscard]] int lyrass(double& r1, double& r2);
/// A placeholder routine: does nothing.
void dummy();

}  // namespace qv::run
