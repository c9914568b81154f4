// The direct sub-bunch sum: every charge-giving particle is a sub-bunch on its own path, and its
// retarded field is evaluated at every particle that receives force. The observers are dealt out
// to the processes in turn; every process builds every path (cheap against the fields) and the
// partial sums meet on the master.
#include "forces/force2.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "forces/force_settings.hpp"
#include "forces/subbunch_field.hpp"
#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"

namespace qv::forces {

namespace {

using beamline::ix_p;
using beamline::ix_phi;
using beamline::ix_q;
using beamline::ix_x;
using beamline::ix_y;
using beamline::NIP;
using beamline::NXP;

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

/// This process's observers of one evaluation, with what the field call needs of them.
struct Observer {
  int i;         ///< particle (0-based)
  double x, y;   ///< position [m]
  double phi;    ///< heading [rad]
  double gamma;  ///< Lorentz factor
};
std::array<Observer, beamline::MAXPRT> OWNOBS{};

/// Progress on the master: the first and the last source, and every hundredth in a large set.
void progress(int j, int n) {
  if (j != 1 && j != n && !(n >= 900 && j % 100 == 0)) return;
  std::printf("%s\n", (run::ListOut() << " isrc       =" << j << " npart =" << n).str().c_str());
  std::fflush(stdout);
}

/// The test output: the sub-bunch sizes in the log and "fc2.dat" (each particle's position
/// relative to particle 1 and its force). 0, or the status of the failed file operation.
int test_output(std::span<const double> xp, std::span<const double> fi, int n, double beta1) {
  const auto& f = forces;
  run::logpri((run::ListOut() << "ctsig =" << f.SIGLON / beta1).str());
  if (f.ISHAPE == shape_ellipsoid) {
    run::logpri((run::ListOut() << "sigmar=" << f.SIGRAD).str());
    run::logpri((run::ListOut() << "sigmaz=" << f.SIGVER).str());
  }
  run::logpri("");
  int unit = 0;
  int status = run::fioout_own("fc2.dat", unit);
  if (status != 0) return status;
  for (int i = 0; i < n; ++i) {
    std::string line;
    for (double v : {xp[NXP * idx(i) + ix_x] - xp[ix_x], xp[NXP * idx(i) + ix_y] - xp[ix_y],
                     fi[3 * idx(i)], fi[3 * idx(i) + 1]})
      line += ' ' + run::edit_e(v, 13, 6);
    if ((status = run::write_line(unit, line)) != 0) {
      (void)run::ficout(unit);
      return status;
    }
  }
  return run::ficout(unit);
}

}  // namespace

int force2(std::span<const double> xp, std::span<const int> ip, double ct, std::span<double> fi) {
  bool master = true;
  int id = 1;
  int ncpu = 1;
  run::cmpifo(master, id, ncpu);
  const auto& p = beamline::prtcls;
  const int n = p.NPART;
  const double p1 = xp[ix_p];
  const double beta1 = p1 / std::sqrt(p1 * p1 + 1.0);
  give_field_settings(beta1);
  std::fill_n(fi.begin(), 3 * idx(n), 0.0);

  // The receivers, counted in particle order; the k-th is this process's when k matches its id.
  int nown = 0;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (!p.LFORCE[idx(i)]) continue;
    if (!own_item(++k, id, ncpu)) continue;
    const double* x = &xp[NXP * idx(i)];
    OWNOBS[idx(nown++)] = {i, x[ix_x], x[ix_y], x[ix_phi], std::sqrt(x[ix_p] * x[ix_p] + 1.0)};
  }

  const SubBunchField chain = subbunch_field;
  const int nfb = beamline::latcom.NFB;
  for (int j = 0; j < n; ++j) {
    // A process without observers needs no path.
    if (p.LCHARGE[idx(j)] && nown > 0) {
      const double q = xp[NXP * idx(j) + ix_q];
      chain.source(&xp[NXP * idx(j)], &ip[NIP * idx(j)], nfb, ct);
      for (int o = 0; o < nown; ++o) {
        const Observer& ob = OWNOBS[idx(o)];
        const FieldXYB w = chain.lab(ob.x, ob.y, ob.phi, ob.gamma, ct);
        fi[3 * idx(ob.i)] += q * w[0];
        fi[3 * idx(ob.i) + 1] += q * w[1];
      }
    }
    if (master) progress(j + 1, n);
  }

  // Into each receiver's own heading: along it and across it to the left, in m_e c per metre.
  for (int o = 0; o < nown; ++o) {
    const Observer& ob = OWNOBS[idx(o)];
    const double c = std::cos(ob.phi);
    const double s = std::sin(ob.phi);
    double* f = &fi[3 * idx(ob.i)];
    const double fx = f[0];
    const double fy = f[1];
    f[0] = (fx * c + fy * s) * beamline::EVC_TO_MEC;
    f[1] = (fy * c - fx * s) * beamline::EVC_TO_MEC;
  }

  run::accumu(fi, 3, n);

  if (master && forces.LTEST) {
    if (const int status = test_output(xp, fi, n, beta1); status != 0) {
      run::logpri("error in force2");
      return status;
    }
  }
  return 0;
}

}  // namespace qv::forces
