#pragma once
// Free-format text: list-directed output laid out exactly as gfortran 12 writes it, and strict
// reading of numbers from deck values and side files (D exponents included).
#include <string>
#include <string_view>

namespace qv::run {

/// One record of list-directed output. Items are appended with <<; str() is the record, which
/// starts with one blank. Texts follow texts without separator; every other item, and a text
/// after a non-text item, gets one separating blank.
class ListOut {
 public:
  ListOut();
  ListOut& operator<<(std::string_view text);
  ListOut& operator<<(const char* text) { return *this << std::string_view(text); }
  ListOut& operator<<(const std::string& text) { return *this << std::string_view(text); }
  ListOut& operator<<(int value);
  ListOut& operator<<(bool flag);
  ListOut& operator<<(double value);
  [[nodiscard]] const std::string& str() const { return line_; }

 private:
  void put_field(const std::string& field);  ///< appends a non-text item's field

  std::string line_;
  bool first_ = true;        ///< no item yet: the record's blank separates the first one
  bool after_text_ = false;  ///< the last item was a text (or nothing yet)
};

/// The values of one line of numbers in free format, which blanks, tabs and commas separate.
class ValueList {
 public:
  explicit ValueList(std::string_view line) : line_(line) {}
  /// The next value's text; empty when the line holds no more.
  std::string_view next() {
    constexpr std::string_view sep = " \t,";
    const auto b = line_.find_first_not_of(sep);
    if (b == std::string_view::npos) return {};
    const auto e = line_.find_first_of(sep, b);
    const auto v = line_.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    line_.remove_prefix(b + v.size());
    return v;
  }

 private:
  std::string_view line_;
};

/// The 25-character list-directed field of a double (without its separating blank).
[[nodiscard]] std::string list_real(double value);
/// The 11-character list-directed field of an integer (without its separating blank).
[[nodiscard]] std::string list_int(int value);

/// Fixed-width fields of the classic edit descriptors, as gfortran writes them. A value that does
/// not fit its width gives w asterisks. A negative zero keeps its sign. Infinity and NaN are
/// written as "Infinity" (w >= 8, "-Infinity" for w >= 9) or "Inf"/"-Inf", and "NaN".
///
/// Ew.d: [-]0.ddddE+xx with d digits; the "0" is dropped when the width leaves no room for it;
/// an exponent of magnitude 100 to 999 is written as +xxx / -xxx without the "E".
[[nodiscard]] std::string edit_e(double v, int w, int d);
/// Fw.d: [-]iii.ddd with d decimals (a trailing "." when d = 0); a leading "0" before the point
/// is dropped when the width leaves no room for it.
[[nodiscard]] std::string edit_f(double v, int w, int d);
/// Iw: the integer right-aligned in w columns.
[[nodiscard]] std::string edit_i(long long v, int w);

/// Reads a real in free format: [sign](digits[.digits]|.digits)[(E|e|D|d)[sign]digits], the
/// whole text (trailing blanks allowed). 0 on success, 1 when the text is no such number or
/// the value overflows a double; the value is left unchanged on failure.
[[nodiscard]] int read_real(std::string_view text, double& value);
/// Reads a 32-bit integer in free format: [sign]digits; same status rules.
[[nodiscard]] int read_int(std::string_view text, int& value);

}  // namespace qv::run
