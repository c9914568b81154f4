// The keyword engine and the block skipper.
#include "run/keyword.hpp"

#include "run/fileio.hpp"
#include "run/text.hpp"

namespace qv::run {

int assygn(WordReader words, ValueReader values, kwdview t) {
  const std::size_t nid = t.CID.size();
  for (std::size_t i = 0; i < nid; ++i)
    if (t.LVALID[i]) t.LSET[i] = false;
  if (const int status = getspc("{"); status != 0) return status;
  std::string word;
  for (;;) {
    if (const int status = words(word); status != 0) return status;
    if (word == "}") return 0;
    std::size_t i = 0;
    while (i < nid && !(t.LVALID[i] && t.CID[i] == word)) ++i;
    if (i == nid) {
      logpri("error in assign: unknown identifyer");
      return 1;
    }
    const int n1 = i == 0 ? 1 : t.NUVAL[i - 1] + 1;
    const int n2 = t.NUVAL[i];
    if (n2 > static_cast<int>(t.CVAL.size())) {
      logpri("error in assign: n2.gt.nuvmax");
      return 1;
    }
    if (n2 >= n1) {
      if (const int status = getspc("="); status != 0) return status;
      for (int k = n1; k <= n2; ++k) {
        const auto slot = static_cast<std::size_t>(k - 1);
        if (const int status = values(t.CVAL[slot], t.VTYPE[slot]); status != 0) {
          logpri("error in getags");
          return status;
        }
      }
    }
    t.LSET[i] = true;
  }
}

int lydumy() {
  if (const int status = getspc("{"); status != 0) return status;
  std::string word;
  for (int depth = 1; depth > 0;) {
    if (const int status = getcmd(word); status != 0) return status;
    if (word == "{") ++depth;
    if (word == "}") --depth;
  }
  return 0;
}

}  // namespace qv::run
