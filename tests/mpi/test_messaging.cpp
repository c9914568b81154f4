// Messages between the master and the slaves: tags, the handshake, the command channel, the
// broadcasts, the sums and the particle transfer. Every rank runs every case; the checks
// depend on the rank's role. Payloads encode sender and index, so a misrouted message or one
// taken out of order shows as a wrong value. Where a case names the tag a message must carry,
// the receiving side uses that literal tag: a wrong tag on the wire leaves it waiting, and the
// run fails on its time limit.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mpi/mpi_support.hpp"
#include "run/cmplib.hpp"

namespace qv::run {
namespace {

using test::me;
using test::Proc;
using test::reset_tags;
using test::tag_of;

using test::first_mismatch;

TEST(Messaging, IdentityAndProcessCount) {
  const Proc p = me();
  EXPECT_EQ(p.master, p.id == 1);
  EXPECT_GE(p.id, 1);
  EXPECT_LE(p.id, p.ncpu);
  EXPECT_LE(p.ncpu, MAXCPU);
  // Every process adds 1 and its id: the master ends with the number of processes and
  // n (n + 1) / 2.
  std::array<double, 2> a{1.0, static_cast<double>(p.id)};
  accumu(a, 1, 2);
  if (p.master) {
    EXPECT_EQ(a[0], p.ncpu);
    EXPECT_EQ(a[1], p.ncpu * (p.ncpu + 1) / 2);
  } else {
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[1], 0.0);
  }
}

TEST(Messaging, HandshakeOfTheMasterCarriesTagsOneAndTwo) {
  const Proc p = me();
  reset_tags();
  if (p.master) {
    handshake();
    for (int id = 2; id <= p.ncpu; ++id) EXPECT_EQ(tag_of(id), 2) << "slave " << id;
  } else {
    std::string text;
    crecv(text, 1, 1);
    EXPECT_EQ(text, "master to slave");
    csend("ok", 1, 2);
  }
  reset_tags();
}

TEST(Messaging, HandshakeReplyOfASlave) {
  struct Case {
    std::string_view text;
    std::string_view reply;
  };
  const std::array<Case, 6> cases{{
      {"master to slave", "ok"},
      {"master to slave        ", "ok"},  // compared blank-filled
      {"Master to slave", "error"},
      {" master to slave", "error"},
      {"master to", "error"},
      {"", "error"},
  }};
  const Proc p = me();
  for (const Case& c : cases) {
    reset_tags();
    if (p.master) {
      for (int id = 2; id <= p.ncpu; ++id) csend(c.text, id, 1);
      for (int id = 2; id <= p.ncpu; ++id) {
        std::string reply;
        crecv(reply, id, 2);
        EXPECT_EQ(reply, c.reply) << "slave " << id << ", text '" << c.text << "'";
      }
    } else {
      handshake();
      EXPECT_EQ(tag_of(p.id), 2);
    }
  }
  reset_tags();
}

TEST(Messaging, TagsWrapToZeroAtThe32767thMessageOfAPair) {
  const Proc p = me();
  // Both counters of every pair stand after message 32764; the messages alternate direction.
  // The receiver checks its own counter's tag before it waits, so a wrong sequence fails at
  // once instead of leaving the pair waiting.
  cmpcom.ITAGC.fill(32764);
  const std::array<int, 5> tags{32765, 32766, 0, 1, 2};
  for (int k = 0; k < static_cast<int>(tags.size()); ++k) {
    const int want = tags[static_cast<std::size_t>(k)];
    const bool down = k % 2 == 0;  // master to slave
    if (p.master) {
      for (int id = 2; id <= p.ncpu; ++id) {
        if (down) {
          const std::array<int, 3> msg{1, id, k};
          isend(msg, id, mytag(id));
        } else {
          std::array<int, 3> got{};
          const int tag = mytag(id);
          EXPECT_EQ(tag, want);
          irecv(got, id, tag);
          EXPECT_EQ(got, (std::array<int, 3>{id, 1, k}));
        }
      }
    } else if (down) {
      std::array<int, 3> got{};
      const int tag = mytag(p.id);
      EXPECT_EQ(tag, want);
      irecv(got, 1, tag);
      EXPECT_EQ(got, (std::array<int, 3>{1, p.id, k}));
    } else {
      const std::array<int, 3> msg{p.id, 1, k};
      isend(msg, 1, mytag(p.id));
    }
  }
  reset_tags();
}

TEST(Messaging, TypedRealAndFlagMessages) {
  const Proc p = me();
  reset_tags();
  if (p.master) {
    for (int id = 2; id <= p.ncpu; ++id) {
      const std::array<double, 3> r{0.5 * id, -1.25e-300, 7.0e300};
      rsend(r, id, mytag(id));
      std::array<bool, 4> l{};
      lrecv(l, id, mytag(id));
      // Slave id sends true exactly at the index id mod 4.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(l[static_cast<std::size_t>(i)], i == id % 4);
    }
  } else {
    std::array<double, 3> r{};
    rrecv(r, 1, mytag(p.id));
    EXPECT_EQ(r, (std::array<double, 3>{0.5 * p.id, -1.25e-300, 7.0e300}));
    std::array<bool, 4> l{};
    l[static_cast<std::size_t>(p.id % 4)] = true;
    lsend(l, 1, mytag(p.id));
  }
  reset_tags();
}

TEST(Messaging, CommandsRoundTrip) {
  struct Case {
    std::string sent;
    std::string received;
  };
  const std::string long_text(100, 'x');
  const std::array<Case, 4> cases{{
      {"tracker", "tracker"},
      {"  parallel forces   ", "  parallel forces"},
      {long_text, long_text.substr(0, 80)},
      {"stopp", "stopp"},
  }};
  const Proc p = me();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::string cmd = "unchanged";
    if (p.master) {
      sencmd(c.sent);
    } else {
      reccmd(cmd);
      EXPECT_EQ(cmd, c.received);
    }
    auto reply = [k](int id) {
      return "reply " + std::to_string(k) + " from " + std::to_string(id);
    };
    // The master's reccmd takes one text from every slave and keeps the last slave's.
    if (p.master) {
      cmd = "unchanged";
      reccmd(cmd);
      EXPECT_EQ(cmd, p.ncpu == 1 ? std::string("unchanged") : reply(p.ncpu));
    } else {
      sencmd(reply(p.id));
    }
    // The same replies once more, taken one by one with the pairs' tags.
    if (p.master) {
      for (int id = 2; id <= p.ncpu; ++id) {
        std::string got;
        crecv(got, id, mytag(id));
        EXPECT_EQ(got, reply(id));
      }
    } else {
      sencmd(reply(p.id));
    }
  }
}

