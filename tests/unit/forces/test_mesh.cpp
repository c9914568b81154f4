// The observation mesh: points and boxes, the integer sort, enclosing polygons, the support
// functions and the carrying back of the point fields to the particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "beamline/particles.hpp"
#include "forces/force_settings.hpp"
#include "forces/mesh.hpp"
#include "support/bunch.hpp"

namespace qv::forces {
namespace {

using beamline::prtcls;
using std::numbers::pi;

using test::Frame;
using test::Lcg;
using test::put;

const std::vector<Frame> frames = {{0.0, 0.0, 0.0}, {5.0, -3.0, pi / 6}, {-2.0, 7.0, 3.5}};

/// Runs ptom1 on particles 1..n of the store; the lines it writes.
std::vector<std::string> build(int n, double length, double width, bool lmesh) {
  prtcls.NPART = n;
  ::testing::internal::CaptureStdout();
  ptom1(n, beamline::xp_flat(prtcls), length, width, prtcls.LFORCE, lmesh);
  std::istringstream in(::testing::internal::GetCapturedStdout());
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

/// Lab position of point k.
std::array<double, 2> point_lab(int k) {
  const auto& f = mesh.FMESH[static_cast<std::size_t>(k)];
  return {f[0] + mesh.MORIG[0], f[1] + mesh.MORIG[1]};
}

/// A field linear in the grid coordinates of a lab position: along, across, c*Bz.
std::array<double, 3> linear_field(double x, double y) {
  const auto [u, v] = grid_coordinates(mesh.GORIG, mesh.GDIR, x, y);
  return {1.5 + 2.0 * u - 3.0 * v, -0.5 + 0.25 * u + 4.0 * v, 7.0 - u + v};
}

/// Gives every point the linear field at its position and checks that every receiver of the set
/// (all on the reference heading with the reference momentum) gets the field at its own position;
/// the others nothing.
void expect_linear_carried(int n) {
  const double p1 = prtcls.XP[0][beamline::ix_p];
  mesh.FMESH[0] = {std::sqrt(p1 * p1 + 1.0), p1 / std::sqrt(p1 * p1 + 1.0),
                   prtcls.XP[0][beamline::ix_phi]};
  for (int k = 1; k <= mesh.NMESH; ++k) {
    const auto [x, y] = point_lab(k);
    mesh.FMESH[static_cast<std::size_t>(k)] = linear_field(x, y);
  }
  std::vector<double> fi(3 * static_cast<std::size_t>(n), -99.0);
  ptom9(n, beamline::xp_flat(prtcls), prtcls.LFORCE, fi);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double* got = &fi[3 * k];
    if (!prtcls.LFORCE[k]) {
      EXPECT_EQ(got[0], 0.0) << i;
      EXPECT_EQ(got[1], 0.0) << i;
    } else {
      const auto want = linear_field(prtcls.XP[k][0], prtcls.XP[k][1]);
      // Rounding of the grid arithmetic on coordinates of a few units.
      EXPECT_NEAR(got[0], want[0], 1e-11) << i;
      EXPECT_NEAR(got[1], want[1], 1e-11) << i;
    }
    EXPECT_EQ(got[2], 0.0) << i;
  }
}

class Mesh : public ::testing::Test {
 protected:
  void SetUp() override {
    forces.SBOX = 1.0;
    forces.RBOX = 1.0;
    prtcls.NPART = 0;
  }
};

// Grid of the cases below, with length = width = 1 and SBOX = RBOX = 1: particle 1 (no force) at
// the origin; receivers span u 0..2.5 and v 0..1.5, so 2 cells of 1.25 along, 1 of 1.5 across,
// cell 1 = [0,1.25] and cell 2 = [1.25,2.5]; the receiver at (2.5, 1.5) lies on the upper edges.
struct BoxCase {
  const char* name;
  std::vector<std::array<double, 2>> receivers;  // (u, v)
  int nbox, e_points, p_points;
  const char* log;
};

TEST_F(Mesh, BoxesFormFromFourReceiversInACellAndShareTheirCorners) {
  const std::vector<BoxCase> cases = {
      {"three in a cell",
       {{0.3, 0.4}, {0.6, 0.9}, {0.9, 0.2}, {2.5, 1.5}},
       0,
       0,
       4,
       "  boxes =           0  e_points=           0  p_points=           4"},
      {"four in a cell",
       {{0.3, 0.4}, {0.6, 0.9}, {0.9, 0.2}, {2.5, 1.5}, {1.0, 1.2}},
       1,
       4,
       1,
       "  boxes =           1  e_points=           4  p_points=           1"},
      {"two adjacent boxes",
       {{0.3, 0.4},
        {1.5, 0.3},
        {0.6, 0.9},
        {2.0, 0.7},
        {0.9, 0.2},
        {2.5, 1.5},
        {1.0, 1.2},
        {2.2, 1.1}},
       2,
       6,
       0,
       "  boxes =           2  e_points=           6  p_points=           0"},
  };
  for (const Frame& fr : frames) {
    for (const BoxCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", frame heading " + std::to_string(fr.phi));
      put(0, fr.x0, fr.y0, fr.phi, 100.0, 1e-12, false);
      int n = 1;
      for (const auto& [u, v] : c.receivers) {
        const auto [x, y] = fr.lab(u, v);
        put(n++, x, y, fr.phi + 0.01, 100.0, 1e-12, true);
      }
      const auto log = build(n, 1.0, 1.0, true);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], c.log);
      EXPECT_EQ(mesh.NBOX, c.nbox);
      EXPECT_EQ(mesh.NMESH, c.e_points + c.p_points);
      // The bounds include particle 1's position although it receives nothing.
      EXPECT_EQ(mesh.GRIDLIM[0], 0.0);
      EXPECT_EQ(mesh.GRIDLIM[2], 0.0);
      EXPECT_EQ(mesh.NXNODE, 3);
      EXPECT_EQ(mesh.NYNODE, 2);
      EXPECT_NEAR(mesh.GRIDSTEP[0], 1.25, 1e-12);
      EXPECT_NEAR(mesh.GRIDSTEP[1], 1.5, 1e-12);

