// The Green's-table branch of the mesh driver (csr_g_to_p, csr_g_to_m). The field of one unit
// sub-bunch on the path of the bunch centroid (the green sub-bunch) is tabulated over relative
// positions (s, x) in the source's frame, and every source-observer pair is looked up there
// instead of following each source on its own path: one field evaluation per table point instead
// of one per pair.
//
// Collective sequence, the same on every process (every branch depends on values equal
// everywhere: the process count, the table's stamp and validity, the reuse setting, the chunk
// sizes, the particle and point counts, the table's refusal): per chunk of a new table with
// several processes, every process's list of the points its pairs need to every process (unless
// the whole chunk is needed), then the values each process computed to every process. What
// travels grows with the points needed, not with the chunk.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "forces/force3.hpp"
#include "forces/force_settings.hpp"
#include "forces/green_table.hpp"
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
using beamline::NXP;

std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }

/// The green particle (7 coordinates) and its region pair, kept with the table.
std::array<double, NXP> XGGRE{};
std::array<int, beamline::NIP> IGGRE{};
/// cos and sin of the reference heading at the table's construction.
std::array<double, 2> EREF{1.0, 0.0};
/// Support angles and values of the last polygon of relative positions.
std::array<double, NPOLY> PHI{};
std::array<double, NPOLY> RHO{};

/// The step between progress lines of a loop over n items.
int progress_step(std::int64_t n) {
  return n < 10000 ? 1000 : n < 100000 ? 10000 : n < 1000000 ? 100000 : 1000000;
}

/// A progress line: its text, the item, then the second text and the count.
void progress(const char* what, std::int64_t i, const char* of, std::int64_t n) {
  run::ListOut line;
  line << what;
  if (i <= INT_MAX) line << static_cast<int>(i); else line << static_cast<double>(i);
  line << of;
  if (n <= INT_MAX) line << static_cast<int>(n); else line << static_cast<double>(n);
  std::printf("%s\n", line.str().c_str());
  std::fflush(stdout);
}

/// Whether loop item i of n gets a progress line.
bool due(std::int64_t i, std::int64_t first, std::int64_t last, std::int64_t n) {
  return i == first || i == last || i % progress_step(n) == 0;
}

double coord(std::span<const double> xp, int i, std::size_t col) { return xp[NXP * idx(i) + col]; }

/// The green particle: the charge-weighted centroid of the charge-giving particles with their
/// mean momentum, heading along the sum of their unit headings, unit charge; its region is the
/// first boundary ahead of it from the smallest region of those particles on. The weights are
/// the charges' magnitudes, which for charges of one sign is the charge weighting itself (to the
/// last bit); with charges of both signs, weights of both signs would put the centroid outside
/// the bunch, by the ratio of the charges' magnitudes to the net charge times the bunch's extent,
/// and beyond the lattice when the charges nearly cancel.
GreenParticle green_particle(std::span<const double> xp, std::span<const int> ip) {
  const auto& p = beamline::prtcls;
  const auto& lat = beamline::latcom;
  double q = 0.0, x = 0.0, y = 0.0, mom = 0.0, sn = 0.0, cs = 0.0;
  int k0 = lat.NFB + 1;
  for (int i = 0; i < p.NPART; ++i) {
    if (!p.LCHARGE[idx(i)]) continue;
    const double qi = std::abs(coord(xp, i, ix_q));
    q += qi;
    x += qi * coord(xp, i, ix_x);
    y += qi * coord(xp, i, ix_y);
    mom += qi * coord(xp, i, ix_p);
    sn += std::sin(coord(xp, i, ix_phi));
    cs += std::cos(coord(xp, i, ix_phi));
    k0 = std::min(k0, ip[beamline::NIP * idx(i) + beamline::ip_region]);
  }
  GreenParticle g{{x / q, y / q, 0.0, mom / q, std::atan2(sn, cs), 0.0, 1.0}, {}};
  int region = lat.NFB + 1;
  for (int k = std::max(k0, 1); k <= lat.NFB; ++k) {
    const auto& fb = lat.FB[idx(k - 1)];
    if ((fb[beamline::fb_x] - g.x[ix_x]) * fb[beamline::fb_nx] +
            (fb[beamline::fb_y] - g.x[ix_y]) * fb[beamline::fb_ny] >
        0.0) {
      region = k;
      break;
    }
  }
  g.ip = {region, 0};
  return g;
}

/// Whether a table evaluation of a set with this charge at ct takes the table kept from the last
/// one (and its green particle) instead of building it anew.
bool table_reused(Charge charge, double ct) {
  return charge == Charge::net && mesh.LGVALID && ct == mesh.CTGREEN && single_chunk() &&
         forces.LOLDMS;
}

