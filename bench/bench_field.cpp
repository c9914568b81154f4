// Field calls per second: the retarded field of one sub-bunch in an arc at observers inside the
// bunch and at observers far behind it, as the direct sub-bunch sum calls it for every pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fieldlib/internal.hpp"
#include "support/source_path.hpp"

namespace {

using namespace qv;

constexpr double gamma_src = 1000.0;

/// A source 2 m into an arc of radius 2 m, gamma 1000, rms length 100 um, cut at 5 sigma.
void arc_source() {
  static const test::Orbit orbit = [] {
    test::Orbit o(0.0, 0.0, 0.0);
    o.section(2.0, 0.5).section(1.0, 0.5);
    return o;
  }();
  fieldlib::reset_fieldlib();
  test::give_field_settings(1e-4 / test::clight, 5.0);
  const test::SyntheticSource src{orbit, std::sqrt(gamma_src * gamma_src - 1.0), 2.0};
  src.build(orbit.ends());
}

/// Field calls in turn at observers at the path arc lengths s [m] (from the source now) with the
/// transverse offsets off [m], each moving along the path.
void run(benchmark::State& state, const std::vector<double>& s, const std::vector<double>& off) {
  arc_source();
  std::vector<fieldlib::Vec3> pos;
  std::vector<fieldlib::Vec3> dir;
  for (double si : s) {
    for (double o : off) {
      fieldlib::pthpnt p{};
      fieldlib::path(si, 31, p);
      pos.push_back({p.r[0] - o * p.e[1], p.r[1] + o * p.e[0], 0.0});
      dir.push_back(p.e);
    }
  }
  fieldlib::fldvec w{};
  std::size_t i = 0;
  for (auto _ : state) {
    fieldlib::field(0.0, pos[i], gamma_src, dir[i], w);
    benchmark::DoNotOptimize(w);
    i = (i + 1) % pos.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FieldInsideTheBunch(benchmark::State& state) {
  run(state, {-3e-4, -1e-4, 0.0, 1e-4, 3e-4}, {-2e-4, -1e-5, 1e-5, 2e-4});
}
BENCHMARK(BM_FieldInsideTheBunch);

void BM_FieldFarBehind(benchmark::State& state) {
  run(state, {-0.5, -0.3, -0.1}, {-2e-3, 2e-3});
}
BENCHMARK(BM_FieldFarBehind);

}  // namespace

BENCHMARK_MAIN();