      // Every corner point sits on its grid node; the two boxes share the common edge.
      for (int b = 1; b <= mesh.NBOX; ++b) {
        const auto& box = mesh.box(b);
        const int ci = (box[ib_cell] - 1) % mesh.NXNODE;
        EXPECT_EQ(box[ib_cell], b);  // cells 1 and 2 are the two lower-row cells
        const std::array<std::pair<int, int>, 4> corners = {
            {{ci, 0}, {ci + 1, 0}, {ci, 1}, {ci + 1, 1}}};
        for (std::size_t q = 0; q < 4; ++q) {
          const int k = box[ib_c00 + q];
          ASSERT_GE(k, 1);
          ASSERT_LE(k, c.e_points);
          const auto want = fr.offset(corners[q].first * 1.25, corners[q].second * 1.5);
          EXPECT_NEAR(mesh.FMESH[static_cast<std::size_t>(k)][0], want[0], 1e-12);
          EXPECT_NEAR(mesh.FMESH[static_cast<std::size_t>(k)][1], want[1], 1e-12);
          EXPECT_EQ(mesh.FMESH[static_cast<std::size_t>(k)][2], 0.0);
        }
      }
      if (mesh.NBOX == 2) {
        EXPECT_EQ(mesh.box(1)[ib_c10], mesh.box(2)[ib_c00]);
        EXPECT_EQ(mesh.box(1)[ib_c11], mesh.box(2)[ib_c01]);
      }
      // Particles in boxes point at their box; the others are the points after the nodes, in
      // particle order, at their own positions.
      int next = c.e_points;
      for (int i = 1; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (mesh.LINBOX[k]) {
          const auto [u, v] = c.receivers[k - 1];
          EXPECT_EQ(mesh.IPMESH[k], u < 1.25 ? 1 : 2);
          continue;
        }
        EXPECT_EQ(mesh.IPMESH[k], ++next);
        const auto at = point_lab(mesh.IPMESH[k]);
        EXPECT_NEAR(at[0], prtcls.XP[k][0], 1e-12);
        EXPECT_NEAR(at[1], prtcls.XP[k][1], 1e-12);
      }
      EXPECT_EQ(next, mesh.NMESH);
      EXPECT_FALSE(mesh.LINBOX[0]);