/// The relative position of the observation point k with respect to the source at (x, y) with
/// heading (c, s), in the source's frame.
std::array<double, 2> relative(int k, double x, double y, double c, double s) {
  const double dx = f3keep.XLIST[idx(k - 1)] - x;
  const double dy = f3keep.YLIST[idx(k - 1)] - y;
  const double n = c * c + s * s;
  return {(c * dx + s * dy) / n, (c * dy - s * dx) / n};
}

/// Calls visit(i, c, s, k) for every charge-giving source i (0-based; c, s its heading) and
/// every point k of this process; tick(i) after each source, charge-giving or not.
template <class Visit, class Tick>
void pairs(std::span<const double> xp, int id, int ncpu, Visit&& visit, Tick&& tick) {
  const auto& p = beamline::prtcls;
  for (int i = 0; i < p.NPART; ++i) {
    if (p.LCHARGE[idx(i)]) {
      const double c = std::cos(coord(xp, i, ix_phi));
      const double s = std::sin(coord(xp, i, ix_phi));
      for (int k = 1; k <= mesh.NMESH; ++k)
        if (own_item(k, id, ncpu)) visit(i, c, s, k);
    }
    tick(i + 1);
  }
}

/// Working lists of compute_chunk, kept between calls (they grow to the largest chunk met): the
/// chunk's points that are needed (local numbers from 0, increasing) and the points this process
/// marked, the values this process computed and those of all processes, the counts per process
/// and the place of each process's next value.
std::vector<int> NEEDED;
std::vector<int> MARKED;
std::vector<double> OWNVAL;
std::vector<double> ALLVAL;
std::vector<int> FROM;
std::vector<int> NEXT;

/// The progress lines of the computing pass over the chunk's points: the first, the last and
/// every one whose global number is a multiple of the step.
void chunk_progress() {
  const auto& g = greenm;
  const std::int64_t base = greens.IGBASE;
  const std::int64_t step = progress_step(g.NGCHUNK);
  const std::int64_t first = g.IGFIRST + base;
  const std::int64_t last = g.NGCHUNK + base;
  progress(" i_green    =", first, " ngreen=", g.NGTOTAL);
  for (std::int64_t k = (first / step + 1) * step; k < last; k += step)
    progress(" i_green    =", k, " ngreen=", g.NGTOTAL);
  if (last > first) progress(" i_green    =", last, " ngreen=", g.NGTOTAL);
}

/// With several processes: the points of the chunk that some pair needs (all of them when
/// nearly all are needed), computed in turn over the processes and shared with all. What travels
/// is the list of points each process needs and the values of the needed points, never the
/// whole chunk: a chunk of millions of points of which a few hundred are needed costs a few
/// hundred values.
void compute_chunk(std::span<const double> xp, bool master, int id, int ncpu) {
  auto& g = greenm;
  const int n = beamline::prtcls.NPART;
  const double ratio = static_cast<double>(g.NGTOTAL / greens.MAXCHUNK + 1) * n * mesh.NMESH /
                       111.5 / static_cast<double>(g.NGCHUNK);
  if (master) {
    std::printf("%s\n", (run::ListOut() << "--- required flags ? ---:" << ratio).str().c_str());
    std::fflush(stdout);
  }
  const auto flags = chunk_flags();
  const auto npoints = static_cast<int>(g.NGCHUNK);
  NEEDED.clear();
  MARKED.clear();
  if (ratio > 1.0) {
    for (int l = g.IGFIRST - 1; l < npoints; ++l) NEEDED.push_back(l);
  } else {
    pairs(
        xp, id, ncpu,
        [&](int i, double c, double s, int k) {
          gmesh1(relative(k, coord(xp, i, ix_x), coord(xp, i, ix_y), c, s), MARKED);
        },
        [&](int i) {
          if (master && due(i, 1, n, n)) progress(" isrc_gmesh1=", i, " npart =", n);
        });
    run::gather_all(MARKED, NEEDED, FROM);
    std::sort(NEEDED.begin(), NEEDED.end());
    NEEDED.erase(std::unique(NEEDED.begin(), NEEDED.end()), NEEDED.end());
  }

  // The m-th needed point (from 1) is computed by the process whose id is (m mod ncpu) + 1.
  OWNVAL.clear();
  for (std::size_t m = 0; m < NEEDED.size(); ++m) {
    if (!own_item(static_cast<int>(m + 1), id, ncpu)) continue;
    std::array<double, 2> w{};
    double cbz = 0.0;
    green(point_position(NEEDED[m] + 1 + greens.IGBASE), w, cbz);
    OWNVAL.insert(OWNVAL.end(), {w[0], w[1], cbz});
  }
  if (master) chunk_progress();
  run::gather_all(OWNVAL, ALLVAL, FROM);

  // Process p's values are those of its needed points in increasing order.
  auto& at = NEXT;
  at.assign(idx(ncpu), 0);
  for (int p = 1; p < ncpu; ++p) at[idx(p)] = at[idx(p - 1)] + FROM[idx(p - 1)];
  for (std::size_t m = 0; m < NEEDED.size(); ++m) {
    const int owner = static_cast<int>((m + 1) % static_cast<std::size_t>(ncpu));
    const auto from = idx(at[idx(owner)]);
    at[idx(owner)] += 3;
    g.GTAB[idx(NEEDED[m])] = {ALLVAL[from], ALLVAL[from + 1], ALLVAL[from + 2]};
    flags[idx(NEEDED[m])] = true;
  }
}

