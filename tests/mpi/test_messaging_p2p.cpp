// Point-to-point forms of the broadcasts and sums, and the complex messages. Every rank runs every
// case; the checks depend on the rank's role. Payloads encode sender and index, so a misrouted
// message or one taken out of order shows as a wrong value, and the tag counters after each case
// show how many messages every master-slave pair exchanged.
#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "mpi/mpi_support.hpp"
#include "run/cmplib.hpp"

namespace qv::run {
namespace {

using test::me;
using test::Proc;
using test::reset_tags;
using test::tag_of;

/// Every pair has exchanged `want` messages (as the tag counters of both sides tell).
void expect_messages_per_pair(const Proc& p, int want) {
  if (p.master) {
    for (int id = 2; id <= p.ncpu; ++id) EXPECT_EQ(tag_of(id), want) << "slave " << id;
  } else {
    EXPECT_EQ(tag_of(p.id), want);
  }
}

using test::first_mismatch;

TEST(MessagingP2p, DistrixSendsTheMastersCountAndValues) {
  const Proc p = me();
  reset_tags();
  const int runs =
      test::expect_real_broadcasts([](std::span<double> a, int n, int& m) { distrix(a, n, m); });
  expect_messages_per_pair(p, 2 * runs);
  reset_tags();
}

TEST(MessagingP2p, DistrlxSendsTheMastersCountAndFlags) {
  const Proc p = me();
  reset_tags();
  const int runs = test::expect_flag_broadcasts([](std::span<bool> l, int& n) { distrlx(l, n); });
  expect_messages_per_pair(p, 2 * runs);
  reset_tags();
}

TEST(MessagingP2p, AccumuxAddsEverySlavesChunksOntoTheMaster) {
  struct Case {
    int n;
    int m;
  };
  // Exactly NACCU values end with an empty chunk; NACCU + 1 values take two full messages.
  const std::array<Case, 6> cases{{{0, 3}, {3, 0}, {3, 4}, {NACCU, 1}, {NACCU + 1, 1}, {2, 2}}};
  const Proc p = me();
  const double ids = p.ncpu * (p.ncpu + 1) / 2;  // sum of the ids
  reset_tags();
  int messages = 0;
  for (const Case& c : cases) {
    const auto count = static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.m);
    messages += static_cast<int>(count / NACCU) + 1;
    std::vector<double> a(count + 3);
    // Distinct per index and per sender: process id holds id * (i + 1).
    const std::function<double(std::size_t)> own = [&](std::size_t i) {
      return p.id * static_cast<double>(i + 1);
    };
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = own(i);
    accumux(a, c.n, c.m);
    // The master's range holds the sums; a slave only sends and keeps its array.
    const std::function<double(std::size_t)> want = [&](std::size_t i) {
      return p.master && i < count ? ids * static_cast<double>(i + 1) : own(i);
    };
    EXPECT_EQ(first_mismatch(a, want), -1) << "n " << c.n << " m " << c.m;
  }
  expect_messages_per_pair(p, p.ncpu == 1 ? 0 : messages);
  reset_tags();
}

TEST(MessagingP2p, AccumlxOrsEverySlavesChunksOntoTheMaster) {
  const std::array<int, 5> counts{0, 10, NACCU, NACCU + 1, 3};
  const Proc p = me();
  const auto period = static_cast<std::size_t>(p.ncpu + 1);
  reset_tags();
  int messages = 0;
  for (const int n : counts) {
    const auto count = static_cast<std::size_t>(n);
    messages += n / NACCU + 1;
    // Process id sets the flags at i mod (ncpu + 1) = id - 1: the OR is false only at the
    // residue ncpu. Beyond the range every flag is true.
    std::unique_ptr<bool[]> store = std::make_unique<bool[]>(count + 3);
    std::span<bool> l(store.get(), count + 3);
    auto own = [&](std::size_t i) {
      return i >= count || i % period == static_cast<std::size_t>(p.id - 1);
    };
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = own(i);
    accumlx(l, n);
    long long bad = -1;
    for (std::size_t i = 0; i < l.size() && bad < 0; ++i) {
      const bool want = p.master && i < count ? i % period != period - 1 : own(i);
      if (l[i] != want) bad = static_cast<long long>(i);
    }
    EXPECT_EQ(bad, -1) << "n " << n;
  }
  expect_messages_per_pair(p, p.ncpu == 1 ? 0 : messages);
  reset_tags();
}

TEST(MessagingP2p, ComplexValuesTravelAsPairsOfReals) {
  using cplx = std::complex<double>;
  // Value j of sender s: (1000 s + j) + i (-s - j / 4).
  auto value = [](int sender, std::size_t j) {
    const double x = static_cast<double>(j);
    return cplx(1000.0 * sender + x, -sender - 0.25 * x);
  };
  const std::array<std::size_t, 3> counts{0, 1, 5};
  const Proc p = me();
  reset_tags();
  for (const std::size_t n : counts) {
    if (p.master) {
      for (int id = 2; id <= p.ncpu; ++id) {
        // Down: n complex values, taken by the slave as 2n reals.
        std::vector<cplx> z(n);
        for (std::size_t j = 0; j < n; ++j) z[j] = value(id, j);
        zsend(z, id, mytag(id));
        // Up: the slave's own values, sent as complex values.
        std::vector<cplx> back(n + 1, cplx(-7.0, -7.0));
        zrecv(std::span<cplx>(back).first(n), id, mytag(id));
        for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(back[j], value(-id, j)) << id << " " << j;
        EXPECT_EQ(back[n], cplx(-7.0, -7.0));
      }
    } else {
      std::vector<double> r(2 * n);
      rrecv(r, 1, mytag(p.id));
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_EQ(r[2 * j], value(p.id, j).real()) << j;
        EXPECT_EQ(r[2 * j + 1], value(p.id, j).imag()) << j;
      }
      std::vector<cplx> z(n);
      for (std::size_t j = 0; j < n; ++j) z[j] = value(-p.id, j);
      zsend(z, 1, mytag(p.id));
    }
  }
  expect_messages_per_pair(p, 2 * static_cast<int>(counts.size()));
  reset_tags();
}

}  // namespace
}  // namespace qv::run
