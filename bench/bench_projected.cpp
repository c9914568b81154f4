// One evaluation of the projected one-dimensional CSR force for bunches of 10^4, 10^5 and
// 3x10^5 particles, at the exit of the last bend of the chicane of the 2002 CSR workshop
// (5 GeV, 1 nC, bends of R = 10.35 m and 2.77 degrees, 0.5 m projected length, drifts of 5, 1,
// 5 m between them): a Gaussian bunch of 50 um rms length, the force smoothed over
// SIGLON = 5 um (a grid of about 600 samples). Variants: the noise filter on (par1 = 1,
// par2 = 30), the test files written, smoothing over 0.5 um (about 7000 samples), and shielding
// plates of 8 mm full gap with images up to the default 0.3 m (37 image bunches), at both
// smoothings.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON
//   cmake --build build-bench && build-bench/bench/bench_projected
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "beamline/tracker.hpp"
#include "bench_support.hpp"
#include "forces/force1.hpp"
#include "forces/force_settings.hpp"
#include "run/fileio.hpp"
#include "run/parser.hpp"

namespace {

using namespace qv;

// Parallel pole faces (psi = 0): each face is the line x = rho.
constexpr const char* chicane_deck = R"(lattice {
  dipole {
    position   { rho = 1.0  psi = 0 }
    properties { r = 10.35 }
    position   { rho = 1.5  psi = 0 }
  }
  dipole {
    position   { rho = 6.5  psi = 0 }
    properties { r = -10.35 }
    position   { rho = 7.0  psi = 0 }
  }
  dipole {
    position   { rho = 8.0  psi = 0 }
    properties { r = -10.35 }
    position   { rho = 8.5  psi = 0 }
  }
  dipole {
    position   { rho = 13.5  psi = 0 }
    properties { r = 10.35 }
    position   { rho = 14.0  psi = 0 }
  }
}
)";

/// Reads the chicane and fills the store with n particles around the reference particle at the
/// exit face of the last bend: 50 um rms along the orbit, 100 um across it, 1 nC in all.
void set_up(int n) {
  static bool lattice_read = false;
  if (!lattice_read) {
    bench::read_lattice("quenvale_bench_projected", chicane_deck);
    lattice_read = true;
  }
  const auto& exit_face = beamline::latcom.FB[beamline::boundary(8)];
  const double x0 = exit_face[beamline::fb_x], y0 = exit_face[beamline::fb_y];
  const double tx = exit_face[beamline::fb_tx], ty = exit_face[beamline::fb_ty];

  auto& p = beamline::prtcls;
  p.P0 = 5e9 * beamline::EVC_TO_MEC;
  p.NPART = n;
  unsigned long long state = 12345;
  const auto gauss = [&state]() {  // Box-Muller on a 64-bit linear congruential generator
    const auto uniform = [&state]() {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  };
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const bool ref = i == 0;
    const double along = ref ? 0.0 : 50e-6 * gauss();
    const double across = ref ? 0.0 : 100e-6 * gauss();
    p.XP[i] = {x0 + along * tx - across * ty,
               y0 + along * ty + across * tx,
               0.0,
               p.P0,
               std::atan2(ty, tx),
               0.0,
               1e-9 / n};
    p.LCHARGE[i] = p.LFORCE[i] = true;
  }
  p.LREGP = false;
  beamline::latcom.LREGL = false;
  {
    bench::Quiet quiet;
    if (beamline::inila2() != 0) std::abort();
  }
  auto& f = forces::forces;
  f.ITYPE = 1;
  f.SIGLON = 5e-6;
  f.SHIELD = 0.0;
  f.SHIMAX = 0.3;
  f.PAR = {};
  f.LTEST = false;
  f.LWAKE = false;
}

void evaluate(benchmark::State& state, bool filter, bool test_files, double siglon = 5e-6,
              double shield = 0.0) {
  const int n = static_cast<int>(state.range(0));
  set_up(n);
  auto& f = forces::forces;
  f.SIGLON = siglon;
  f.SHIELD = shield;
  if (filter) f.PAR = {1.0, 30.0, 0.0, 0.0, 0.0};
  f.LTEST = test_files;
  std::vector<double> fi(3 * static_cast<std::size_t>(n));
  auto& p = beamline::prtcls;
  for (auto _ : state) {
    bench::Quiet quiet;
    if (forces::force1(beamline::xp_flat(p), beamline::ip_flat(p), fi) != 0) std::abort();
    benchmark::DoNotOptimize(fi.data());
  }
  state.counters["particles_per_s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Projected(benchmark::State& state) { evaluate(state, false, false); }
void BM_ProjectedFilter(benchmark::State& state) { evaluate(state, true, false); }
void BM_ProjectedTestFiles(benchmark::State& state) { evaluate(state, false, true); }
// Smoothing over 0.5 um: a grid of about 7000 samples, where the convolution and the wake grow.
void BM_ProjectedFineGrid(benchmark::State& state) { evaluate(state, false, false, 0.5e-6); }
// Plates of 8 mm full gap: the wake of 37 image bunches as well.
void BM_ProjectedShielded(benchmark::State& state) { evaluate(state, false, false, 5e-6, 8e-3); }
void BM_ProjectedShieldedFineGrid(benchmark::State& state) {
  evaluate(state, false, false, 0.5e-6, 8e-3);
}

BENCHMARK(BM_Projected)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectedFilter)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectedTestFiles)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectedFineGrid)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectedShielded)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectedShieldedFineGrid)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