TEST(Messaging, DistriBroadcastsTheMastersCountAndValues) {
  (void)test::expect_real_broadcasts([](std::span<double> a, int n, int& m) { distri(a, n, m); });
}

TEST(Messaging, DistrlBroadcastsTheMastersCountAndFlags) {
  (void)test::expect_flag_broadcasts([](std::span<bool> l, int& n) { distrl(l, n); });
}

TEST(Messaging, AccumuSumsOntoTheMasterInChunks) {
  struct Case {
    int n;
    int m;
  };
  // Exactly NACCU values end with an empty chunk; NACCU/2 + 1 pairs cross the chunk boundary.
  const std::array<Case, 7> cases{
      {{0, 3}, {3, 0}, {3, 4}, {NACCU, 1}, {NACCU + 1, 1}, {NACCU / 2 + 1, 2}, {2, 2}}};
  const Proc p = me();
  const double ids = p.ncpu * (p.ncpu + 1) / 2;  // sum of the ids
  for (const Case& c : cases) {
    const auto count = static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.m);
    std::vector<double> a(count + 3);
    // Distinct per index and per sender: process id holds id * (i + 1).
    const std::function<double(std::size_t)> own = [&](std::size_t i) {
      return p.id * static_cast<double>(i + 1);
    };
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = own(i);
    accumu(a, c.n, c.m);
    const std::function<double(std::size_t)> want = [&](std::size_t i) {
      if (i >= count) return own(i);
      return p.master ? ids * static_cast<double>(i + 1) : 0.0;
    };
    EXPECT_EQ(first_mismatch(a, want), -1) << "n " << c.n << " m " << c.m;
  }
}

