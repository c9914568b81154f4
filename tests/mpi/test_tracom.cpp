// The settings transfer at the start of a tracking run. The table below is the wire format
// written out independently of the code: for each of the 25 messages its type, its count and
// the record element behind each of its values. It fills the records with recognisable values
// (a pattern: every value encodes its message, its index and the process that wrote it), checks
// that a slave's records hold the master's pattern afterwards, and drives a slave that takes the
// master's messages one by one with literal tags, so a message out of order, of the wrong type
// or count, or with the wrong tag shows. A wrong tag leaves the receiver waiting; the run then
// fails on its time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/tracker.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "run/cmplib.hpp"
#include "driver/tracom.hpp"

namespace qv::run {
namespace {

forces::forces_t& frc = forces::forces;
forces::mesh_t& msh = forces::mesh;
beamline::latcom_t& lat = beamline::latcom;
beamline::prtcls_t& prt = beamline::prtcls;
beamline::trkcom_t& trk = beamline::trkcom;

/// One value of a record: exactly one of the pointers is set, by its wire type.
struct Elem {
  double* r = nullptr;
  int* n = nullptr;
  bool* l = nullptr;
};

double get(const Elem& e) {
  if (e.r != nullptr) return *e.r;
  if (e.n != nullptr) return *e.n;
  return *e.l ? 1.0 : 0.0;
}

void set(const Elem& e, double v) {
  if (e.r != nullptr)
    *e.r = v;
  else if (e.n != nullptr)
    *e.n = static_cast<int>(v);
  else
    *e.l = v != 0.0;
}

enum class Wire { real, integer, flag };

/// One message: type, count, values in use per lattice boundary or per particle (0: all of
/// them are always in use), and the record element behind value i.
struct Message {
  Wire wire;
  std::size_t count;
  std::size_t per_boundary;
  std::size_t per_particle;
  Elem (*at)(std::size_t i);
};

constexpr std::size_t C8 = beamline::nfbcol;
constexpr std::size_t C4 = beamline::nifbcol;
constexpr std::size_t CX = beamline::NXP;
constexpr std::size_t CI = beamline::NIP;

const std::array<Message, 25> transfer{{
    {Wire::integer, 2, 0, 0,
     [](std::size_t i) {
       return Elem{.n = std::array{&frc.ITYPE, &frc.ISHAPE}[i]};
     }},
    {Wire::real, 10, 0, 0,
     [](std::size_t i) {
       return Elem{.r = std::array{&frc.SIGLON, &frc.SIGRAD, &frc.SIGVER, &frc.RELLON, &frc.RELVER,
                                   &frc.RINTMI, &frc.SBOX, &frc.RBOX, &frc.SHIELD, &frc.SHIMAX}[i]};
     }},
    {Wire::real, 5, 0, 0, [](std::size_t i) { return Elem{.r = &frc.PAR[i]}; }},
    {Wire::flag, 5, 0, 0,
     [](std::size_t i) {
       return Elem{.l = std::array{&frc.LRELL, &frc.LRELR, &frc.LRELV, &frc.LTEST, &frc.LOLDMS}[i]};
     }},
    {Wire::real, 1, 0, 0, [](std::size_t) { return Elem{.r = &msh.CTGREEN}; }},
    {Wire::flag, 1, 0, 0, [](std::size_t) { return Elem{.l = &msh.LGVALID}; }},
    {Wire::real, 8000, 8, 0, [](std::size_t i) { return Elem{.r = &lat.FB[i / C8][i % C8]}; }},
    {Wire::real, 8000, 8, 0, [](std::size_t i) { return Elem{.r = &lat.FBB[i / C8][i % C8]}; }},
    {Wire::real, 10000, 5, 0, [](std::size_t i) { return Elem{.r = &lat.RLA[i]}; }},
    {Wire::real, 2000, 2, 0, [](std::size_t i) { return Elem{.r = &lat.GEOTAB[i / 2][i % 2]}; }},
    {Wire::integer, 4000, 4, 0, [](std::size_t i) { return Elem{.n = &lat.IFB[i / C4][i % C4]}; }},
    {Wire::integer, 10000, 3, 0, [](std::size_t i) { return Elem{.n = &lat.ILA[i]}; }},
    {Wire::real, 1000, 1, 0, [](std::size_t i) { return Elem{.r = &lat.CTFB[i]}; }},
    {Wire::integer, 4, 0, 0,
     [](std::size_t i) {
       return Elem{.n = std::array{&lat.NFB, &lat.NFBB, &lat.NILA, &lat.NRLA}[i]};
     }},
    {Wire::flag, 1, 0, 0, [](std::size_t) { return Elem{.l = &lat.LREGL}; }},
    {Wire::flag, 1000, 1, 0, [](std::size_t i) { return Elem{.l = &lat.LDUTY[i]}; }},
    {Wire::real, 3, 0, 0,
     [](std::size_t i) {
       return Elem{.r = std::array{&prt.REFPTX, &prt.REFPTY, &prt.REFPHI}[i]};
     }},
    {Wire::real, 2100000, 0, 7, [](std::size_t i) { return Elem{.r = &prt.XP[i / CX][i % CX]}; }},
    {Wire::real, 6, 0, 0,
     [](std::size_t i) {
       return Elem{.r = std::array{&prt.CTPTCL, &prt.P0, &prt.QTOTAL, &prt.RMSLON, &prt.RMSRAD,
                                   &prt.RMSVER}[i]};
     }},
    {Wire::integer, 600000, 0, 2, [](std::size_t i) { return Elem{.n = &prt.IP[i / CI][i % CI]}; }},
    {Wire::integer, 2, 0, 0,
     [](std::size_t i) {
       return Elem{.n = std::array{&prt.NPART, &prt.IQSIGN}[i]};
     }},
    {Wire::flag, 1, 0, 0, [](std::size_t) { return Elem{.l = &prt.LREGP}; }},
    {Wire::flag, 300000, 0, 1, [](std::size_t i) { return Elem{.l = &prt.LFORCE[i]}; }},
    {Wire::flag, 300000, 0, 1, [](std::size_t i) { return Elem{.l = &prt.LCHARGE[i]}; }},
    {Wire::real, 3, 0, 0,
     [](std::size_t i) {
       return Elem{.r = std::array{&trk.CTDLT, &trk.CTFIN, &trk.CTSHFT}[i]};
     }},
}};

/// Contents of the records: a seed (0: everything zero and false; the master's runs 1, 2, ...;
/// a slave's own values -id), the lattice boundaries and the particles in use. Array slots
/// beyond those in use hold zero / false.
struct Pattern {
  int seed;
  int nfb;
  int npart;
};

std::size_t in_use(const Message& m, const Pattern& p) {
  if (m.per_boundary > 0)
    return std::min(m.count, m.per_boundary * static_cast<std::size_t>(p.nfb));
  if (m.per_particle > 0)
    return std::min(m.count, m.per_particle * static_cast<std::size_t>(p.npart));
  return m.count;
}

/// Value i of message k (1-based) under the pattern. NFB and NPART are the counts in use.
double value(const Pattern& p, std::size_t k, std::size_t i) {
  const Message& m = transfer[k - 1];
  if (p.seed == 0 || i >= in_use(m, p)) return 0.0;
  if (k == 14 && i == 0) return p.nfb;
  if (k == 21 && i == 0) return p.npart;
  const double di = static_cast<double>(i);
  const double dk = static_cast<double>(k);
  switch (m.wire) {
    case Wire::real:
      return p.seed * 1.0e7 * dk + di + 0.25;
    case Wire::integer:
      return p.seed * 1.0e6 * dk + di;
    case Wire::flag:
      // The master's runs alternate, run 2 the complement of run 1; a slave's own flags are set.
      return p.seed < 0 || (i + k + static_cast<std::size_t>(p.seed)) % 2 == 0 ? 1.0 : 0.0;
  }
  return 0.0;
}

void fill(const Pattern& p) {
  for (std::size_t k = 1; k <= transfer.size(); ++k) {
    const Message& m = transfer[k - 1];
    for (std::size_t i = 0; i < m.count; ++i) set(m.at(i), value(p, k, i));
  }
}

/// The first value of this process's records that differs from the pattern, or "".
std::string first_mismatch(const Pattern& p) {
  for (std::size_t k = 1; k <= transfer.size(); ++k) {
    const Message& m = transfer[k - 1];
    for (std::size_t i = 0; i < m.count; ++i) {
      const double got = get(m.at(i));
      if (got != value(p, k, i)) {
        std::ostringstream out;
        out << "message " << k << " value " << i << ": " << got << ", want " << value(p, k, i);
        return out.str();
      }
    }
  }
  return "";
}

/// Members the transfer never touches: each process keeps its own.
void fill_unsent(int seed) {
  frc.SUBTAB[0][forces::ic_ct] = seed + 0.5;
  frc.WAKE[forces::narcsr - 1] = seed;
  frc.NCALLS[0] = seed;
  frc.NSUBTAB = seed;
  frc.LWAKE = seed < 0;
  beamline::tr3com.ERRSUM = seed;
  beamline::tr2com.ENDMRK = seed == 0 ? "" : "end " + std::to_string(seed);
}

void expect_unsent(int seed) {
  EXPECT_EQ(frc.SUBTAB[0][forces::ic_ct], seed + 0.5);
  EXPECT_EQ(frc.WAKE[forces::narcsr - 1], seed);
  EXPECT_EQ(frc.NCALLS[0], seed);
  EXPECT_EQ(frc.NSUBTAB, seed);
  EXPECT_EQ(frc.LWAKE, seed < 0);
  EXPECT_EQ(beamline::tr3com.ERRSUM, seed);
  EXPECT_EQ(beamline::tr2com.ENDMRK, "end " + std::to_string(seed));
}

int counter(int id) { return cmpcom.ITAGC[static_cast<std::size_t>(id - 1)]; }

/// The start of a tracking run on the master's side and the slave's: the command, then the
/// transfer.
void tracking_run(bool master) {
  std::string cmd = "tracker";
  if (master) {
    sencmd(cmd);
  } else {
    cmd.clear();
    reccmd(cmd);
    EXPECT_EQ(cmd, "tracker");
  }
  tracom();
}

class SettingsTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    cmpifo(master, me, ncpu);
    cmpcom.ITAGC.fill(0);
    own = master ? Pattern{1, 4, 5} : Pattern{-me, beamline::maxlat, beamline::MAXPRT};
    fill(own);
    fill_unsent(own.seed);
  }
  void TearDown() override {
    fill(Pattern{0, 0, 0});
    fill_unsent(0);
    cmpcom.ITAGC.fill(0);
  }