      // Fields linear in (u, v) come back exactly, also on the upper edges (fraction 1).
      for (int i = 0; i < n; ++i) prtcls.XP[static_cast<std::size_t>(i)][beamline::ix_phi] = fr.phi;
      expect_linear_carried(n);
    }
  }
}

TEST_F(Mesh, WithoutTheMeshFlagEveryReceiverIsItsOwnPointInOrder) {
  const Frame fr = frames[1];
  const std::vector<bool> receives = {false, true, true, false, true, true, true};
  for (std::size_t i = 0; i < receives.size(); ++i) {
    const auto [x, y] = fr.lab(0.1 * static_cast<double>(i), 0.05 * static_cast<double>(i * i));
    put(static_cast<int>(i), x, y, fr.phi, 50.0, 1e-12, receives[i]);
  }
  const int n = static_cast<int>(receives.size());
  EXPECT_TRUE(build(n, 1e-3, 1e-3, false).empty());
  EXPECT_EQ(mesh.NMESH, 5);
  EXPECT_EQ(mesh.MORIG[0], prtcls.XP[0][0]);
  EXPECT_EQ(mesh.MORIG[1], prtcls.XP[0][1]);
  int k = 0;
  for (std::size_t i = 0; i < receives.size(); ++i) {
    if (!receives[i]) continue;
    EXPECT_FALSE(mesh.LINBOX[i]);
    EXPECT_EQ(mesh.IPMESH[i], ++k);
    EXPECT_EQ(mesh.FMESH[static_cast<std::size_t>(k)][0], prtcls.XP[i][0] - prtcls.XP[0][0]);
    EXPECT_EQ(mesh.FMESH[static_cast<std::size_t>(k)][1], prtcls.XP[i][1] - prtcls.XP[0][1]);
  }
}

/// A Gaussian bunch around a rotated frame: particle 1 at its centre, every fifth particle gives
/// no force; headings near the frame's.
int gaussian_bunch(const Frame& fr, int n) {
  Lcg rng;
  put(0, fr.x0, fr.y0, fr.phi, 200.0, 1e-13, true);
  for (int i = 1; i < n; ++i) {
    const auto [x, y] = fr.lab(1e-3 * rng.normal(), 2e-4 * rng.normal());
    put(i, x, y, fr.phi + 1e-3 * rng.normal(), 200.0 * (1.0 + 1e-3 * rng.normal()), 1e-13,
        i % 5 != 0);
  }
  return n;
}

