#pragma once
// Lattices and particles for tracking tests, built straight into the records: each call appends
// one boundary, placed after the previous one as the lattice layer places it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/position.hpp"
#include "run/parser.hpp"

namespace qv::test {

/// Appends boundaries to the lattice store; the constructor empties it and sets P0.
class LineBuilder {
 public:
  explicit LineBuilder(double p0) {
    (void)beamline::inilat();
    beamline::prtcls.P0 = p0;
  }

  /// A boundary closing a section of path length ds and radius r (0: straight; positive bends
  /// clockwise); its line is turned by dpsi [rad] against the orbit direction there. Dipoles and
  /// drifts alike (field flag 1, kind 0).
  int field(double ds, double r = 0.0, double dpsi = 0.0) {
    const int k = append(ds, r, dpsi);
    descriptor(k) = {1, beamline::kind_dipole, latcom().NILA, latcom().NRLA};
    return k;
  }

  /// A boundary closing a straight multipole section of length ds: order n, strength, rotation
  /// alpha [rad], offsets of the axis [m].
  int multipole(double ds, int order, double strength, double alpha = 0.0, double hoff = 0.0,
                double voff = 0.0) {
    const int k = append(ds, 0.0, 0.0);
    auto& c = latcom();
    c.ILA[static_cast<std::size_t>(c.NILA++)] = order;
    for (double v : {hoff, voff, strength, alpha}) c.RLA[static_cast<std::size_t>(c.NRLA++)] = v;
    descriptor(k) = {1, beamline::kind_multipole, c.NILA, c.NRLA};
    return k;
  }

  /// A thin element after a straight section of length ds, line turned by dpsi: a map m (column
  /// by column) of the given type.
  int thin(double ds, const std::array<double, 16>& m, int type = beamline::thin_map,
           double dpsi = 0.0) {
    const int k = append(ds, 0.0, dpsi);
    auto& c = latcom();
    for (double v : m) c.RLA[static_cast<std::size_t>(c.NRLA++)] = v;
    descriptor(k) = {0, type, c.NILA, c.NRLA};
    return k;
  }

  /// A boundary with an arbitrary descriptor (kind, order) for the region-field cases.
  int raw(double ds, int field_flag, int kind, int order) {
    const int k = append(ds, 0.0, 0.0);
    auto& c = latcom();
    c.ILA[static_cast<std::size_t>(c.NILA++)] = order;
    for (int j = 0; j < 4; ++j) c.RLA[static_cast<std::size_t>(c.NRLA++)] = 0.0;
    descriptor(k) = {field_flag, kind, c.NILA, c.NRLA};
    return k;
  }

 private:
  static beamline::latcom_t& latcom() { return beamline::latcom; }
  static std::array<int, beamline::nifbcol>& descriptor(int k) {
    return beamline::latcom.IFB[beamline::boundary(k)];
  }
  static int append(double ds, double r, double dpsi) {
    auto& c = latcom();
    beamline::PositionValues v;
    v.delta_s = ds;
    v.delta_psi = dpsi;
    beamline::fbrow row{};
    const beamline::fbrow* prev = c.NFB == 0 ? nullptr : &c.FB[beamline::boundary(c.NFB)];
    EXPECT_EQ(beamline::place(prev, r, v, row), beamline::Placement::placed);
    c.FB[static_cast<std::size_t>(c.NFB)] = row;
    c.LDUTY[static_cast<std::size_t>(c.NFB)] = false;
    return ++c.NFB;
  }
};

/// Appends a drift of 1 m, four dipoles of radius +-5 m and 0.5 m of arc, 1 m apart, then a drift
/// of 1 m: a chicane whose exit orbit is the entry orbit moved sideways.
inline void chicane(LineBuilder& line) {
  (void)line.field(1.0);
  (void)line.field(0.5, 5.0);
  (void)line.field(1.0);
  (void)line.field(0.5, -5.0);
  (void)line.field(1.0);
  (void)line.field(0.5, -5.0);
  (void)line.field(1.0);
  (void)line.field(0.5, 5.0);
  (void)line.field(1.0);
}

/// Boundaries with only what the end-time and monitor rules read: each one's marker name and
/// the time at which the reference particle crosses it.
inline void marked_boundaries(std::initializer_list<std::pair<const char*, double>> marks) {
  beamline::latcom.NFB = 0;
  for (const auto& [name, ct] : marks) {
    const auto k = static_cast<std::size_t>(beamline::latcom.NFB++);
    beamline::latmks.MARKER[k] = name;
    beamline::latcom.CTFB[k] = ct;
  }
}

/// A particle's state on the way through the lattice in the ray trace.
struct Ray {
  double x, y, phi, path;
};

/// Follows a particle of momentum p (reference momentum p0) from (0, y0) with heading phi0
/// through boundaries 1..NFB: straight lines in field-free sections, circles of signed radius
/// r*p/p0 (positive turning clockwise) in the dipoles, each ending where the path first meets
/// the next boundary's line going across it forwards, within the design radius of the boundary
/// point (the line's other half lies beyond the centre). On the circles the meeting is searched
/// in small steps of arc and refined by bisection, so the trace does not depend on any closed
/// form of circle and line.
inline Ray ray_trace(double p0, double p, double y0, double phi0) {
  using beamline::fb_nx, beamline::fb_ny, beamline::fb_x, beamline::fb_y, beamline::fb_r;
  Ray r{0.0, y0, phi0, 0.0};
  for (int k = 1; k <= beamline::latcom.NFB; ++k) {
    const beamline::fbrow& b = beamline::latcom.FB[beamline::boundary(k)];
    const auto dist = [&b](double x, double y) {
      return (x - b[fb_x]) * b[fb_nx] + (y - b[fb_y]) * b[fb_ny];
    };
    if (b[fb_r] == 0.0) {
      const double dx = std::cos(r.phi), dy = std::sin(r.phi);
      const double t = -dist(r.x, r.y) / (dx * b[fb_nx] + dy * b[fb_ny]);
      r = {r.x + t * dx, r.y + t * dy, r.phi, r.path + t};
      continue;
    }
    const double rho = b[fb_r] * p / p0;
    const double cx = r.x + rho * std::sin(r.phi), cy = r.y - rho * std::cos(r.phi);
    const auto at = [&](double s) {
      const double h = r.phi - s / rho;
      return Ray{cx - rho * std::sin(h), cy + rho * std::cos(h), h, r.path + s};
    };
    const auto crossing = [&](double s0, double s1) {
      const Ray a = at(s0), c = at(s1);
      return dist(a.x, a.y) < 0.0 && dist(c.x, c.y) >= 0.0 &&
             std::hypot(c.x - b[fb_x], c.y - b[fb_y]) < std::fabs(b[fb_r]);
    };
    const double ds = 1e-3 * std::fabs(rho);
    double lo = 0.0;
    while (!crossing(lo, lo + ds)) lo += ds;
    double hi = lo + ds;
    for (int it = 0; it < 200 && hi - lo > 0.0; ++it) {
      const double mid = 0.5 * (lo + hi);
      if (mid <= lo || mid >= hi) break;
      const Ray m = at(mid);
      (dist(m.x, m.y) < 0.0 ? lo : hi) = mid;
    }
    r = at(hi);
  }
  return r;
}

/// One particle's coordinates (x, y, z, p, phi, theta, charge).
using Coords = std::array<double, beamline::NXP>;

/// beta of a particle of momentum p (beta*gamma).
inline double beta_of(double p) { return p / std::sqrt(p * p + 1.0); }

}  // namespace qv::test