  bool master = true;
  int me = 1;
  int ncpu = 1;
  Pattern own{};
};

TEST_F(SettingsTransfer, SlaveRecordsEqualTheMastersAfterEveryRun) {
  struct Run {
    Pattern sent;  ///< the master's records
    int tags;      ///< counter of every pair after the run
  };
  // The first run follows the handshake (tags 1, 2) and "tracker" (3): 3 + 25 = 28. The second
  // sends a smaller particle set and more boundaries: the slots the first run filled beyond it
  // go back to the master's zeros, since arrays travel whole.
  const std::array<Run, 2> runs{{{{1, 4, 5}, 28}, {{2, 6, 3}, 28 + 1 + 25}}};
  handshake();
  for (const Run& run : runs) {
    if (master) fill(run.sent);
    tracking_run(master);
    EXPECT_EQ(first_mismatch(run.sent), "") << "run with seed " << run.sent.seed;
    EXPECT_EQ(prt.NPART, run.sent.npart);
    EXPECT_EQ(lat.NFB, run.sent.nfb);
    expect_unsent(own.seed);
    if (ncpu == 1) {
      for (int id = 1; id <= MAXCPU; ++id) EXPECT_EQ(counter(id), 0) << "peer " << id;
    } else if (master) {
      for (int id = 2; id <= ncpu; ++id) EXPECT_EQ(counter(id), run.tags) << "slave " << id;
    } else {
      EXPECT_EQ(counter(me), run.tags);
    }
  }
}