TEST_F(Mesh, EveryObservationPointLiesInsideItsPolygonOnSupportLines) {
  for (const bool lmesh : {false, true}) {
    SCOPED_TRACE(lmesh ? "mesh" : "particle points");
    const int n = gaussian_bunch(frames[2], 3000);
    const double length = 1e-4, width = 5e-5;
    (void)build(n, length, width, lmesh);
    ASSERT_GT(mesh.NMESH, 0);
    if (lmesh) {
      ASSERT_GT(mesh.NBOX, 0);
    }
    const double margin = 0.01 * std::min(length, width);
    std::array<double, NPOLY> phi{}, rho{};
    bounda(ptom2, {}, margin, phi, rho, mesh.MPOLY, NPOLY);

    const auto& V = mesh.MPOLY;
    auto vtx = [&](int k) { return V[static_cast<std::size_t>((k + NPOLY) % NPOLY)]; };
    const double scale = 1e-3;  // size of the bunch [m]
    for (int k = 0; k < NPOLY; ++k) {
      const auto ku = static_cast<std::size_t>(k);
      const double c = std::cos(phi[ku]), s = std::sin(phi[ku]);
      // The support: the largest projection of the points plus the margin.
      double most = -1e300;
      for (int j = 1; j <= mesh.NMESH; ++j) {
        const auto& f = mesh.FMESH[static_cast<std::size_t>(j)];
        most = std::max(most, c * f[0] + s * f[1]);
      }
      EXPECT_NEAR(rho[ku], most + margin, 1e-14 * scale) << k;
      // Both ends of the edge lie on its support line.
      EXPECT_NEAR(c * vtx(k)[0] + s * vtx(k)[1], rho[ku], 1e-12 * scale) << k;
      EXPECT_NEAR(c * vtx(k + 1)[0] + s * vtx(k + 1)[1], rho[ku], 1e-12 * scale) << k;
      // Convex and counter-clockwise: every corner turns left.
      const auto a = vtx(k - 1), b = vtx(k), d = vtx(k + 1);
      EXPECT_GE((b[0] - a[0]) * (d[1] - b[1]) - (b[1] - a[1]) * (d[0] - b[0]), 0.0) << k;
      // Every point lies to the left of the edge (at least the margin inside it).
      for (int j = 1; j <= mesh.NMESH; ++j) {
        const auto& f = mesh.FMESH[static_cast<std::size_t>(j)];
        const double ex = d[0] - b[0], ey = d[1] - b[1];
        const double left = (ex * (f[1] - b[1]) - ey * (f[0] - b[0])) / std::hypot(ex, ey);
        ASSERT_GT(left, 0.99 * margin) << "point " << j << " edge " << k;
      }
    }
  }
}

/// Support of the pairs (x, y) held in data.
void support_of_points(std::span<const double> data, double angle, double& value) {
  value = -1e300;
  for (std::size_t k = 0; k + 1 < data.size(); k += 2)
    value = std::max(value, std::cos(angle) * data[k] + std::sin(angle) * data[k + 1]);
}
/// Whether the angle is one of the four axis angles of the start polygon.
bool on_axis(double angle) { return std::fmod(angle, 0.5 * pi) == 0.0; }
/// Not a support function: 1 on the axes, 0 elsewhere (a line through the corner's chord).
void axes_only(std::span<const double>, double angle, double& value) {
  value = on_axis(angle) ? 1.0 : 0.0;
}
/// 1 on the axes, not a number elsewhere: every cut fraction is not a number.
void not_a_number(std::span<const double>, double angle, double& value) {
  value = on_axis(angle) ? 1.0 : std::nan("");
}

/// The vertex is (x, y) to rounding of the axis angles' cosines and sines.
void expect_vertex(const Vertex& v, double x, double y) {
  EXPECT_NEAR(v[0], x, 1e-15);
  EXPECT_NEAR(v[1], y, 1e-15);
}

TEST(Bounda, FirstCutOfTheSquareAndTheLimitsOfTheCut) {
  // The square's corners: four equal supports give the square, and the tie of the four corners
  // cuts vertex 1 = (1, -1) first, along the diagonal at angle -pi/4.
  const std::vector<double> square = {1, 1, -1, 1, -1, -1, 1, -1};
  const double t_max = 0.99999999, t_min = 1e-8;
  struct Case {
    const char* name;
    SupportFn f;
    double rho, t;
  };
  // The square's own diagonal support sqrt(2) touches the corner: t = 1, held just below.
  // The axes-only support puts the line through the chord: t = 0, held just above.
  for (const Case& c : {Case{"corner", support_of_points, std::sqrt(2.0), t_max},
                        Case{"chord", axes_only, 0.0, t_min}}) {
    SCOPED_TRACE(c.name);
    std::array<double, 5> phi{}, rho{};
    std::array<Vertex, 5> poly{};
    bounda(c.f, square, 0.0, phi, rho, poly, 4);
    expect_vertex(poly[0], 1, -1);
    expect_vertex(poly[1], 1, 1);
    expect_vertex(poly[2], -1, 1);
    expect_vertex(poly[3], -1, -1);
    bounda(c.f, square, 0.0, phi, rho, poly, 5);
    EXPECT_DOUBLE_EQ(phi[0], -pi / 4);
    EXPECT_NEAR(rho[0], c.rho, 1e-15);
    EXPECT_EQ(phi[1], 0.0);
    EXPECT_EQ(phi[4], 1.5 * pi);
    // New vertices on the edges from (-1,-1) and from (1,1) towards the old corner (1,-1).
    expect_vertex(poly[0], -1 + 2 * c.t, -1);
    expect_vertex(poly[1], 1, 1 - 2 * c.t);
    expect_vertex(poly[2], 1, 1);
    expect_vertex(poly[3], -1, 1);
    expect_vertex(poly[4], -1, -1);
  }
}

