// Whole tracking runs without collective force: a bunch of 100000 particles from 1 m before a
// four-dipole chicane to 1 m behind it, stepped as the driver steps it (duty steps at every
// face, steps of at most 0.2 m). Reports particle-steps per second and the heap allocations made
// inside the iterative steps (there should be none).
//
//   cmake -S . -B build-bench -G Ninja -DQV_BENCH=ON && cmake --build build-bench
//   build-bench/bench/bench_tracking
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/prepare.hpp"
#include "beamline/step.hpp"
#include "beamline/tracker.hpp"
#include "bench_support.hpp"
#include "run/fileio.hpp"
#include "run/parser.hpp"

// Heap allocations, counted while `counting` is set.
namespace {
std::atomic<long long> allocations{0};
std::atomic<bool> counting{false};
}  // namespace

// The replacement pairs malloc with free, which GCC cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace qv;

constexpr const char* chicane_deck = R"(lattice {
  dipole {
    position   { rho = 1.0  psi = 0 }
    properties { r = 10.0 }
    position   { delta_s = 1.0  psi = 0  }
  }
  dipole {
    position   { delta_s = 2.0  psi = 0 }
    properties { r = -10.0 }
    position   { delta_s = 1.0  psi = 0 }
  }
  dipole {
    position   { delta_s = 1.0  psi = 0 }
    properties { r = -10.0 }
    position   { delta_s = 1.0  psi = 0 }
  }
  dipole {
    position   { delta_s = 2.0  psi = 0 }
    properties { r = 10.0 }
    position   { delta_s = 1.0  psi = 0 }
  }
}
)";

/// Reads the chicane from a deck in a scratch folder; fills the store with a Gaussian bunch of
/// n particles (100 MeV/c, 100 um rms in every direction, 1e-3 momentum spread).
std::vector<double> set_up(int n) {
  bench::read_lattice("quenvale_bench_tracking", chicane_deck);

  auto& p = beamline::prtcls;
  p.P0 = 1e8 * beamline::EVC_TO_MEC;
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
    p.XP[i] = {ref ? 0.0 : 1e-4 * gauss(),
               ref ? 0.0 : 1e-4 * gauss(),
               ref ? 0.0 : 1e-4 * gauss(),
               p.P0 * (ref ? 1.0 : 1.0 + 1e-3 * gauss()),
               ref ? 0.0 : 1e-5 * gauss(),
               ref ? 0.0 : 1e-5 * gauss(),
               1e-9 / n};
    p.LCHARGE[i] = p.LFORCE[i] = true;
  }
  p.CTPTCL = 0.0;
  if (beamline::inila2() != 0) std::abort();
  beamline::tr3com.CTSMAX = 0.2;
  beamline::trkcom.CTFIN = 11.0;
  const double* x = p.XP.front().data();
  return {x, x + beamline::NXP * static_cast<std::size_t>(n)};
}

void BM_ChicaneRunWithoutForce(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> start = set_up(n);
  auto& p = beamline::prtcls;
  long long particle_steps = 0;
  long long allocs = 0;
  for (auto _ : state) {
    std::copy(start.begin(), start.end(), p.XP.front().data());
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) p.IP[i][beamline::ip_region] = 1;
    p.CTPTCL = 0.0;
    bench::Quiet quiet;
    double ct = p.CTPTCL;
    bool lfirst = true, lcont = true;
    do {
      double err = 0.0;
      const double from = p.CTPTCL;
      allocations = 0;
      counting = true;
      beamline::ttrack(ct, err);
      counting = false;
      allocs += allocations;
      if (ct > from) particle_steps += n;
      beamline::steper(ct, lfirst, lcont);
    } while (lcont);
  }
  state.counters["particle_steps_per_s"] =
      benchmark::Counter(static_cast<double>(particle_steps), benchmark::Counter::kIsRate);
  state.counters["allocations_in_steps"] = static_cast<double>(allocs);
}
BENCHMARK(BM_ChicaneRunWithoutForce)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