TEST_F(SettingsTransfer, MasterSendsTheTableWithTagsFourToTwentyEightOneSlaveAfterTheOther) {
  // Each slave takes the 25 messages with the literal tags 4 to 28, in the table's types and
  // counts, but only after the slave before it has taken all of its own (a token passes from
  // slave to slave). A master that served the slaves in any other order would wait on a large
  // message (the coordinates are 2,100,000 reals, beyond any eager buffering) to a slave that
  // is itself waiting for its token, and the run would not finish.
  constexpr int token_tag = 1;  // slave-to-slave messages belong to no counted pair
  const Pattern sent{1, 4, 5};
  handshake();
  if (master) {
    tracking_run(true);
    for (int id = 2; id <= ncpu; ++id) EXPECT_EQ(counter(id), 28) << "slave " << id;
    EXPECT_EQ(first_mismatch(sent), "");
    return;
  }
  std::string cmd;
  reccmd(cmd);
  ASSERT_EQ(cmd, "tracker");
  std::array<int, 1> token{0};
  if (me > 2) {
    irecv(token, me - 1, token_tag);
    EXPECT_EQ(token[0], me - 1);
  }
  for (std::size_t k = 1; k <= transfer.size(); ++k) {
    const Message& m = transfer[k - 1];
    const int tag = 3 + static_cast<int>(k);
    // Every slot starts away from the value that should arrive in it, so a short message shows.
    auto start = [&](std::size_t i) { return value(sent, k, i) == 0.0 ? 1.0 : -7.0; };
    std::vector<double> got(m.count);
    switch (m.wire) {
      case Wire::real: {
        for (std::size_t i = 0; i < m.count; ++i) got[i] = start(i);
        rrecv(got, 1, tag);
        break;
      }
      case Wire::integer: {
        std::vector<int> buf(m.count);
        for (std::size_t i = 0; i < m.count; ++i) buf[i] = static_cast<int>(start(i));
        irecv(buf, 1, tag);
        std::copy(buf.begin(), buf.end(), got.begin());
        break;
      }
      case Wire::flag: {
        auto buf = std::make_unique<bool[]>(m.count);
        for (std::size_t i = 0; i < m.count; ++i) buf[i] = value(sent, k, i) == 0.0;
        lrecv(std::span<bool>(buf.get(), m.count), 1, tag);
        for (std::size_t i = 0; i < m.count; ++i) got[i] = buf[i] ? 1.0 : 0.0;
        break;
      }
    }
    std::size_t i = 0;
    while (i < m.count && got[i] == value(sent, k, i)) ++i;
    EXPECT_EQ(i, m.count) << "message " << k << " (tag " << tag << ") differs at value " << i;
  }
  if (me < ncpu) {
    token[0] = me;
    isend(token, me + 1, token_tag);
  }
}

}  // namespace
}  // namespace qv::run
