// The lattice store and the lattice summary.
#include "beamline/lattice.hpp"

#include "run/fileio.hpp"
#include "run/freefmt.hpp"

namespace qv::beamline {

latcom_t latcom;
latmks_t latmks;

namespace {

using run::logpri;

/// One free-format record of "latout.dat".
class Summary {
 public:
  explicit Summary(int unit) : unit_(unit) {}
  void put(const run::ListOut& line) { put(line.str()); }
  void put(const std::string& line) {
    if (run::write_line(unit_, line) != 0) failed_ = true;
  }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  int unit_;
  bool failed_ = false;
};

}  // namespace

std::span<int> ila_block(int k) {
  const auto& ifb = latcom.IFB;
  const int begin = k == 1 ? 0 : ifb[boundary(k - 1)][ifb_ila];
  const int end = ifb[boundary(k)][ifb_ila];
  if (end <= begin) return {};
  return {latcom.ILA.data() + begin, static_cast<std::size_t>(end - begin)};
}

std::span<double> rla_block(int k) {
  const auto& ifb = latcom.IFB;
  const int begin = k == 1 ? 0 : ifb[boundary(k - 1)][ifb_rla];
  const int end = ifb[boundary(k)][ifb_rla];
  if (end <= begin) return {};
  return {latcom.RLA.data() + begin, static_cast<std::size_t>(end - begin)};
}

int inilat() {
  latcom.NFB = 0;
  latcom.NILA = 0;
  latcom.NRLA = 0;
  latcom.LREGL = false;
  return 0;
}

int latout() {
  int unit = 0;
  if (run::fioout_own("latout.dat", unit) != 0) {
    logpri("error in latout");
    return 1;
  }
  Summary out(unit);
  const std::string rule(48, '-');
  for (int k = 1; k <= latcom.NFB; ++k) {
    const auto b = boundary(k);
    const std::string& name = latmks.MARKER[b];
    out.put(run::ListOut() << rule);
    out.put(run::ListOut() << "i=" << k << "  marker=" << name.substr(0, name.find(' '))
                           << "  duty=" << latcom.LDUTY[b]);
    out.put("");
    for (std::size_t j = 0; j < nfbcol; ++j)
      out.put(run::ListOut() << static_cast<int>(j + 1) << latcom.FB[b][j]);
    out.put("");
    for (std::size_t j = 0; j < nifbcol; ++j)
      out.put(run::ListOut() << static_cast<int>(j + 1) << latcom.IFB[b][j]);
    const int ila0 = k == 1 ? 0 : latcom.IFB[boundary(k - 1)][ifb_ila];
    const auto ila = ila_block(k);
    if (!ila.empty()) {
      out.put("");
      out.put(run::ListOut() << "  private integers");
      for (std::size_t i = 0; i < ila.size(); ++i)
        out.put(run::ListOut() << ila0 + static_cast<int>(i) + 1 << ila[i]);
    }
    const int rla0 = k == 1 ? 0 : latcom.IFB[boundary(k - 1)][ifb_rla];
    const auto rla = rla_block(k);
    if (!rla.empty()) {
      out.put("");
      out.put(run::ListOut() << "  private reals");
      for (std::size_t i = 0; i < rla.size(); ++i)
        out.put(run::ListOut() << rla0 + static_cast<int>(i) + 1 << rla[i]);
    }
  }
  out.put(run::ListOut() << rule);
  const bool closed = run::ficout(unit) == 0;
  if (out.failed() || !closed) {
    logpri("error in latout");
    return 1;
  }
  return 0;
}

}  // namespace qv::beamline
