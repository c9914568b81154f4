#pragma once
// Source paths from synthetic crossings, without a lattice: a particle that runs through
// sections of constant curvature (straight lines and circular arcs) in the laboratory frame,
// whose state is known in closed form at every arc length. Its crossings of the section ends
// become the history points of the field library's path construction.
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "fieldlib/internal.hpp"

namespace qv::test {

constexpr double clight = 299792458.0;

/// The laboratory state of a particle at arc length s of its orbit.
struct OrbitState {
  double x;    ///< [m]
  double y;    ///< [m]
  double phi;  ///< heading [rad]
};

/// An orbit of sections of constant curvature from a start point and heading. A positive
/// curvature turns anticlockwise (the heading grows with s).
class Orbit {
 public:
  Orbit(double x0, double y0, double phi0) : start_{x0, y0, phi0} {}

  /// Appends a section of length len [m] and signed curvature curv [1/m].
  Orbit& section(double len, double curv) {
    sections_.push_back({len, curv});
    return *this;
  }

  /// The state at arc length s from the start; beyond the last section the orbit goes straight,
  /// before the start it comes in straight.
  [[nodiscard]] OrbitState at(double s) const {
    OrbitState st = start_;
    if (s <= 0.0) return advance(st, s, 0.0);
    for (const auto& [len, curv] : sections_) {
      if (s <= len) return advance(st, s, curv);
      st = advance(st, len, curv);
      s -= len;
    }
    return advance(st, s, 0.0);
  }

  /// Signed curvature at arc length s: that of the section holding s, 0 outside the sections.
  [[nodiscard]] double curvature(double s) const {
    if (s <= 0.0) return 0.0;
    for (const auto& [len, curv] : sections_) {
      if (s <= len) return curv;
      s -= len;
    }
    return 0.0;
  }

  /// Arc lengths of the section ends (the crossings), the start included.
  [[nodiscard]] std::vector<double> ends() const {
    std::vector<double> e{0.0};
    for (const auto& sec : sections_) e.push_back(e.back() + sec[0]);
    return e;
  }

 private:
  static OrbitState advance(const OrbitState& st, double s, double curv) {
    if (curv == 0.0) return {st.x + s * std::cos(st.phi), st.y + s * std::sin(st.phi), st.phi};
    // The chord, 2 sin(curv s / 2) / curv long, points along the mean heading.
    const double half = curv * s / 2.0;
    const double chord = 2.0 * std::sin(half) / curv;
    return {st.x + chord * std::cos(st.phi + half), st.y + chord * std::sin(st.phi + half),
            st.phi + curv * s};
  }

  OrbitState start_;
  std::vector<std::array<double, 2>> sections_;
};

/// A source of momentum p [m_e c] on the orbit, now at arc length s_now; the orbit's arc length
/// s is passed at ct = s / beta.
struct SyntheticSource {
  const Orbit& orbit;
  double p;
  double s_now;

  [[nodiscard]] double beta() const { return p / std::sqrt(p * p + 1.0); }
  [[nodiscard]] double ct_now() const { return s_now / beta(); }

  /// The particle's seven coordinates now.
  [[nodiscard]] std::array<double, 7> coords() const {
    const OrbitState st = orbit.at(s_now);
    return {st.x, st.y, 0.0, p, st.phi, 0.0, 1.0};
  }

  /// Builds the library's path through the crossings at the arc lengths s_cross.
  void build(std::span<const double> s_cross) const {
    std::vector<double> hist;
    for (double s : s_cross) {
      const OrbitState st = orbit.at(s);
      hist.insert(hist.end(), {st.x, st.y, 0.0, 0.0, st.phi, 0.0, s / beta()});
    }
    const auto x = coords();
    fieldlib::build_path(x.data(), hist, static_cast<int>(s_cross.size()), ct_now());
  }

  /// The orbit's point s of path arc length from now (path frame: origin at the particle now,
  /// x along its heading now): position and heading.
  [[nodiscard]] OrbitState in_source_frame(double s) const {
    const OrbitState now = orbit.at(s_now);
    const OrbitState st = orbit.at(s_now + s);
    const double c = std::cos(now.phi);
    const double sn = std::sin(now.phi);
    const double dx = st.x - now.x;
    const double dy = st.y - now.y;
    return {c * dx + sn * dy, -sn * dx + c * dy, st.phi - now.phi};
  }
};

/// Every setting the check requires, with values that pass it, and the path-derived ones left
/// to the path construction.
inline void give_field_settings(double sigmat = 1e-12, double xnsigt = 5.0) {
  fieldlib::finit("q0", 1.0);
  fieldlib::finit("sigmat", sigmat);
  fieldlib::finit("xnsigt", xnsigt);
  fieldlib::finit("hc", 0.0);
  fieldlib::finit("rintmi", 1e-6);
  fieldlib::finit("relacc", 1e-4);
}

}  // namespace qv::test
