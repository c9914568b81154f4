// Every process builds the observation mesh of the same particle set, and the numbering of its
// points and boxes, and the points themselves, are the same everywhere: the parallel mesh
// methods split the points between the processes by number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "beamline/particles.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "run/cmplib.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;

/// A Gaussian bunch of n particles along a heading of 30 degrees; every third one gives no
/// charge and every fifth receives no force. Deterministic: the same on every process.
void make_bunch(int n) {
  std::uint64_t state = 2024;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  auto normal = [&] {
    return std::sqrt(-2.0 * std::log(1.0 - uniform())) *
           std::cos(2.0 * std::numbers::pi * uniform());
  };
  const double phi = std::numbers::pi / 6;
  for (int i = 0; i < n; ++i) {
    const double u = i == 0 ? 0.0 : 1e-4 * normal(), v = i == 0 ? 0.0 : 5e-5 * normal();
    const auto k = static_cast<std::size_t>(i);
    prtcls.XP[k] = {u * std::cos(phi) - v * std::sin(phi),
                    u * std::sin(phi) + v * std::cos(phi),
                    0.0,
                    1000.0,
                    phi,
                    0.0,
                    i % 3 == 0 ? 0.0 : 1e-15};
    prtcls.LFORCE[k] = i % 5 != 0;
    prtcls.LCHARGE[k] = i % 3 != 0;
  }
  prtcls.NPART = n;
}

/// The mesh as one list of numbers: counts, particle numbering, boxes, points.
std::vector<double> mesh_numbers(int n) {
  std::vector<double> out{static_cast<double>(mesh.NMESH), static_cast<double>(mesh.NBOX)};
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    out.push_back(prtcls.LFORCE[k] ? mesh.IPMESH[k] : -1);
    out.push_back(mesh.LINBOX[k] ? 1 : 0);
  }
  for (int b = 0; b < mesh.NBOX; ++b)
    for (int c : mesh.IBOX[static_cast<std::size_t>(b)]) out.push_back(c);
  for (int k = 0; k <= mesh.NMESH; ++k)
    for (double x : mesh.FMESH[static_cast<std::size_t>(k)]) out.push_back(x);
  return out;
}

TEST(MeshNumbering, IsTheSameOnEveryProcess) {
  forces.SBOX = 1.0;
  forces.RBOX = 1.0;
  const int n = 4000;
  make_bunch(n);
  ptom1(n, beamline::xp_flat(prtcls), 1e-4, 5e-5, prtcls.LFORCE, true);
  ASSERT_GT(mesh.NBOX, 0);
  const std::vector<double> mine = mesh_numbers(n);
  std::vector<double> masters = mine;
  int m = 1;
  run::distri(masters, static_cast<int>(masters.size()), m);
  ASSERT_EQ(m, 1);
  EXPECT_EQ(mine, masters) << "on process " << run::cmpcom.ICPU;
}

}  // namespace
}  // namespace qv::forces
