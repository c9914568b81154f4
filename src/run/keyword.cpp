// The keyword engine, the block skipper, the value reader getags and the template layer.
#include "run/keyword.hpp"

#include "run/fileio.hpp"
#include "run/freefmt.hpp"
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
      const auto first = static_cast<std::size_t>(n1 - 1);
      const auto count = static_cast<std::size_t>(n2 - n1 + 1);
      if (const int status =
              getags(values, t.CVAL.subspan(first, count), t.VTYPE.subspan(first, count));
          status != 0)
        return status;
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

int getags(ValueReader values, std::span<std::string> texts, std::span<int> types) {
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (const int status = values(texts[k], types[k]); status != 0) {
      logpri("error in getags");
      return status;
    }
  }
  return 0;
}

namespace {
kwdtab<4> rastab({"name1", "name2", "name3", "name4"});
}

int lyrllo(double& r1, double& r2) {
  int status = getspc("{");
  bool read_once = false;
  std::string word;
  while (status == 0) {
    status = getcmd(word);
    if (status != 0 || word == "}") break;
    if (word == "layer_id_1" && !read_once) {
      read_once = true;
      status = lyrass(r1, r2);
    } else {
      status = 1;
    }
  }
  if (status != 0) logpri("error in lyrllo");
  return status;
}

int lyrass(double& r1, double& r2) {
  r1 = rundef;
  r2 = rundef;
  int status = assygn(getcmd, getagu, rastab.view());
  for (std::size_t i = 0; status == 0 && i < rastab.CID.size(); ++i) {
    if (rastab.LSET[i]) {
      status = read_real(rastab.CVAL[i], r1);
    } else {
      r1 = rundef;
    }
  }
  if (status != 0) logpri("error in lyrass");
  return status;
}

void dummy() {}

}  // namespace qv::run
