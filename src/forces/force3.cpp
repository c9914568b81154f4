// The mesh driver: the common set-up of the mesh and Green's-table types, the direct sums of the
// sources' fields at the observation points (type 3), and the sum over the processes with the
// carrying back to the particles. The table types plug in through force3_table.
#include "forces/force3.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "forces/force_settings.hpp"
#include "forces/subbunch_field.hpp"
#include "run/cmplib.hpp"
#include "run/freefmt.hpp"

namespace qv::forces {

f3keep_t f3keep{};
greenc_t greenc{};

namespace {

using beamline::ix_p;
using beamline::ix_phi;
using beamline::ix_q;
using beamline::NIP;
using beamline::NXP;

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

static_assert(sizeof(mesh_t::FMESH) == sizeof(double) * 3 * (MAXMSH + 1),
              "the point sums are summed over the processes as one array of reals");

/// Support angles and values of the last polygon around the observation points.
std::array<double, NPOLY> PHI{};
std::array<double, NPOLY> RHO{};
/// This process's points of the current evaluation.
std::array<int, MAXMSH> OWNPTS{};

/// The three values of points 1..NMESH as one array of reals.
std::span<double> point_sums() { return {mesh.FMESH[1].data(), 3 * idx(mesh.NMESH)}; }

/// Type 3: every charge-giving source on its own path, its field at this process's points for an
/// observer on the reference heading with the reference speed, then along and across that
/// heading in m_e c per metre.
void p_to_m_sums(std::span<const double> xp, std::span<const int> ip, double ct, bool charged,
                 bool master, int id, int ncpu) {
  const auto& p = beamline::prtcls;
  const int n = p.NPART;
  const auto& ref = mesh.FMESH[0];
  int nown = 0;
  for (int k = 1; k <= mesh.NMESH; ++k)
    if (own_item(k, id, ncpu)) OWNPTS[idx(nown++)] = k;

  const SubBunchField chain = subbunch_field;
  const int nfb = beamline::latcom.NFB;
  for (int i = 0; i < n; ++i) {
    // A process without points needs no path.
    if (charged && p.LCHARGE[idx(i)] && nown > 0) {
      const double q = xp[NXP * idx(i) + ix_q];
      chain.source(&xp[NXP * idx(i)], &ip[NIP * idx(i)], nfb, ct);
      for (int o = 0; o < nown; ++o) {
        const int k = OWNPTS[idx(o)];
        const FieldXYB w = chain.lab(f3keep.XLIST[idx(k - 1)], f3keep.YLIST[idx(k - 1)],
                                     ref[fm_phi], ref[fm_gamma], ct);
        auto& sum = mesh.FMESH[idx(k)];
        for (std::size_t c = 0; c < 3; ++c) sum[c] += q * w[c];
      }
    }
    const int isrc = i + 1;
    if (master && n > 999 && isrc % 100 == 0) {
      std::printf("%s\n", (run::ListOut() << "isrc=" << isrc << " npart=" << n).str().c_str());
      std::fflush(stdout);
    }
  }

  const double c = std::cos(ref[fm_phi]);
  const double s = std::sin(ref[fm_phi]);
  constexpr double K = beamline::EVC_TO_MEC;
  for (int o = 0; o < nown; ++o) {
    auto& f = mesh.FMESH[idx(OWNPTS[idx(o)])];
    const double fx = f[0];
    const double fy = f[1];
    f = {K * (c * fx + s * fy), K * (-s * fx + c * fy), K * f[2]};
  }
}

}  // namespace

Charge charge_of(std::span<const double> xp) {
  const auto& p = beamline::prtcls;
  double sum = 0.0;
  double size = 0.0;
  for (int i = 0; i < p.NPART; ++i) {
    if (!p.LCHARGE[idx(i)]) continue;
    const double q = xp[NXP * idx(i) + ix_q];
    sum += q;
    size += std::abs(q);
  }
  if (!(size > 0.0)) return Charge::none;
  return std::abs(sum) > 1e-12 * size ? Charge::net : Charge::cancels;
}

bool net_charge(std::span<const double> xp) { return charge_of(xp) == Charge::net; }

void green(const std::array<double, 2>& z, std::array<double, 2>& w, double& cbz) {
  const FieldXYB f =
      subbunch_field.frame(greenc.TGREEN, {z[0], z[1], 0.0}, greenc.GGREEN, greenc.GREDIR);
  w = {f[0], f[1]};
  cbz = f[2];
}

int force3(int type, std::span<const double> xp, std::span<const int> ip, double ct,
           std::span<double> fi) {
  bool master = true;
  int id = 1;
  int ncpu = 1;
  run::cmpifo(master, id, ncpu);
  const auto& p = beamline::prtcls;
  const auto& f = forces;
  const bool lmesh = type == 3 || type == 5;
  const bool table = type == 4 || type == 5;

  const double p1 = xp[ix_p];
  const double gamma_ref = std::sqrt(p1 * p1 + 1.0);
  const double beta_ref = p1 / gamma_ref;
  mesh.FMESH[0][fm_beta] = beta_ref;
  give_field_settings(beta_ref);

  // The observation points, the same on every process, and their absolute positions.
  ptom1(p.NPART, xp, f.SIGLON, f.SIGRAD, p.LFORCE, lmesh);
  for (int k = 1; k <= mesh.NMESH; ++k) {
    f3keep.XLIST[idx(k - 1)] = mesh.MORIG[0] + mesh.FMESH[idx(k)][0];
    f3keep.YLIST[idx(k - 1)] = mesh.MORIG[1] + mesh.FMESH[idx(k)][1];
  }
  // Without any charge there is no field: no polygon, the sums stay 0. Charges that cancel
  // still have a field (type 3 sums it), but no green sub-bunch (the table branch says so).
  const Charge charge = charge_of(xp);
  if (charge != Charge::none) {
    const double margin = 0.01 * std::min(f.SIGLON, f.SIGRAD);
    bounda(ptom2, xp, margin, PHI, RHO, mesh.MPOLY, NPOLY);
  }
  std::ranges::fill(point_sums(), 0.0);

  int status = 0;
  if (!table) {
    mesh.FMESH[0] = {gamma_ref, beta_ref, xp[ix_phi]};
    p_to_m_sums(xp, ip, ct, charge != Charge::none, master, id, ncpu);
  } else {
    status = force3_table(type, xp, ip, ct, charge);
  }
  // A refused table fails the evaluation alike on every process: no sum, the forces as they were.
  if (status != 0) return status;

  run::accumu(point_sums(), 3, mesh.NMESH);
  if (master) ptom9(p.NPART, xp, p.LFORCE, fi);
  return status;
}

}  // namespace qv::forces
