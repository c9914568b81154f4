#pragma once
// Small helpers of the MPI test programs: who this process is and the tag counters.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "run/cmplib.hpp"

namespace qv::run::test {

struct Proc {
  bool master = true;
  int id = 1;
  int ncpu = 1;
};

/// This process's identity.
inline Proc me() {
  Proc p;
  cmpifo(p.master, p.id, p.ncpu);
  return p;
}

/// Both counters of every pair back to the state after start-up.
inline void reset_tags() { cmpcom.ITAGC.fill(0); }

/// The tag counter of the pair with peer id.
inline int tag_of(int id) { return cmpcom.ITAGC[static_cast<std::size_t>(id - 1)]; }

/// Index of the first element that differs from its expected value, or -1.
template <class T>
long long first_mismatch(const std::vector<T>& v, const std::function<T(std::size_t)>& want) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != want(i)) return static_cast<long long>(i);
  }
  return -1;
}

/// Checks a broadcast of reals from the master (called as broadcast(a, n, m)): afterwards every
/// process holds the master's m and its first n*m values, and its own values beyond them.
/// Returns the number of broadcasts made.
template <class Broadcast>
int expect_real_broadcasts(Broadcast broadcast) {
  struct Case {
    int n;
    int m;  ///< the master's value
  };
  const std::array<Case, 4> cases{{{4, 3}, {0, 5}, {7, 0}, {1, 1}}};
  const Proc p = me();
  for (const Case& c : cases) {
    std::vector<double> a(30);
    const std::function<double(std::size_t)> own = [&](std::size_t i) {
      return p.master ? 1000.0 + static_cast<double>(i) : -100.0 * p.id - static_cast<double>(i);
    };
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = own(i);
    int m = p.master ? c.m : -1;
    broadcast(std::span<double>(a), c.n, m);
    EXPECT_EQ(m, c.m);
    const auto count = static_cast<std::size_t>(c.n * c.m);
    const std::function<double(std::size_t)> want = [&](std::size_t i) {
      return i < count ? 1000.0 + static_cast<double>(i) : own(i);
    };
    EXPECT_EQ(first_mismatch(a, want), -1) << "n " << c.n << " m " << c.m;
  }
  return static_cast<int>(cases.size());
}

/// Checks a broadcast of flags from the master (called as broadcast(l, n)): afterwards every
/// process holds the master's n and its first n flags, and its own flags beyond them. Returns
/// the number of broadcasts made.
template <class Broadcast>
int expect_flag_broadcasts(Broadcast broadcast) {
  const std::array<int, 3> counts{0, 1, 17};
  const Proc p = me();
  for (const int n0 : counts) {
    // The master's flags are true at multiples of 3, a slave's everywhere else.
    auto own = [&](std::size_t i) { return p.master == (i % 3 == 0); };
    std::array<bool, 20> flags{};
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = own(i);
    int n = p.master ? n0 : -1;
    broadcast(std::span<bool>(flags), n);
    EXPECT_EQ(n, n0);
    for (std::size_t i = 0; i < flags.size(); ++i) {
      const bool want = i < static_cast<std::size_t>(n0) ? i % 3 == 0 : own(i);
      EXPECT_EQ(flags[i], want) << "n " << n0 << " i " << i;
    }
  }
  return static_cast<int>(counts.size());
}

}  // namespace qv::run::test