TEST(Messaging, AccumlOrsOntoTheMasterInChunks) {
  const std::array<int, 5> counts{0, 10, NACCU, NACCU + 1, 3};
  const Proc p = me();
  const auto period = static_cast<std::size_t>(p.ncpu + 1);
  for (const int n : counts) {
    const auto count = static_cast<std::size_t>(n);
    // Process id sets the flags at i mod (ncpu + 1) = id - 1: the OR is false only at the
    // residue ncpu. Beyond the range every flag is true.
    std::unique_ptr<bool[]> store = std::make_unique<bool[]>(count + 3);
    std::span<bool> l(store.get(), count + 3);
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = i >= count || i % period == static_cast<std::size_t>(p.id - 1);
    }
    accuml(l, n);
    long long bad = -1;
    for (std::size_t i = 0; i < l.size() && bad < 0; ++i) {
      const bool want = i >= count || (p.master && i % period != period - 1);
      if (l[i] != want) bad = static_cast<long long>(i);
    }
    EXPECT_EQ(bad, -1) << "n " << n;
  }
}

// Every process gives another number of values (process id 2 none at all), each encoding its
// sender and index; every process ends with all of them in process order and their counts.
TEST(Messaging, GatherAllGivesEveryProcessAllValuesInProcessOrder) {
  const Proc p = me();
  const auto count = [](int id) { return id == 2 ? 0 : 3 * id + 1; };
  std::vector<int> ints;
  std::vector<double> reals;
  for (int k = 0; k < count(p.id); ++k) {
    ints.push_back(1000 * p.id + k);
    reals.push_back(p.id + 1e-3 * k);
  }
  std::vector<int> all_ints, from;
  gather_all(ints, all_ints, from);
  std::vector<double> all_reals;
  std::vector<int> from_reals;
  gather_all(reals, all_reals, from_reals);
  std::vector<int> want_ints;
  std::vector<double> want_reals;
  std::vector<int> want_from;
  for (int id = 1; id <= p.ncpu; ++id) {
    want_from.push_back(count(id));
    for (int k = 0; k < count(id); ++k) {
      want_ints.push_back(1000 * id + k);
      want_reals.push_back(id + 1e-3 * k);
    }
  }
  EXPECT_EQ(from, want_from);
  EXPECT_EQ(from_reals, want_from);
  EXPECT_EQ(all_ints, want_ints);
  EXPECT_EQ(all_reals, want_reals);
}

TEST(Messaging, TraxphShipsTheParticleSetToEverySlave) {
  constexpr std::size_t cap = 8;  // particles the arrays hold
  const std::array<int, 3> counts{0, 1, 5};
  const Proc p = me();
  reset_tags();
  auto coord = [](std::size_t j) {
    return 1.0e4 + 10.0 * static_cast<double>(j / 7) + static_cast<double>(j % 7) + 0.25;
  };
  auto pair = [](std::size_t j) {
    return 10000 + 10 * static_cast<int>(j / 2) + static_cast<int>(j % 2);
  };
  for (const int n0 : counts) {
    std::vector<double> xp(7 * cap);
    std::vector<int> ip(2 * cap);
    int n = -1;
    double ct = -1.0;
    if (p.master) {
      n = n0;
      ct = 0.5 + n0;
      for (std::size_t j = 0; j < xp.size(); ++j) xp[j] = coord(j);
      for (std::size_t j = 0; j < ip.size(); ++j) ip[j] = pair(j);
    } else {
      std::fill(xp.begin(), xp.end(), -p.id);
      std::fill(ip.begin(), ip.end(), -p.id);
    }
    traxph(n, xp, ip, ct);
    EXPECT_EQ(n, n0);
    EXPECT_EQ(ct, 0.5 + n0);
    const auto np = static_cast<std::size_t>(n0);
    const std::function<double(std::size_t)> want_xp = [&](std::size_t j) {
      return p.master || j < 7 * np ? coord(j) : -p.id;
    };
    const std::function<int(std::size_t)> want_ip = [&](std::size_t j) {
      return p.master || j < 2 * np ? pair(j) : -p.id;
    };
    EXPECT_EQ(first_mismatch(xp, want_xp), -1) << "N " << n0;
    EXPECT_EQ(first_mismatch(ip, want_ip), -1) << "N " << n0;
  }
  // Four messages per transfer on every pair.
  const int want = 4 * static_cast<int>(counts.size());
  if (p.master) {
    for (int id = 2; id <= p.ncpu; ++id) EXPECT_EQ(tag_of(id), want) << "slave " << id;
  } else {
    EXPECT_EQ(tag_of(p.id), want);
  }
  reset_tags();
}

}  // namespace
}  // namespace qv::run
