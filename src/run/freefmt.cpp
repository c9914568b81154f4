// Free-format text: list-directed output and strict number reading.
//
// Output reproduces the list-directed layout of gfortran 12 for default records: one leading
// blank per record, 11-column integers, T/F flags and 25-column doubles, where a double whose
// 17-digit decimal exponent lies in [-1, 16] is written in fixed form (20 columns and 5 trailing
// blanks) and every other one in E form with a three-digit exponent.
//
// Input is stricter than list-directed reading: a field holds exactly one number, leading and
// trailing blanks (spaces and tabs) allowed, and nothing else. There are no repeat counts, slashes,
// logicals, words, NaN or Infinity. A real whose magnitude overflows a double fails; a real too
// small for a normal double is accepted and becomes the nearest subnormal or a signed zero, which
// is what a Fortran read gives for such a value. An empty or all-blank field fails.
#include "run/freefmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

namespace qv::run {

namespace {

constexpr int kIntWidth = 11;    // columns of an integer field
constexpr int kRealWidth = 25;   // columns of a double field
constexpr int kFixedWidth = 20;  // columns of the number in fixed form; blanks fill the rest

std::string right_aligned(std::string_view s, int width) {
  const auto w = static_cast<std::size_t>(width);
  std::string out;
  if (s.size() < w) out.assign(w - s.size(), ' ');
  out.append(s);
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The text without leading and trailing blanks.
std::string_view trimmed(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

/// The value printed as printf's %.*e (scientific) or %.*f (fixed) with the given precision
/// would print it: the digits rounded to nearest from the exact binary value. buf holds 64
/// characters, enough for the precisions used with it here.
std::string_view printed(char (&buf)[64], double v, std::chars_format form, int precision) {
  const auto r = std::to_chars(buf, buf + sizeof buf, v, form, precision);
  return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

/// The decimal exponent after the e of a printed number: a sign and at least two digits.
int exponent_of(std::string_view t) {
  int e = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  std::from_chars(t.data(), t.data() + t.size(), e);
  return negative ? -e : e;
}

/// Appends the sign of e and its magnitude with at least the given number of digits (printf's
/// %c%0*d).
void append_exponent(std::string& out, int e, int digits) {
  out += e < 0 ? '-' : '+';
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
  for (auto n = r.ptr - buf; n < digits; ++n) out += '0';
  out.append(buf, r.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output

std::string list_int(int value) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%d", value);
  return right_aligned(std::string_view(buf, static_cast<std::size_t>(n)), kIntWidth);
}

std::string list_real(double value) {
  if (std::isnan(value)) return right_aligned("NaN", kRealWidth);
  if (std::isinf(value)) return right_aligned(value < 0 ? "-Infinity" : "Infinity", kRealWidth);

  // The decimal exponent of the value rounded to 17 significant digits. Taking it from the
  // rounded digits (and not from log10) puts a value that rounds up to the next power of ten
  // into that power's decade.
  char buf[64];
  const std::string_view s = printed(buf, value, std::chars_format::scientific, 16);
  const std::size_t epos = s.find('e');
  const int e = exponent_of(s.substr(epos + 1));

  if (value == 0 || (e >= -1 && e <= 16)) {
    // 17 significant digits in fixed form. The rounding position equals the one of the E form
    // above, so the digits are the same and no carry can add an 18th digit.
    const int decimals = value == 0 ? 16 : 16 - e;
    std::string fixed(printed(buf, value, std::chars_format::fixed, decimals));
    if (decimals == 0) fixed += '.';
    return right_aligned(fixed, kFixedWidth) + std::string(kRealWidth - kFixedWidth, ' ');
  }

  std::string out(s.substr(0, epos));
  out += 'E';
  append_exponent(out, e, 3);
  return right_aligned(out, kRealWidth);
}

// ---------------------------------------------------------------------------------------------
// Edit descriptors

namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

/// Infinity or NaN in a field of w columns (the same for E and F editing).
std::string edit_nonfinite(double v, int w) {
  if (w < 3) return stars(w);
  if (std::isnan(v)) return right_aligned("NaN", w);
  if (std::signbit(v)) {
    if (w == 3) return stars(w);
    return right_aligned(w >= 9 ? "-Infinity" : "-Inf", w);
  }
  return right_aligned(w >= 8 ? "Infinity" : "Inf", w);
}

/// A number text fitted into w columns: the optional "0" before the point goes first.
std::string fit(std::string s, int w) {
  const auto width = static_cast<std::size_t>(w > 0 ? w : 0);
  if (s.size() > width && !s.ends_with('.')) {
    if (s.starts_with("0."))
      s.erase(0, 1);
    else if (s.starts_with("-0."))
      s.erase(1, 1);
  }
  if (s.size() > width) return stars(w);
  return right_aligned(s, w);
}

}  // namespace

std::string edit_e(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w);
  if (d < 1) return stars(w);

  // d significant digits rounded to nearest on the exact binary value; the mantissa 0.d1d2...
  // carries an exponent one larger than the d1.d2... form. The buffer holds the sign, the d
  // digits, the point and the longest exponent.
  char local[64];
  std::string heap;
  char* buf = local;
  std::size_t size = sizeof local;
  if (static_cast<std::size_t>(d) + 16 > size) {
    heap.resize(static_cast<std::size_t>(d) + 16);
    buf = heap.data();
    size = heap.size();
  }
  const auto r = std::to_chars(buf, buf + size, v, std::chars_format::scientific, d - 1);
  const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t epos = s.find('e');
  const int e = v == 0 ? 0 : exponent_of(s.substr(epos + 1)) + 1;

  std::string out = std::signbit(v) ? "-0." : "0.";
  const std::size_t lead = std::signbit(v) ? 1 : 0;
  out += s[lead];                                              // first digit
  if (d > 1) out.append(s.substr(lead + 2, epos - lead - 2));  // digits after the point
  const int mag = e < 0 ? -e : e;
  if (mag > 999) return stars(w);
  if (mag <= 99) {
    out += 'E';
    append_exponent(out, e, 2);
  } else {
    append_exponent(out, e, 3);
  }
  return fit(std::move(out), w);
}

std::string edit_f(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w);
  if (d < 0) return stars(w);
  // A double has at most 309 integer digits; the buffer holds them, the sign, the point and d.
  std::string buf(320 + static_cast<std::size_t>(d), '\0');
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, d);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  if (d == 0) buf += '.';
  return fit(std::move(buf), w);
}

std::string edit_i(long long v, int w) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%lld", v);
  if (n > w) return stars(w);
  return right_aligned(std::string_view(buf, static_cast<std::size_t>(n)), w);
}

ListOut::ListOut() : line_(" "), after_text_(true) {}

ListOut& ListOut::operator<<(std::string_view text) {
  if (!after_text_) line_ += ' ';
  line_.append(text);
  first_ = false;
  after_text_ = true;
  return *this;
}

void ListOut::put_field(const std::string& field) {
  // The record's leading blank separates the first item; later items get their own blank.
  if (!first_) line_ += ' ';
  line_ += field;
  first_ = false;
  after_text_ = false;
}

ListOut& ListOut::operator<<(int value) {
  put_field(list_int(value));
  return *this;
}

ListOut& ListOut::operator<<(bool flag) {
  put_field(flag ? "T" : "F");
  return *this;
}

ListOut& ListOut::operator<<(double value) {
  put_field(list_real(value));
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Input

int read_int(std::string_view text, int& value) {
  const std::string_view t = trimmed(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return 1;

  // Accumulate as a negative number so that the most negative integer fits.
  constexpr int kMin = std::numeric_limits<int>::min();
  int acc = 0;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return 1;
    const int d = t[i] - '0';
    if (acc < (kMin + d) / 10) return 1;
    acc = acc * 10 - d;
  }
  if (!negative) {
    if (acc == kMin) return 1;
    acc = -acc;
  }
  value = acc;
  return 0;
}

int read_real(std::string_view text, double& value) {
  const std::string_view t = trimmed(text);
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;

  // Mantissa: digits[.digits] or .digits. The position of its first non-zero digit is kept to
  // tell overflow from underflow below.
  std::string num = negative ? "-" : "";
  int ndigits = 0;
  long long int_digits = 0;  // digits before the point from the first non-zero one on
  long long frac_zeros = 0;  // zeros after the point before the first non-zero digit
  bool seen_nonzero = false;
  bool seen_point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (is_digit(c)) {
      ++ndigits;
      if (c != '0') seen_nonzero = true;
      if (!seen_point && seen_nonzero) ++int_digits;
      if (seen_point && !seen_nonzero) ++frac_zeros;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
    num += c;
  }
  if (ndigits == 0) return 1;

  // Exponent: (E|e|D|d)[sign]digits. Its value is only needed coarsely, so it saturates.
  long long expo = 0;
  if (i < t.size()) {
    const char c = t[i];
    if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return 1;
    num += 'e';
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      eneg = t[i] == '-';
      num += t[i];
      ++i;
    }
    if (i == t.size()) return 1;
    for (; i < t.size(); ++i) {
      if (!is_digit(t[i])) return 1;
      if (expo < 1000000) expo = expo * 10 + (t[i] - '0');
      num += t[i];
    }
    if (eneg) expo = -expo;
  }

  double v = 0;
  const char* first = num.data();
  const char* last = first + num.size();
  const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either overflow (fails) or underflow below the smallest subnormal
    // (accepted as a signed zero); their magnitudes lie hundreds of decades apart.
    const long long mag = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
    if (seen_nonzero && mag + expo > 0) return 1;
    v = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last || !std::isfinite(v)) {
    return 1;
  }
  value = v;
  return 0;
}

}  // namespace qv::run