TEST(Bounda, DegenerateSetsGiveFiniteVertices) {
  struct Case {
    const char* name;
    SupportFn f;
    std::vector<double> points;
  };
  const std::vector<Case> cases = {
      {"one point: no area", support_of_points, {0.3, 0.2}},
      {"a segment: zero cut denominator", support_of_points, {-1.0, 0.0, 1.0, 0.0}},
      {"cut fraction not a number", not_a_number, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, NPOLY> phi{}, rho{};
    std::array<Vertex, NPOLY> poly{};
    bounda(c.f, c.points, 0.0, phi, rho, poly, NPOLY);
    for (const Vertex& v : poly) {
      EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1])) << v[0] << " " << v[1];
      if (c.points.size() == 2) {  // everything stays on the point
        EXPECT_NEAR(v[0], 0.3, 1e-15);
        EXPECT_NEAR(v[1], 0.2, 1e-15);
      }
      if (c.points.size() == 4) {  // everything stays on the segment
        EXPECT_LE(std::abs(v[0]), 1.0 + 1e-15);
        EXPECT_NEAR(v[1], 0.0, 1e-15);
      }
    }
  }
}

// The relative positions of a bunch among its own particles are symmetric about 0, so opposite
// corners of the polygon turn alike but for rounding. Data that differ in their last bits (the
// particles of runs at different process counts) give the same polygon to rounding, not one
// with other corners cut.
TEST(Bounda, RoundingOfSymmetricDataDoesNotChangeThePolygon) {
  std::vector<double> cloud;
  for (int k = 0; k < 12; ++k)
    cloud.insert(cloud.end(), {3e-5 * std::cos(1.7 * k + 0.3 * k * k), 1e-4 * std::sin(2.9 * k)});
  std::vector<double> diff;
  for (std::size_t i = 0; i < cloud.size(); i += 2)
    for (std::size_t j = 0; j < cloud.size(); j += 2)
      diff.insert(diff.end(), {cloud[i] - cloud[j], cloud[i + 1] - cloud[j + 1]});
  std::array<double, NPOLY> phi{}, rho{};
  std::array<Vertex, NPOLY> want{};
  bounda(support_of_points, diff, 0.0, phi, rho, want, NPOLY);
  for (const double scale : {1.0 + 2e-16, 1.0 - 4e-16, 1.0 + 1e-15}) {
    SCOPED_TRACE(scale);
    std::vector<double> moved = diff;
    for (std::size_t k = 0; k < moved.size(); k += 3) moved[k] *= scale;
    std::array<Vertex, NPOLY> poly{};
    bounda(support_of_points, moved, 0.0, phi, rho, poly, NPOLY);
    for (std::size_t v = 0; v < NPOLY; ++v) {
      EXPECT_NEAR(poly[v][0], want[v][0], 1e-12 * 1e-4) << v;
      EXPECT_NEAR(poly[v][1], want[v][1], 1e-12 * 1e-4) << v;
    }
  }
}

