// The settings transfer to the slaves. The sequence of messages is a wire format shared by the
// master and the slaves: both sides walk the same list below, the master sending each item and
// a slave receiving it into the same member of its own record. Scalars that travel together
// are packed, in the listed order, into one small array of their type; arrays travel whole,
// whatever part of them is in use.
#include "driver/tracom.hpp"

#include <array>
#include <cstddef>
#include <span>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/tracker.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "run/cmplib.hpp"

namespace qv::run {

namespace {

/// A table of rows as one run of values, row after row (rows are contiguous, without padding).
template <class T, std::size_t C, std::size_t R>
std::span<T> whole(std::array<std::array<T, C>, R>& table) {
  static_assert(sizeof(table) == sizeof(T) * C * R);
  return {table.front().data(), C * R};
}

template <class T, std::size_t N>
std::span<T> whole(std::array<T, N>& a) {
  return {a};
}

/// One master-slave pair seen from this process: the master sends, the slave receives, and
/// every message takes the next tag of the pair (counted under the slave's id on both sides).
class Pair {
 public:
  explicit Pair(int peer) : peer_(peer) {
    int me = 1;
    int ncpu = 1;
    cmpifo(sending_, me, ncpu);
    counter_ = sending_ ? peer : me;
  }

  void move(std::span<double> a) const {
    const int tag = mytag(counter_);
    if (sending_)
      rsend(a, peer_, tag);
    else
      rrecv(a, peer_, tag);
  }

  void move(std::span<int> a) const {
    const int tag = mytag(counter_);
    if (sending_)
      isend(a, peer_, tag);
    else
      irecv(a, peer_, tag);
  }

  void move(std::span<bool> a) const {
    const int tag = mytag(counter_);
    if (sending_)
      lsend(a, peer_, tag);
    else
      lrecv(a, peer_, tag);
  }

  /// Scalars of one type as one message: packed in the given order on the master, unpacked in
  /// the same order on the slave.
  template <class T, std::size_t N>
  void packed(const std::array<T*, N>& members) const {
    std::array<T, N> buffer{};
    if (sending_) {
      for (std::size_t k = 0; k < N; ++k) buffer[k] = *members[k];
    }
    move(std::span<T>(buffer));
    if (!sending_) {
      for (std::size_t k = 0; k < N; ++k) *members[k] = buffer[k];
    }
  }

 private:
  int peer_;
  int counter_ = 1;
  bool sending_ = true;
};

}  // namespace

void zzzcom(int id) {
  const Pair pair(id);
  forces::forces_t& f = forces::forces;
  forces::mesh_t& m = forces::mesh;
  beamline::latcom_t& l = beamline::latcom;
  beamline::prtcls_t& p = beamline::prtcls;
  beamline::trkcom_t& t = beamline::trkcom;

  // Force settings.
  pair.packed(std::array{&f.ITYPE, &f.ISHAPE});
  pair.packed(std::array{&f.SIGLON, &f.SIGRAD, &f.SIGVER, &f.RELLON, &f.RELVER, &f.RINTMI, &f.SBOX,
                         &f.RBOX, &f.SHIELD, &f.SHIMAX});
  pair.move(whole(f.PAR));
  pair.packed(std::array{&f.LRELL, &f.LRELR, &f.LRELV, &f.LTEST, &f.LOLDMS});
  // Stamp and validity of the Green's-function table.
  pair.packed(std::array{&m.CTGREEN});
  pair.packed(std::array{&m.LGVALID});
  // The whole lattice.
  pair.move(whole(l.FB));
  pair.move(whole(l.FBB));
  pair.move(whole(l.RLA));
  pair.move(whole(l.GEOTAB));
  pair.move(whole(l.IFB));
  pair.move(whole(l.ILA));
  pair.move(whole(l.CTFB));
  pair.packed(std::array{&l.NFB, &l.NFBB, &l.NILA, &l.NRLA});
  pair.packed(std::array{&l.LREGL});
  pair.move(whole(l.LDUTY));
  // The whole particle set.
  pair.packed(std::array{&p.REFPTX, &p.REFPTY, &p.REFPHI});
  pair.move(whole(p.XP));
  pair.packed(std::array{&p.CTPTCL, &p.P0, &p.QTOTAL, &p.RMSLON, &p.RMSRAD, &p.RMSVER});
  pair.move(whole(p.IP));
  pair.packed(std::array{&p.NPART, &p.IQSIGN});
  pair.packed(std::array{&p.LREGP});
  pair.move(whole(p.LFORCE));
  pair.move(whole(p.LCHARGE));
  // End-time settings of the run.
  pair.packed(std::array{&t.CTDLT, &t.CTFIN, &t.CTSHFT});
}

void tracom() {
  bool master = true;
  int me = 1;
  int ncpu = 1;
  cmpifo(master, me, ncpu);
  if (ncpu == 1) return;
  if (master) {
    // One slave after the other: all messages of one before the first of the next.
    for (int id = 2; id <= ncpu; ++id) zzzcom(id);
  } else {
    zzzcom(1);
  }
}

}  // namespace qv::run
