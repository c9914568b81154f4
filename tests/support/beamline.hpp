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

/// One particle's coordinates (x, y, z, p, phi, theta, charge).
using Coords = std::array<double, beamline::NXP>;

/// beta of a particle of momentum p (beta*gamma).
inline double beta_of(double p) { return p / std::sqrt(p * p + 1.0); }

}  // namespace qv::test