TEST_F(Mesh, Gtom2SeesThePolygonFromEveryChargeGivingParticle) {
  // Polygon: the rectangle [0,2] x [-1,0.5] around MORIG = (10, 0), its corners repeated.
  const std::array<Vertex, 4> rect = {{{0, -1}, {2, -1}, {2, 0.5}, {0, 0.5}}};
  for (std::size_t k = 0; k < NPOLY; ++k) mesh.MPOLY[k] = rect[k % 4];
  mesh.MORIG = {10.0, 0.0};
  prtcls.NPART = 3;
  // A: at MORIG heading +y, so z1 = dy, z2 = -dx. C gives no charge. B: at (12, 0) heading +x,
  // so z = (dx - 2, dy).
  put(0, 10.0, 0.0, 0.5 * pi, 10.0, 1e-12, true);
  put(1, 20.0, 5.0, 1.0, 10.0, 0.0, true);
  put(2, 12.0, 0.0, 0.0, 10.0, 1e-12, true);
  struct Case {
    double angle, a_only, both;
  };
  // A: z1 in [-1,0.5], z2 in [-2,0]. B: z1 in [-2,0], z2 in [-1,0.5].
  for (const Case& c : {Case{0.0, 0.5, 0.5}, Case{0.5 * pi, 0.0, 0.5}, Case{pi, 1.0, 2.0},
                        Case{1.5 * pi, 2.0, 2.0}}) {
    double value = 0.0;
    prtcls.LCHARGE[2] = false;
    gtom2(beamline::xp_flat(prtcls), c.angle, value);
    EXPECT_NEAR(value, c.a_only, 1e-14) << c.angle;
    prtcls.LCHARGE[2] = true;
    gtom2(beamline::xp_flat(prtcls), c.angle, value);
    EXPECT_NEAR(value, c.both, 1e-14) << c.angle;
  }
  prtcls.LCHARGE[0] = prtcls.LCHARGE[2] = false;
  double value = 0.0;
  gtom2(beamline::xp_flat(prtcls), 0.3, value);
  EXPECT_EQ(value, -7.777e+300);
}

TEST_F(Mesh, LinearFieldsAreCarriedBackExactlyInABunch) {
  const int n = gaussian_bunch(frames[1], 3000);
  for (int i = 0; i < n; ++i) {
    prtcls.XP[static_cast<std::size_t>(i)][beamline::ix_phi] = frames[1].phi;
    prtcls.XP[static_cast<std::size_t>(i)][beamline::ix_p] = 200.0;
  }
  (void)build(n, 1e-4, 5e-5, true);
  ASSERT_GT(mesh.NBOX, 10);
  expect_linear_carried(n);
}

