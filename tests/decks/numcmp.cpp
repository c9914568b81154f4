// numcmp EXPECTED ACTUAL [REL ABS]: compares two text files line by line. Lines are right-trimmed
// and split at blanks; fields that both read as numbers agree when |a-b| <= ABS + REL*max(|a|,|b|),
// every other field must be equal. Prints the first differences; exit 0 when the files agree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> read_lines(const char* path, bool& ok) {
  std::ifstream in(path);
  ok = static_cast<bool>(in);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

bool number(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0';
}

bool same(const std::string& a, const std::string& b, double rel, double abs) {
  double x = 0, y = 0;
  if (number(a, x) && number(b, y)) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    if (std::isinf(x) || std::isinf(y)) return x == y;
    return std::fabs(x - y) <= abs + rel * std::fmax(std::fabs(x), std::fabs(y));
  }
  return a == b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: numcmp EXPECTED ACTUAL [REL ABS]\n");
    return 2;
  }
  const double rel = argc > 3 ? std::atof(argv[3]) : 1e-10;
  const double abs = argc > 4 ? std::atof(argv[4]) : 1e-14;
  bool ok1 = false, ok2 = false;
  const auto want = read_lines(argv[1], ok1);
  const auto got = read_lines(argv[2], ok2);
  if (!ok1 || !ok2) {
    std::fprintf(stderr, "numcmp: cannot read %s\n", ok1 ? argv[2] : argv[1]);
    return 2;
  }
  int shown = 0;
  const std::size_t n = want.size() > got.size() ? want.size() : got.size();
  for (std::size_t i = 0; i < n && shown < 10; ++i) {
    const std::string& a = i < want.size() ? want[i] : std::string("<no line>");
    const std::string& b = i < got.size() ? got[i] : std::string("<no line>");
    const auto fa = fields(a), fb = fields(b);
    bool eq = fa.size() == fb.size() && (i < want.size()) == (i < got.size());
    for (std::size_t k = 0; eq && k < fa.size(); ++k) eq = same(fa[k], fb[k], rel, abs);
    if (!eq) {
      std::printf("line %zu:\n  expected: %s\n  actual:   %s\n", i + 1, a.c_str(), b.c_str());
      ++shown;
    }
  }
  return shown == 0 ? 0 : 1;
}
