// List-directed output layout and strict free-format number reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "run/freefmt.hpp"

namespace {

using qv::run::edit_e;
using qv::run::edit_f;
using qv::run::edit_i;
using qv::run::list_int;
using qv::run::list_real;
using qv::run::ListOut;
using qv::run::read_int;
using qv::run::read_real;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct RealField {
  double value;
  const char* field;  // the 25-character field
};

// Expected fields worked out by hand from the 17-digit decimal expansion of each value.
TEST(FreeFmt, RealFieldLayout) {
  const RealField cases[] = {
      // fixed form: 17 significant digits in 20 columns, then 5 blanks
      {0.0, "  0.0000000000000000     "},
      {-0.0, " -0.0000000000000000     "},
      {1.0, "  1.0000000000000000     "},
      {-1.0, " -1.0000000000000000     "},
      {2.0 / 3.0, " 0.66666666666666663     "},
      {123.456, "  123.45600000000000     "},
      {-0.5, "-0.50000000000000000     "},
      // e = -1, the lowest fixed-form exponent: 17 decimals
      {0.1, " 0.10000000000000001     "},
      // e = 15 and e = 16, the highest: one decimal, then none and a trailing point
      {1000000000000000.5, "  1000000000000000.5     "},
      {1e16, "  10000000000000000.     "},
      {99999999999999984.0, "  99999999999999984.     "},
      {-1e16, " -10000000000000000.     "},
      // E form: e = -2 and below, e = 17 and above, three-digit exponent
      {1e-3, "  1.0000000000000000E-003"},
      {0.099999999999999992, "  9.9999999999999992E-002"},
      {-0.01, " -1.0000000000000000E-002"},
      {1e17, "  1.0000000000000000E+017"},
      {-1.5e17, " -1.5000000000000000E+017"},
      {1e23, "  9.9999999999999992E+022"},
      {1e100, "  1.0000000000000000E+100"},
      {-1e-300, " -1.0000000000000000E-300"},
      {DBL_MAX, "  1.7976931348623157E+308"},
      {4.9406564584124654e-324, "  4.9406564584124654E-324"},
      // just below 1e-14, but its 17-digit rounding carries into the next decade
      {9.9999999999999999881930935e-15, "  1.0000000000000000E-014"},
      // non-finite values right-aligned in 25
      {std::nan(""), "                      NaN"},
      {kInf, "                 Infinity"},
      {-kInf, "                -Infinity"},
  };
  for (const auto& c : cases) {
    const std::string f = list_real(c.value);
    EXPECT_EQ(f, c.field) << "value " << c.value;
    EXPECT_EQ(f.size(), 25u) << "value " << c.value;
  }
}

TEST(FreeFmt, IntFieldLayout) {
  const std::pair<int, const char*> cases[] = {
      {0, "          0"},       {5, "          5"},       {-1, "         -1"},
      {INT_MAX, " 2147483647"}, {INT_MIN, "-2147483648"},
  };
  for (const auto& [v, f] : cases) EXPECT_EQ(list_int(v), f) << v;
}

TEST(FreeFmt, RecordSeparators) {
  EXPECT_EQ(ListOut().str(), " ");
  EXPECT_EQ((ListOut() << "x=" << 5).str(), " x=           5");
  EXPECT_EQ((ListOut() << "integrated step error=" << 0.0).str(),
            " integrated step error=   0.0000000000000000     ");
  EXPECT_EQ((ListOut() << "abc" << std::string("def")).str(), " abcdef");
  // the record's blank separates a leading number or flag
  EXPECT_EQ((ListOut() << 5).str(), "           5");
  EXPECT_EQ((ListOut() << 1.0 << 2).str(), "   1.0000000000000000                2");
  EXPECT_EQ((ListOut() << true << false).str(), " T F");
  // a text after a non-text item gets a blank, a number after a text too
  EXPECT_EQ((ListOut() << 1 << "a" << 2 << "b"
                       << "c")
                .str(),
            "           1 a           2 bc");
  EXPECT_EQ((ListOut() << false << "x").str(), " F x");
  // an empty text still counts as the first item
  EXPECT_EQ((ListOut() << "" << 5).str(), "            5");
}

TEST(FreeFmt, ReadRealAccepted) {
  const std::pair<const char*, double> cases[] = {
      {"1.5D-3", 1.5e-3},
      {"1.5d3", 1500.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-3e+2", -300.0},
      {"+4", 4.0},
      {"0", 0.0},
      {"1E5", 1e5},
      {"  2.5   ", 2.5},
      {"\t7\t", 7.0},
      {"0.1", 0.1},
      {"1.7976931348623157e308", DBL_MAX},
      {"1000e305", 1e308},
      {"0.001e311", 1e308},
      {"0e99999", 0.0},
      // underflow: subnormal, or zero below the smallest subnormal
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e-400", 0.0},
      {"100000e-330", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& [text, expected] : cases) {
    double v = -999.0;
    EXPECT_EQ(read_real(text, v), 0) << '"' << text << '"';
    EXPECT_EQ(v, expected) << '"' << text << '"';
  }
  double v = 1.0;
  ASSERT_EQ(read_real("-0.0", v), 0);
  EXPECT_TRUE(v == 0.0 && std::signbit(v));
  ASSERT_EQ(read_real("-1d-999", v), 0);
  EXPECT_TRUE(v == 0.0 && std::signbit(v));
}

TEST(FreeFmt, ReadRealRejected) {
  const char* cases[] = {"",          "   ",   "1.5abc", "T",     "F",        "yes",   "2*3",
                         "nan",       "NaN",   "inf",    "-inf",  "Infinity", "1e400", "-1D400",
                         "10000e305", "1e",    "1e+",    "1d-",   "e5",       ".",     "+",
                         "-",         "+-1",   "1.5.2",  "1 2",   "1/",       "/",     "1,5",
                         "0x1p3",     "1.5q3", "1E+-3",  "1e5.0", "1_8",      ".e1"};
  for (const char* text : cases) {
    double v = 42.0;
    EXPECT_NE(read_real(text, v), 0) << '"' << text << '"';
    EXPECT_EQ(v, 42.0) << "value changed by \"" << text << '"';
  }
}

TEST(FreeFmt, ReadIntAccepted) {
  const std::pair<const char*, int> cases[] = {
      {"0", 0},
      {"5", 5},
      {"-7", -7},
      {"+4", 4},
      {" 12  ", 12},
      {"007", 7},
      {"-0", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
  };
  for (const auto& [text, expected] : cases) {
    int v = -999;
    EXPECT_EQ(read_int(text, v), 0) << '"' << text << '"';
    EXPECT_EQ(v, expected) << '"' << text << '"';
  }
}

TEST(FreeFmt, ReadIntRejected) {
  const char* cases[] = {"",           "  ",          "5.0",         "5.",  "1e3", "1D3",
                         "2147483648", "-2147483649", "99999999999", "T",   "2*3", "+",
                         "-",          "1 2",         "0x10",        "12a", "nan", "/"};
  for (const char* text : cases) {
    int v = 42;
    EXPECT_NE(read_int(text, v), 0) << '"' << text << '"';
    EXPECT_EQ(v, 42) << "value changed by \"" << text << '"';
  }
}

struct EditCase {
  double value;
  int w;
  int d;
  const char* field;
};

// Ew.d: fields worked out by hand from the decimal expansion of each double (rounded to d
// significant digits), in the 0.ddd form with the exponent one above the scientific one.
TEST(FreeFmt, EditE) {
  const double denorm_min = std::numeric_limits<double>::denorm_min();  // 4.9406564584124654e-324
  const EditCase cases[] = {
      {1.0, 22, 14, "  0.10000000000000E+01"},
      {-1.0, 22, 14, " -0.10000000000000E+01"},
      {0.0, 22, 14, "  0.00000000000000E+00"},
      {-0.0, 22, 14, " -0.00000000000000E+00"},
      {2.0 / 3.0, 22, 14, "  0.66666666666667E+00"},
      {-1.25e-7, 22, 14, " -0.12500000000000E-06"},
      {510973.7048278002, 22, 14, "  0.51097370482780E+06"},
      // the largest two-digit exponents keep the E
      {1e-100, 22, 14, "  0.10000000000000E-99"},
      {9.87e98, 22, 14, "  0.98700000000000E+99"},
      // three-digit exponents drop the E; 1e99 rounds up into exponent 100
      {1e99, 22, 14, "  0.10000000000000+100"},
      {1e-101, 22, 14, "  0.10000000000000-100"},
      {-2.5e200, 22, 14, " -0.25000000000000+201"},
      {DBL_MAX, 22, 14, "  0.17976931348623+309"},
      {denorm_min, 22, 14, "  0.49406564584125-323"},
      // E15.7
      {2.0 / 3.0, 15, 7, "  0.6666667E+00"},
      {-123456.789, 15, 7, " -0.1234568E+06"},
      {0.99999999, 15, 7, "  0.1000000E+01"},
      // the leading zero goes when the width is one short, then asterisks
      {0.5, 8, 1, " 0.5E+00"},
      {0.5, 7, 1, "0.5E+00"},
      {0.5, 6, 1, ".5E+00"},
      {0.5, 5, 1, "*****"},
      {-0.5, 7, 1, "-.5E+00"},
      {-0.5, 6, 1, "******"},
      {-2.5e200, 20, 14, "-.25000000000000+201"},
      {-2.5e200, 19, 14, "*******************"},
      // more digits than a short conversion buffer holds
      {-0.5, 70, 62,
       " -0.5"
       "0000000000000000000000000000000000000000000000000000000000000"
       "E+00"},
      // infinities and NaN
      {std::numeric_limits<double>::infinity(), 22, 14, "              Infinity"},
      {-std::numeric_limits<double>::infinity(), 22, 14, "             -Infinity"},
      {-std::numeric_limits<double>::infinity(), 8, 1, "    -Inf"},
      {std::numeric_limits<double>::infinity(), 7, 1, "    Inf"},
      {std::numeric_limits<double>::quiet_NaN(), 15, 7, "            NaN"},
      {std::numeric_limits<double>::quiet_NaN(), 2, 1, "**"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edit_e(c.value, c.w, c.d), c.field) << c.value << " E" << c.w << '.' << c.d;
}

TEST(FreeFmt, EditF) {
  const EditCase cases[] = {
      {0.5, 8, 5, " 0.50000"},
      {12.345678, 8, 5, "12.34568"},
      {-1.5, 8, 5, "-1.50000"},
      {-0.0, 8, 5, "-0.00000"},
      {-1e-7, 8, 5, "-0.00000"},  // a negative value rounding to zero keeps its sign
      {123.45678, 10, 5, " 123.45678"},
      {0.5, 7, 5, "0.50000"},
      {0.5, 6, 5, ".50000"},
      {-0.5, 7, 5, "-.50000"},
      {-0.5, 6, 5, "******"},
      {-12.5, 8, 5, "********"},
      {123.45678, 8, 5, "********"},
      {2.7, 5, 0, "   3."},
      {0.2, 3, 0, " 0."},
      {-0.2, 3, 0, "-0."},
      {std::numeric_limits<double>::infinity(), 10, 5, "  Infinity"},
      {-std::numeric_limits<double>::infinity(), 8, 5, "    -Inf"},
      {std::numeric_limits<double>::quiet_NaN(), 8, 5, "     NaN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edit_f(c.value, c.w, c.d), c.field) << c.value << " F" << c.w << '.' << c.d;
  // Every decimal asked for is written, however many.
  EXPECT_EQ(edit_f(1.0, 353, 350), " 1." + std::string(350, '0'));
}

// The digits of E and F fields and of list-directed reals are those printf rounds to, for
// values across the whole range of doubles (random bit patterns, subnormals among them) and for
// exact ties of decimal rounding.
TEST(FreeFmt, DigitsAreThoseOfPrintf) {
  std::mt19937_64 bits(17);
  std::vector<double> values{0.125, 2.5, -0.375, 1e23, 5e-324, 0.5e-5, 1234.5, 999999.5};
  while (values.size() < 4000) {
    const double v = std::bit_cast<double>(bits());
    if (std::isfinite(v)) values.push_back(v);
  }
  char buf[512];
  for (const double v : values) {
    for (const int d : {1, 3, 7, 14}) {
      // printf's d digits d1.d2...e+x give the field 0.d1d2...E(x+1).
      std::snprintf(buf, sizeof buf, "%.*e", d - 1, v);
      std::string digits(buf);
      const auto epos = digits.find('e');
      const int e = v == 0.0 ? 0 : std::atoi(buf + epos + 1) + 1;
      digits = digits.substr(0, epos);
      digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
      if (digits[0] == '-') digits.erase(0, 1);
      const int mag = std::abs(e);
      std::snprintf(buf, sizeof buf, "%s0.%s%s%c%0*d", std::signbit(v) ? "-" : "",
                    digits.c_str(), mag <= 99 ? "E" : "", e < 0 ? '-' : '+', mag <= 99 ? 2 : 3,
                    mag);
      const std::string field(buf);
      ASSERT_EQ(edit_e(v, static_cast<int>(field.size()), d), field) << v;
    }
    // List-directed: 17 digits, in fixed form for decimal exponents -1 to 16.
    std::snprintf(buf, sizeof buf, "%.16E", v);
    const char* epos = std::strchr(buf, 'E');
    const int e = std::atoi(epos + 1);
    std::string list;
    if (v == 0.0 || (e >= -1 && e <= 16)) {
      const int decimals = v == 0.0 ? 16 : 16 - e;
      std::snprintf(buf, sizeof buf, "%.*f%s", decimals, v, decimals == 0 ? "." : "");
      list = std::string(20 - std::min<std::size_t>(20, std::strlen(buf)), ' ') + buf + "     ";
    } else {
      std::string number(buf, static_cast<std::size_t>(epos - buf));
      std::snprintf(buf, sizeof buf, "E%c%03d", e < 0 ? '-' : '+', std::abs(e));
      number += buf;
      list = std::string(25 - number.size(), ' ') + number;
    }
    ASSERT_EQ(list_real(v), list) << v;
    if (std::fabs(v) < 1e30) {
      for (const int d : {0, 5, 12}) {
        std::snprintf(buf, sizeof buf, "%.*f", d, v);
        std::string field(buf);
        if (d == 0) field += '.';
        ASSERT_EQ(edit_f(v, static_cast<int>(field.size()), d), field) << v;
      }
    }
  }
}

TEST(FreeFmt, EditI) {
  const std::pair<std::pair<long long, int>, const char*> cases[] = {
      {{42, 6}, "    42"},
      {{0, 6}, "     0"},
      {{1, 1}, "1"},
      {{0, 1}, "0"},
      {{10, 1}, "*"},
      {{-12, 3}, "-12"},
      {{-12, 2}, "**"},
      {{999999, 6}, "999999"},
      {{1000000, 6}, "******"},
      {{LLONG_MIN, 20}, "-9223372036854775808"},
  };
  for (const auto& [in, field] : cases)
    EXPECT_EQ(edit_i(in.first, in.second), field) << in.first << " I" << in.second;
}

}  // namespace