TEST_F(Mesh, PureFieldsAreTurnedIntoEachParticlesFrame) {
  // Independent form: the electric field seen by the reference observer, E = F1 t_ref +
  // (F2 + beta_ref F3) n_ref, projected on the particle's heading t and left normal n, plus the
  // particle's own magnetic force -beta F3 along n (v x Bz z points to the right of v).
  const double phi_ref = 0.7, p_ref = 20.0;
  const double beta_ref = p_ref / std::sqrt(p_ref * p_ref + 1);
  const std::vector<std::array<double, 3>> fields = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<std::pair<double, double>> motions = {
      {0.0, p_ref}, {0.0, 3.0}, {0.3, p_ref}, {-2.0, 3.0}, {pi, 0.5}};  // (dphi, p)
  put(0, 1.0, 2.0, phi_ref, p_ref, 1e-12, true);
  int n = 1;
  for (std::size_t m = 0; m < motions.size(); ++m)
    put(n++, 1.0 + 0.1 * static_cast<double>(m), 2.0, phi_ref - motions[m].first, motions[m].second,
        1e-12, true);
  (void)build(n, 1.0, 1.0, false);
  ASSERT_EQ(mesh.NMESH, n);
  mesh.FMESH[0] = {std::sqrt(p_ref * p_ref + 1), beta_ref, phi_ref};
  std::vector<double> fi(3 * static_cast<std::size_t>(n));
  for (const auto& F : fields) {
    for (int k = 1; k <= n; ++k) mesh.FMESH[static_cast<std::size_t>(k)] = F;
    ptom9(n, beamline::xp_flat(prtcls), prtcls.LFORCE, fi);
    const std::array<double, 2> E = {F[0], F[1] + beta_ref * F[2]};
    const std::array<double, 2> t_ref = {std::cos(phi_ref), std::sin(phi_ref)};
    const std::array<double, 2> n_ref = {-t_ref[1], t_ref[0]};
    const std::array<double, 2> e_lab = {E[0] * t_ref[0] + E[1] * n_ref[0],
                                         E[0] * t_ref[1] + E[1] * n_ref[1]};
    for (int i = 1; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const double phi = prtcls.XP[k][beamline::ix_phi], p = prtcls.XP[k][beamline::ix_p];
      const double beta = p / std::sqrt(p * p + 1);
      const std::array<double, 2> t = {std::cos(phi), std::sin(phi)}, nn = {-t[1], t[0]};
      SCOPED_TRACE("F = (" + std::to_string(F[0]) + "," + std::to_string(F[1]) + "," +
                   std::to_string(F[2]) + "), particle " + std::to_string(i));
      EXPECT_NEAR(fi[3 * k], e_lab[0] * t[0] + e_lab[1] * t[1], 1e-14);
      EXPECT_NEAR(fi[3 * k + 1], e_lab[0] * nn[0] + e_lab[1] * nn[1] - beta * F[2], 1e-14);
      EXPECT_EQ(fi[3 * k + 2], 0.0);
    }
    // On the reference heading with the reference speed the field is taken as it is.
    EXPECT_EQ(fi[3], F[0]);
    EXPECT_EQ(fi[4], F[1]);
  }
}

TEST_F(Mesh, DegenerateGridsStayFinite) {
  // (u, v) of the receivers after particle 1 (which receives too), the sizes, and the expected
  // cell steps.
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> receivers;
    double length, width, du, dv;
  };
  const std::vector<Case> cases = {
      {"no extent: all at particle 1", {{0, 0}, {0, 0}, {0, 0}}, 2.0, 3.0, 2.0, 3.0},
      {"less than one cell", {{0.3, 0.2}, {0.1, 0.1}, {0.2, 0.15}}, 1.0, 1.0, 1.0, 1.0},
      {"no extent across", {{0.3, 0}, {2.1, 0}, {3.2, 0}}, 1.0, 1.0, 3.2 / 3, 1.0},
      {"zero sizes, no extent", {{0, 0}, {0, 0}, {0, 0}}, 0.0, 0.0, 1.0, 1.0},
  };
  for (const Frame& fr : frames) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      put(0, fr.x0, fr.y0, fr.phi, 30.0, 1e-12, true);
      int n = 1;
      for (const auto& [u, v] : c.receivers) {
        const auto [x, y] = fr.lab(u, v);
        put(n++, x, y, fr.phi, 30.0, 1e-12, true);
      }
      (void)build(n, c.length, c.width, true);
      EXPECT_GE(mesh.NXNODE, 2);
      EXPECT_EQ(mesh.NYNODE, 2);
      EXPECT_NEAR(mesh.GRIDSTEP[0], c.du, 1e-12);
      EXPECT_NEAR(mesh.GRIDSTEP[1], c.dv, 1e-12);
      for (int k = 1; k <= mesh.NMESH; ++k) {
        EXPECT_TRUE(std::isfinite(mesh.FMESH[static_cast<std::size_t>(k)][0]));
        EXPECT_TRUE(std::isfinite(mesh.FMESH[static_cast<std::size_t>(k)][1]));
      }
      expect_linear_carried(n);
    }
  }
  // A zero sub-bunch length over a spread bunch: as many cells as the node numbers allow.
  put(0, 0.0, 0.0, 0.0, 30.0, 1e-12, true);
  for (int i = 1; i < 5; ++i) put(i, 0.1 * i, 0.1 * i, 0.0, 30.0, 1e-12, true);
  (void)build(5, 0.0, 0.0, true);
  EXPECT_LE(static_cast<double>(mesh.NXNODE) * mesh.NYNODE, 2147483647.0);
  EXPECT_TRUE(std::isfinite(mesh.GRIDSTEP[0]) && mesh.GRIDSTEP[0] > 0.0);
  EXPECT_TRUE(std::isfinite(mesh.GRIDSTEP[1]) && mesh.GRIDSTEP[1] > 0.0);
  EXPECT_EQ(mesh.NMESH, 5);
  expect_linear_carried(5);
}