/// Adds every pair of this process whose relative position lies in the chunk (on the first
/// pass, also those outside the table, from the field itself) to the point sums.
void evaluate_chunk(std::span<const double> xp, bool first, bool master, int id, int ncpu) {
  const int n = beamline::prtcls.NPART;
  const double beta_ref = mesh.FMESH[0][fm_beta];
  const double cr = EREF[0];
  const double sr = EREF[1];
  const double nr = cr * cr + sr * sr;
  constexpr double K = beamline::EVC_TO_MEC;
  pairs(
      xp, id, ncpu,
      [&](int i, double c, double s, int k) {
        const auto z = relative(k, coord(xp, i, ix_x), coord(xp, i, ix_y), c, s);
        std::array<double, 2> w{};
        double cbz = 0.0;
        bool incell = false;
        bool outside = false;
        gmesh2(z, incell, outside, w, cbz);
        if (!incell) {
          if (!(outside && first)) return;
          green(z, w, cbz);
        }
        // The table's force is for an observer moving along the source's heading; its magnetic
        // part becomes that of an observer on the reference heading with the reference speed.
        const double fx = c * w[0] - s * w[1] + (sr - s) * beta_ref * cbz;
        const double fy = s * w[0] + c * w[1] - (cr - c) * beta_ref * cbz;
        const double wq = coord(xp, i, ix_q) * K;
        auto& sum = mesh.FMESH[idx(k)];
        sum[0] += wq * (cr * fx + sr * fy) / nr;
        sum[1] += wq * (cr * fy - sr * fx) / nr;
        sum[2] += wq * cbz;
      },
      [&](int i) {
        if (master && due(i, 1, n, n)) progress(" isrc_gmesh2=", i, " npart =", n);
      });
}

}  // namespace

std::optional<GreenParticle> green_path_source(std::span<const double> xp, std::span<const int> ip,
                                               double ct) {
  const Charge charge = charge_of(xp);
  if (charge != Charge::net || table_reused(charge, ct)) return std::nullopt;
  return green_particle(xp, ip);
}

int force3_table(int /*type*/, std::span<const double> xp, std::span<const int> ip, double ct,
                 Charge charge) {
  bool master = true;
  int id = 1;
  int ncpu = 1;
  run::cmpifo(master, id, ncpu);
  const bool charged = charge == Charge::net;
  const bool reuse = table_reused(charge, ct);
  if (reuse && master) {
    std::printf("%s\n", (run::ListOut() << "using old green's function").str().c_str());
    std::fflush(stdout);
  }
  mesh.LGVALID = false;
  // Without net charge there is no green sub-bunch: the sums stay 0.
  if (charge == Charge::cancels)
    run::logpri("warning: charges cancel, green's table force skipped");
  if (!charged) return 0;

  if (!reuse) {
    const double p1 = xp[ix_p];
    const double gamma_ref = std::sqrt(p1 * p1 + 1.0);
    mesh.FMESH[0] = {gamma_ref, p1 / gamma_ref, xp[ix_phi]};
    EREF = {std::cos(xp[ix_phi]), std::sin(xp[ix_phi])};
    greenc.GGREEN = gamma_ref;
    const GreenParticle g = green_particle(xp, ip);
    XGGRE = g.x;
    IGGRE = g.ip;
  }
  // The green sub-bunch's path now, and the green particle seen from it.
  const SubBunchField chain = subbunch_field;
  chain.source(XGGRE.data(), IGGRE.data(), beamline::latcom.NFB, ct);
  double tgreen = 0.0;
  fieldlib::Vec3 pos{};
  chain.locate(XGGRE[ix_x], XGGRE[ix_y], XGGRE[ix_phi], ct, pos, greenc.GREDIR, tgreen);
  greenc.TGREEN = tgreen;
  bounda(gtom2, xp, 0.0, PHI, RHO, greenc.GPOLY, NPOLY);

  bool first = true;
  bool more = false;
  do {
    // A table beyond its bound is refused alike on every process.
    if (!reuse && gmesh0(first, more) != 0) return 1;
    if (ncpu > 1 && !reuse) compute_chunk(xp, master, id, ncpu);
    evaluate_chunk(xp, first, master, id, ncpu);
    first = false;
  } while (more);

  mesh.CTGREEN = ct;
  mesh.LGVALID = true;
  return 0;
}

}  // namespace qv::forces
