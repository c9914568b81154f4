// Field-boundary placement: the position sub-block and the boundary geometry.
#include "beamline/position.hpp"

#include <cmath>
#include <numbers>

#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/text.hpp"

namespace qv::beamline {

namespace {

using run::rundef;

/// The position sub-block's keywords, shared by every element.
run::kwdtab<6> postab({"rho", "psi", "delta_s", "delta_psi", "marker", "duty"});

/// |t.n| below which the boundary line counts as parallel to the orbit. Lines meant to be
/// parallel (a normal at +-90 degrees to the orbit) give some 1e-16 from the rounding of the
/// degree conversion and of turned vectors; a crossing 1e12 times farther away than the line's
/// distance is no placement either.
constexpr double parallel_tol = 1e-12;

struct Vec {
  double x;
  double y;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator*(double f, Vec a) { return {f * a.x, f * a.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
/// The vector turned anticlockwise by the angle w [rad].
Vec turned(Vec v, double w) {
  const double c = std::cos(w);
  const double s = std::sin(w);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}
Vec heading(double w) { return {std::cos(w), std::sin(w)}; }

/// The point and direction after the path length l along the arc of radius r (positive turns
/// clockwise) that leaves p in direction t: the turn is -l/r and the chord of length 2r sin(l/2r)
/// runs along the direction halfway through the turn.
void along_arc(Vec p, Vec t, double r, double l, Vec& point, Vec& dir) {
  const double theta = -l / r;
  point = p + (-2.0 * r * std::sin(0.5 * theta)) * turned(t, 0.5 * theta);
  dir = turned(t, theta);
}

/// Path length along the arc of radius r from p in direction t to the first crossing of the line
/// x.n = rho ahead, or a negative value when the circle does not meet the line.
///
/// After a turn phi (anticlockwise) the point is c + R(-ty, tx) turned by phi, c = p + R(ty, -tx)
/// the centre, so the line is met where A cos(phi) - B sin(phi) = D with A = t x n (the z
/// component), B = t.n and D = (rho - p.n)/R + A. As A^2 + B^2 = 1 the two roots are
/// phi = -beta +- acos(D), beta the angle of (A, B). A positive radius turns clockwise, so the
/// path length of a turn phi is -R phi, taken modulo one full turn into [0, 2 pi |R|).
double arc_to_line(Vec p, Vec t, double r, Vec n, double rho) {
  const double a = t.x * n.y - t.y * n.x;
  const double b = dot(t, n);
  const double d = (rho - dot(p, n)) / r + a;
  if (!(std::fabs(d) <= 1.0)) return -1.0;
  const double q = std::sqrt(1.0 - d * d);
  const double phi1 = std::atan2(a * q - d * b, b * q + d * a);
  const double phi2 = std::atan2(-a * q - d * b, -b * q + d * a);
  const double turn = 2.0 * std::numbers::pi * std::fabs(r);
  double l1 = -r * phi1;
  double l2 = -r * phi2;
  if (l1 < 0.0) l1 += turn;
  if (l2 < 0.0) l2 += turn;
  return std::fmin(l1, l2);
}

/// The placement failure's line.
const char* placement_message(Placement how) {
  switch (how) {
    case Placement::placed:
      return "";
    case Placement::first_boundary:
      return "error in position: first field boundary";
    case Placement::no_length:
    case Placement::no_crossing:
      return "error in position";
    case Placement::arc:
      return "error in position, arc definition";
    case Placement::relative_arc:
      return "error in position, relative arc definition";
    case Placement::absolute_arc:
      return "error in position, absolute arc definition";
    case Placement::too_far:
      return "error in position: farther than 100 km";
  }
  return "error in position";
}

}  // namespace

Placement place(const fbrow* prev, double r, const PositionValues& v, fbrow& fb) {
  const bool has_rho = v.rho != rundef;
  const bool has_psi = v.psi != rundef;
  const bool has_ds = v.delta_s != rundef;
  const bool has_dpsi = v.delta_psi != rundef;
  Vec point{};
  Vec dir{};
  Vec normal{};
  double s = 0.0;

  if (prev == nullptr) {
    // The first boundary: on the x axis, the orbit along +x from the origin.
    if (!has_rho && !has_ds) return Placement::first_boundary;
    const double a = has_psi ? v.psi : has_dpsi ? v.delta_psi : 0.0;
    dir = {1.0, 0.0};
    normal = heading(a);
    double l = v.delta_s;
    if (!has_ds) {
      if (std::fabs(normal.x) < parallel_tol) return Placement::no_crossing;
      l = v.rho / normal.x;
    }
    point = {l, 0.0};
    s = l;
  } else {
    const fbrow& f = *prev;
    const Vec p{f[fb_x], f[fb_y]};
    const Vec t{f[fb_tx], f[fb_ty]};
    const double s0 = f[fb_s];
    if (!has_rho && !has_ds) return Placement::no_length;
    if (r == 0.0) {
      dir = t;
      normal = has_psi ? heading(v.psi) : has_dpsi ? turned(t, v.delta_psi) : t;
      double l = v.delta_s;
      if (!has_ds) {
        const double tn = dot(t, normal);
        if (std::fabs(tn) < parallel_tol) return Placement::no_crossing;
        l = (v.rho - dot(p, normal)) / tn;
      }
      point = p + l * t;
      s = s0 + l;
    } else if (!(has_rho && has_psi)) {
      if (!has_ds) return Placement::arc;
      if (v.delta_s < 0.0) return Placement::relative_arc;
      along_arc(p, t, r, v.delta_s, point, dir);
      normal = has_psi ? heading(v.psi) : has_dpsi ? turned(dir, v.delta_psi) : dir;
      s = s0 + v.delta_s;
    } else {
      normal = heading(v.psi);
      const double l = arc_to_line(p, t, r, normal, v.rho);
      if (l < 0.0) return Placement::absolute_arc;
      along_arc(p, t, r, l, point, dir);
      s = s0 + l;
    }
  }

  const fbrow out{point.x, point.y, dir.x, dir.y, normal.x, normal.y, s, r};
  for (const double x : out)
    if (!std::isfinite(x)) return Placement::no_crossing;
  for (const double x : {point.x, point.y, s})
    if (std::fabs(x) > max_extent) return Placement::too_far;
  fb = out;
  return Placement::placed;
}

int lyposi(PositionValues& v, std::string& marker, bool& duty) {
  if (const int status = run::assygn(run::getcmd, run::getagu, postab.view()); status != 0)
    return status;
  const struct {
    const char* name;
    double* value;
  } reals[] = {
      {"rho", &v.rho}, {"psi", &v.psi}, {"delta_s", &v.delta_s}, {"delta_psi", &v.delta_psi}};
  for (const auto& r : reals) {
    *r.value = rundef;
    if (!postab.given(r.name)) continue;
    if (const int status = run::read_real(postab.value(r.name), *r.value); status != 0)
      return status;
  }
  marker = postab.given("marker") ? run::word80(postab.value("marker")) : "undefined";
  if (postab.given("duty")) duty = run::word80(postab.value("duty")) == "yes";
  if (v.psi != rundef) v.psi = v.psi / 180.0 * std::numbers::pi;
  if (v.delta_psi != rundef) v.delta_psi = v.delta_psi / 180.0 * std::numbers::pi;
  return 0;
}

int positi(double r, const PositionValues& v, const std::string& marker, bool duty) {
  if (latcom.NFB >= maxlat) {
    run::logpri("error in position: increase maxlat (latcom)");
    return 1;
  }
  const int k = ++latcom.NFB;
  latmks.MARKER[boundary(k)] = marker;
  latcom.LDUTY[boundary(k)] = duty;
  const fbrow* prev = k == 1 ? nullptr : &latcom.FB[boundary(k - 1)];
  const Placement how = place(prev, r, v, latcom.FB[boundary(k)]);
  if (how == Placement::placed) return 0;
  run::logpri(placement_message(how));
  return 1;
}

}  // namespace qv::beamline