TEST_F(Mesh, TheSameParticleSetGivesTheSameNumbering) {
  const int n = gaussian_bunch(frames[2], 5000);
  (void)build(n, 1e-4, 5e-5, true);
  // IPMESH is defined for receivers only.
  std::vector<int> ipmesh;
  for (int i = 0; i < n; ++i)
    if (prtcls.LFORCE[static_cast<std::size_t>(i)])
      ipmesh.push_back(mesh.IPMESH[static_cast<std::size_t>(i)]);
  const std::vector<bool> linbox(mesh.LINBOX.begin(), mesh.LINBOX.begin() + n);
  const std::vector<std::array<int, 5>> ibox(mesh.IBOX.begin(), mesh.IBOX.begin() + mesh.NBOX);
  const std::vector<std::array<double, 3>> points(mesh.FMESH.begin(),
                                                  mesh.FMESH.begin() + mesh.NMESH + 1);
  const int nmesh = mesh.NMESH, nbox = mesh.NBOX;
  ASSERT_GT(nbox, 0);
  // Scramble what the first build left, then build again.
  mesh.IPMESH.fill(-1);
  mesh.IBOX.fill({-1, -1, -1, -1, -1});
  for (int k = 1; k <= nmesh; ++k) mesh.FMESH[static_cast<std::size_t>(k)] = {9, 9, 9};
  (void)build(n, 1e-4, 5e-5, true);
  EXPECT_EQ(mesh.NMESH, nmesh);
  EXPECT_EQ(mesh.NBOX, nbox);
  std::vector<int> again;
  for (int i = 0; i < n; ++i)
    if (prtcls.LFORCE[static_cast<std::size_t>(i)])
      again.push_back(mesh.IPMESH[static_cast<std::size_t>(i)]);
  EXPECT_EQ(again, ipmesh);
  EXPECT_TRUE(std::equal(linbox.begin(), linbox.end(), mesh.LINBOX.begin()));
  EXPECT_TRUE(std::equal(ibox.begin(), ibox.end(), mesh.IBOX.begin()));
  EXPECT_TRUE(std::equal(points.begin() + 1, points.end(), mesh.FMESH.begin() + 1));
}

TEST(Isort2, SortsKeysAndCarriesCompanions) {
  struct Case {
    const char* name;
    int n, distinct;
    int order;  // 0 random, 1 ascending, -1 descending
  };
  const std::vector<Case> cases = {
      {"empty", 0, 1, 0},
      {"one", 1, 5, 0},
      {"seven", 7, 100, 0},
      {"eight", 8, 100, 0},
      {"nine", 9, 3, 0},
      {"all equal", 500, 1, 0},
      {"ascending", 1000, 1000, 1},
      {"descending", 1000, 1000, -1},
      {"many repeats", 100000, 50, 0},
      {"large", 300000, 1 << 30, 0},
  };
  Lcg rng;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> keys(static_cast<std::size_t>(c.n)), comp(keys.size());
    for (int i = 0; i < c.n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      keys[k] = c.order == 0  ? static_cast<int>(rng.uniform() * c.distinct)
                : c.order > 0 ? i
                              : c.n - i;
      comp[k] = 7 * i + 3;
    }
    std::vector<std::pair<int, int>> want;
    for (std::size_t k = 0; k < keys.size(); ++k) want.emplace_back(keys[k], comp[k]);
    isort2(c.n, keys, comp);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<std::pair<int, int>> got;
    for (std::size_t k = 0; k < keys.size(); ++k) got.emplace_back(keys[k], comp[k]);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace qv::forces
