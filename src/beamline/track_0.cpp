// Particle integration through the magnet fields.
//
// A region step moves one particle inside the region between two consecutive field boundaries,
// with the fixed-step Runge-Kutta driver, up to a target time or up to the crossing of the next
// boundary, whichever comes first. In a dipole only the deviation from the particle's own circle
// is integrated and the position is rebuilt from the circle's chord, so a particle without force
// follows its circle to rounding. Dipole faces give vertical edge kicks; thin elements act as
// linear 4x4 maps at their boundary. Nothing here allocates.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "beamline/lattice.hpp"
#include "beamline/particles.hpp"
#include "beamline/thin_element.hpp"
#include "beamline/track.hpp"
#include "run/cmplib.hpp"
#include "run/math.hpp"

namespace qv::beamline {

namespace {

constexpr double pi = std::numbers::pi;

constexpr double max_arc = 0.02;   ///< longest dipole arc of one Runge-Kutta step [rad]
constexpr double max_kick = 0.02;  ///< largest |strength| x path of one step in a multipole
constexpr double max_path = 0.04;  ///< longest path of one step elsewhere [m]
/// A region step that needs more Runge-Kutta steps than this is refused: 40 km of drift, 3000
/// turns in a dipole or 2e4 of |strength| x path in a multipole, about a second of work. No
/// beamline comes near it; a boundary line that a particle meets only that far away (a path
/// nearly parallel to the line) or a section that long is bad input, not work to be done.
constexpr double max_region_steps = 1e6;

enum class FieldType { drift, dipole, multipole };

/// The field of one region, as the record of its closing boundary gives it.
struct RegionField {
  FieldType type = FieldType::drift;
  int order = 1;          ///< multipole order n (1 for drifts and dipoles)
  double h = 0.0;         ///< P0 / radius in a dipole [1/m]
  double strength = 0.0;  ///< multipole strength as stored (not times P0)
  double hoffset = 0.0;   ///< horizontal offset of the multipole axis [m]
  double voffset = 0.0;   ///< vertical offset of the multipole axis [m]
  double alpha = 0.0;     ///< rotation of the multipole [rad]
  const char* complaint = nullptr;  ///< the line of a record that cannot be read
};

const fbrow& fbk(int k) { return latcom.FB[boundary(k)]; }

/// Writes one free-format text line on standard output of this process.
void say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

/// The field of region a (between boundaries a - 1 and a). Regions before the first and behind
/// the last boundary are field-free. With report, an unreadable record writes its line.
RegionField region_field(int a, bool report) {
  RegionField f;
  if (a < 2 || a > latcom.NFB) return f;
  const auto& ifb = latcom.IFB[boundary(a)];
  if (ifb[ifb_field] != 1) return f;  // the boundary carries a thin element
  if (ifb[ifb_kind] == kind_dipole) {
    const double r = fbk(a)[fb_r];
    if (r != 0.0) {
      f.type = FieldType::dipole;
      f.h = prtcls.P0 / r;
    }
    return f;
  }
  const int iend = ifb[ifb_ila];
  const int rend = ifb[ifb_rla];
  if (ifb[ifb_kind] != kind_multipole || iend < 1 || iend > ilalen || rend < 4 || rend > rlalen) {
    f.complaint = " nothing implemented for this case\n";
    if (report) say(f.complaint);
    return f;
  }
  f.order = latcom.ILA[static_cast<std::size_t>(iend - 1)];
  if (f.order < 1) {
    f.complaint = " multipole with invalid azimuthal order\n";
    if (report) say(f.complaint);
    return f;
  }
  if (f.order < 2) return f;
  const double* r = latcom.RLA.data() + (rend - 4);
  f.type = FieldType::multipole;
  f.hoffset = r[0];
  f.voffset = r[1];
  f.strength = r[2];
  f.alpha = r[3];
  return f;
}

/// The vertical kick of a dipole face (the boundary with normal angle psi) for a particle at
/// height z with heading phi: sign -1 entering the dipole, +1 leaving it.
void edge_kick(double* x, double h, double psi, double sign) {
  x[ix_theta] += sign * h * x[ix_z] * std::tan(x[ix_phi] - psi) / x[ix_p];
}

double normal_angle(int k) { return std::atan2(fbk(k)[fb_ny], fbk(k)[fb_nx]); }

/// Heading difference wrapped into (-pi, pi].
double wrap(double d) {
  d = std::remainder(d, 2.0 * pi);
  return d == -pi ? pi : d;
}

/// Meeting of a particle's path with a boundary line within this distance of the particle
/// [m] are rounding of the step that brought it there: a particle that close past the line,
/// moving away from it, has crossed it; one that close before it, moving towards it, crosses
/// it now. Also the time [m of ct] by which a crossing found at the end of a dipole step may
/// lie before the step's start.
constexpr double near_line = 1e-9;

/// Arc length along the particle's circle (signed radius rho, position (x, y), heading phi) to
/// the line of boundary b, looking forward in time when ahead is set (s >= 0), else backward
/// (s <= 0), the nearest such meeting. A dipole's face line runs through (or near) the centre
/// of its design circle, so a circle meets it twice, once on each side of the centre; only
/// meetings on the boundary's own half of the line count: on the side of the point of the line
/// nearest to the design centre (cx, cy) on which the boundary point lies. Without such a
/// meeting, or when the circle misses the line, false. A meeting within near_line behind the
/// particle counts as reached now when the particle moves towards the line's far side (moving
/// is set); otherwise the next meeting is a turn later.
bool circle_estimate(const double* x, double rho, const fbrow& b, bool ahead, bool moving,
                     double cx, double cy, double& s) {
  const double psi = std::atan2(b[fb_ny], b[fb_nx]);
  const double dn = (x[ix_x] - b[fb_x]) * b[fb_nx] + (x[ix_y] - b[fb_y]) * b[fb_ny];
  const double v = dn / rho + std::sin(x[ix_phi] - psi);
  if (!(std::fabs(v) <= 1.0)) return false;
  const double as = std::asin(v);
  // Position along the line (direction (-ny, nx)) of the boundary's point and of the design
  // centre's foot on it.
  const double wc = -(cx - b[fb_x]) * b[fb_ny] + (cy - b[fb_y]) * b[fb_nx];
  // The particle's own centre, to the right of its heading for rho > 0.
  const double pcx = x[ix_x] + rho * std::sin(x[ix_phi]);
  const double pcy = x[ix_y] - rho * std::cos(x[ix_phi]);
  const double turn = 2.0 * pi * std::fabs(rho);
  const double sign = ahead ? 1.0 : -1.0;
  bool any = false;
  for (const double phi : {psi + as, psi + pi - as}) {
    const double mx = pcx - rho * std::sin(phi), my = pcy + rho * std::cos(phi);
    const double w = -(mx - b[fb_x]) * b[fb_ny] + (my - b[fb_y]) * b[fb_nx];
    if ((w - wc) * wc > 0.0) continue;  // beyond the centre: the other half of the line
    double si = -rho * wrap(phi - x[ix_phi]) * sign;  // >= 0 in the direction of motion
    if (si < 0.0 && !(moving && si >= -near_line)) si += turn;
    si = std::max(si, 0.0);
    if (!any || si < s) s = si;
    any = true;
  }
  s *= sign;
  return any;
}

/// The force of the step at ct, interpolated linearly between set A (at cta) and set B (at ctb).
void force_at(double ct, const TrackArr& arr, double* f) {
  const double w = (arr[arr_ctb] - ct) / (arr[arr_ctb] - arr[arr_cta]);
  for (std::size_t j = 0; j < 3; ++j) f[j] = w * arr[arr_fa + j] + (1.0 - w) * arr[arr_fb + j];
}

/// Applies the thin linear map m (column by column) of a boundary with point (xb, yb) and orbit
/// direction (tx, ty) = vec to the particle's offset and slopes across the orbit; the particle
/// is put on the line through the boundary point across the orbit.
void apply_map(double* x, const std::array<double, nmap>& m, const std::array<double, 4>& vec) {
  const double xb = vec[0], yb = vec[1], tx = vec[2], ty = vec[3];
  const double cth = std::cos(x[ix_theta]);
  const double cph = std::cos(x[ix_phi]), sph = std::sin(x[ix_phi]);
  const double s = cth * (tx * cph + ty * sph);
  const double in[4] = {tx * (x[ix_y] - yb) - ty * (x[ix_x] - xb), cth * (tx * sph - ty * cph) / s,
                        x[ix_z], std::sin(x[ix_theta]) / s};
  double out[4];
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = 0.0;
    for (std::size_t j = 0; j < 4; ++j) out[i] += m[i + 4 * j] * in[j];
  }
  x[ix_x] = xb - ty * out[0];
  x[ix_y] = yb + tx * out[0];
  x[ix_z] = out[2];
  const double d = std::sqrt(1.0 + out[1] * out[1] + out[3] * out[3]);
  x[ix_phi] = std::atan2(ty + out[1] * tx, tx - out[1] * ty);
  x[ix_theta] = std::asin(out[3] / d);
}

/// Speeds of a particle of momentum p: gamma and beta.
/// cos and sin of an angle, remembering the last angle asked for. Without a force in a drift
/// (and for the vertical angle almost everywhere) the four stages of a Runge-Kutta step ask
/// for the same angle; the answer is then taken from the cache, bit for bit what the library
/// gives. Angles are compared by their bits, so -0.0 and 0.0 are told apart.
class CosSin {
 public:
  void operator()(double a, double& c, double& s) {
    const auto bits = std::bit_cast<std::uint64_t>(a);
    if (bits != bits_) {
      bits_ = bits;
      c_ = std::cos(a);
      s_ = std::sin(a);
    }
    c = c_;
    s = s_;
  }

  /// The remembered angle as a memo, and back; a memo of zeros (no cos and sin are both zero)
  /// holds nothing.
  struct Memo {
    std::uint64_t bits;
    double c, s;
  };
  [[nodiscard]] Memo memo() const { return {bits_, c_, s_}; }
  void recall(const Memo& m) {
    if (m.c == 0.0 && m.s == 0.0) return;
    bits_ = m.bits;
    c_ = m.c;
    s_ = m.s;
  }

 private:
  std::uint64_t bits_ = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  double c_ = std::numeric_limits<double>::quiet_NaN();
  double s_ = std::numeric_limits<double>::quiet_NaN();
};
CosSin heading_trig;   ///< of phi, the heading
CosSin vertical_trig;  ///< of theta, the vertical angle

struct Speed {
  double gamma, beta;
  explicit Speed(double p)
      : gamma(std::sqrt(p * p + 1.0)), beta(std::sqrt(1.0 / (1.0 + 1.0 / (p * p)))) {}
};

/// gamma and beta of the momentum asked for last, kept as CosSin keeps its angle: without a
/// force the momentum does not change within a step.
class SpeedCache {
 public:
  const Speed& operator()(double p) {
    const auto bits = std::bit_cast<std::uint64_t>(p);
    if (bits != bits_) {
      bits_ = bits;
      v_ = Speed(p);
    }
    return v_;
  }

 private:
  std::uint64_t bits_ = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  Speed v_{std::numeric_limits<double>::quiet_NaN()};
};
SpeedCache speed_of;

/// Derivatives of z, p, phi and theta (slots 2 to 5 of dy), the part both frames share; n is
/// the multipole order (below 2: no multipole).
void common_derivatives(double ct, const double* y, double* dy, const TrackArr& arr, int n,
                        const Speed& v, double cth, double sth) {
  double f[3];
  force_at(ct, arr, f);
  const double p = y[ix_p];
  dy[ix_z] = v.beta * sth;
  dy[ix_p] = f[0];
  if (n < 2) {
    dy[ix_phi] = f[1] / (p * cth) - arr[arr_h] / v.gamma;
    dy[ix_theta] = f[2] / p;
    return;
  }
  // Multipole: (k / (n-1)!) (X + iZ)^(n-1) e^(-i n alpha), X across the axis, Z above it.
  const double ax = arr[arr_ax];
  const double bx = (y[ix_y] - arr[arr_y0]) * std::cos(ax) - (y[ix_x] - arr[arr_x0]) * std::sin(ax);
  const double bz = y[ix_z] - arr[arr_z0];
  double re = 1.0, im = 0.0, fact = 1.0;
  for (int j = 1; j < n; ++j) {
    const double t = re * bx - im * bz;
    im = re * bz + im * bx;
    re = t;
    if (j > 1) fact *= j;
  }
  const double na = n * arr[arr_alpha];
  const double er = std::cos(na), ei = -std::sin(na);
  const double c = arr[arr_k] / fact;
  const double bre = c * (re * er - im * ei);
  const double bim = c * (re * ei + im * er);
  const double d = ax - y[ix_phi];
  dy[ix_phi] = f[1] / (p * cth) - (bre * cth + bim * std::sin(d) * sth) / (v.gamma * cth);
  dy[ix_theta] = bim * std::cos(d) / v.gamma + f[2] / p;
}

/// Derivatives in the laboratory frame (ctrder) with the multipole order n.
void lab_derivatives(double ct, const double* y, double* dydx, const TrackArr& arr, int n,
                     CosSin& vertical = vertical_trig, CosSin& heading = heading_trig) {
  const Speed v = speed_of(y[ix_p]);
  double cth, sth, cph, sph;
  vertical(y[ix_theta], cth, sth);
  heading(y[ix_phi], cph, sph);
  const double bc = v.beta * cth;
  dydx[ix_x] = bc * cph;
  dydx[ix_y] = bc * sph;
  common_derivatives(ct, y, dydx, arr, n, v, cth, sth);
}

/// Ends the run with the line followed by the number of particle i (0-based).
[[noreturn]] void fail_particle(const char* line, std::size_t i) {
  run::run_ends(line + std::to_string(i + 1));
}

/// A particle whose coordinates are no longer finite ends the run.
void check_finite(const double* x, std::size_t i) {
  if (!std::all_of(x, x + 6, [](double c) { return std::isfinite(c); }))
    fail_particle("error in trck3d: coordinates not finite, particle ", i);
}

}  // namespace

void ctrder(double ct, const double* y, double* dydx, const TrackArr& arr) {
  lab_derivatives(ct, y, dydx, arr, static_cast<int>(std::lround(arr[arr_order])));
}

void ct2der(double ct, const double* y, double* dydx, const TrackArr& arr) {
  const Speed v = speed_of(y[ix_p]);
  double cth, sth;
  vertical_trig(y[ix_theta], cth, sth);
  common_derivatives(ct, y, dydx, arr, 1, v, cth, sth);
  const double dphi = dydx[ix_phi];
  dydx[0] = dphi * (y[1] + arr[arr_rho]) + v.beta * cth;
  dydx[1] = -dphi * y[0];
}

namespace {

/// A region step between its set-up and its integration: what the set-up found and what the
/// end of the step needs.
struct StepPlan {
  RegionField f;
  bool dipole = false;
  bool forward = true;
  bool has_ahead = false;
  bool integrate = false;  ///< the Runge-Kutta steps are long enough to resolve
  double sgn = 1.0;
  double ct0 = 0.0;
  double target = 0.0;
  double stepend = 0.0;
  double rho = 0.0;
  double xs = 0.0, ys = 0.0, phis = 0.0;  ///< dipole: position and heading at the start
  int kahead = 0;
  int nstep = 0;
  double h = 0.0;  ///< the length of the Runge-Kutta steps
  TrackArr arr{};
};

enum class Planned { go, too_long, unreachable };

/// The plan's field and pass-through array, from its radius rho and the forces.
void assemble(StepPlan& s, const RegionField& f, int kbehind, double cta, double ctb,
              const double* fa, const double* fb, bool lusef) {
  TrackArr& arr = s.arr;
  arr.fill(0.0);
  arr[arr_cta] = 0.0;
  arr[arr_ctb] = 1.0;
  if (lusef) {
    arr[arr_cta] = cta;
    arr[arr_ctb] = ctb;
    for (std::size_t j = 0; j < 3; ++j) {
      arr[arr_fa + j] = fa[j];
      arr[arr_fb + j] = fb[j];
    }
  }
  arr[arr_h] = f.h;
  arr[arr_rho] = s.rho;
  arr[arr_order] = f.order;
  if (f.type == FieldType::multipole) {
    const fbrow& e = fbk(kbehind);  // the axis runs through the boundary just crossed
    arr[arr_x0] = e[fb_x] - f.hoffset * e[fb_ty];
    arr[arr_y0] = e[fb_y] + f.hoffset * e[fb_tx];
    arr[arr_z0] = f.voffset;
    arr[arr_k] = f.strength * prtcls.P0;
    arr[arr_alpha] = f.alpha;
    arr[arr_ax] = std::atan2(e[fb_ty], e[fb_tx]);
  }
  s.f = f;
  s.dipole = f.type == FieldType::dipole;
}

/// Steps 1 to 7 of a region step of the particle x from ct towards target (ct != target): the
/// field, a dipole's entry kick, the end of the step and the number of Runge-Kutta steps. A
/// dipole step to be integrated starts with the deviations from the circle zeroed.
Planned plan_step(double* x, int region, bool& lcross, double ct, double target, double cta,
                  double ctb, const double* fa, const double* fb, bool lusef, StepPlan& s,
                  CosSin& vertical = vertical_trig, CosSin& heading = heading_trig) {
  // 1. Direction and the boundaries ahead of and behind the particle in that direction.
  const bool forward = ct < target;
  const double sgn = forward ? 1.0 : -1.0;
  const int a = region;
  const int kahead = forward ? a : a - 1;
  const int kbehind = forward ? a - 1 : a;
  const bool has_ahead = kahead >= 1 && kahead <= latcom.NFB;
  // 2. The region's field.
  const RegionField f = region_field(a, true);
  const bool dipole = f.type == FieldType::dipole;
  // 3. Entry kick of a dipole entered by the previous step.
  if (lcross && dipole) edge_kick(x, f.h, normal_angle(kbehind), -1.0);
  // 4. The particle's own radius.
  const double p = x[ix_p];
  double cth, sth, cph, sph;
  vertical(x[ix_theta], cth, sth);
  const double bc = std::sqrt(1.0 / (1.0 + 1.0 / (p * p))) * cth;  // beta cos(theta), as Speed
  const double rho = dipole ? std::sqrt(p * p + 1.0) * bc / f.h : 0.0;
  // 5. End of the step: the target, or the estimated crossing when it comes first. A crossing
  // is never looked for behind the particle: one already past the line (on its far side in
  // the direction of motion, moving away from it) crosses it now, in a dipole only when it is
  // within near_line of it, for there a long arc may start on the far side of its exit line.
  bool hit = false;
  bool skipped = false;  // a dipole's circle estimate left out: the line is out of reach
  double stepend = target;
  bool moving = false;  // towards the far side, forward and backward alike
  const auto estimate = [&](double& sa) {  // with a boundary ahead
    const fbrow& b = fbk(kahead);
    const double r = fbk(a)[fb_r];  // the design circle of the dipole, through b
    return circle_estimate(x, rho, b, forward, moving, b[fb_x] + r * b[fb_ty],
                           b[fb_y] - r * b[fb_tx], sa);
  };
  if (has_ahead) {
    const fbrow& b = fbk(kahead);
    const double dn = (x[ix_x] - b[fb_x]) * b[fb_nx] + (x[ix_y] - b[fb_y]) * b[fb_ny];
    heading(x[ix_phi], cph, sph);
    const double un = cph * b[fb_nx] + sph * b[fb_ny];
    moving = un > 0.0;
    const bool past =
        moving && sgn * dn >= 0.0 && (!dipole || sgn * dn <= near_line * un * bc);
    double sa = 0.0;
    if (past) {
      hit = true;
    } else if (dipole) {
      // No path meets the line before it has run the particle's distance dn from it; a circle
      // estimate (an arc to a point of the line) can only end a step that reaches that far at
      // the target. The room left for rounding is far beyond the estimate's (asin is steep
      // near a tangent, an error of 1e-8 rad at most), so the step is the same without it.
      const double reach = bc * std::fabs(target - ct);
      skipped = bc > 0.0 &&
                std::fabs(dn) > reach * (1.0 + 1e-9) + 1e-6 * (1.0 + std::fabs(rho));
      if (!skipped) hit = estimate(sa);
    } else {
      sa = -dn / un;  // along the heading to the line
      hit = sgn * sa >= 0.0;
    }
    const double cross = ct + sa / bc;
    hit = hit && std::isfinite(cross);
    if (hit) stepend = forward ? std::min(cross, target) : std::max(cross, target);
  }
  // 6. Number of Runge-Kutta steps; a step needing more is refused.
  const double d = bc * (stepend - ct);
  double q = 0.0;
  if (dipole)
    q = std::fabs(d) / (max_arc * std::fabs(rho));
  else if (f.type == FieldType::multipole && f.strength != 0.0)
    q = std::fabs(d * f.strength) / max_kick;
  else
    q = std::fabs(d) / max_path;
  if (!(q < max_region_steps)) {
    if (skipped) {  // whether the circle meets the line decides what the refusal says
      double sa = 0.0;
      hit = estimate(sa) && std::isfinite(ct + sa / bc);
    }
    lcross = false;
    return hit ? Planned::too_long : Planned::unreachable;
  }
  const int nstep = static_cast<int>(q) + 1;
  // 7. The pass-through array.
  s.forward = forward;
  s.has_ahead = has_ahead;
  s.sgn = sgn;
  s.ct0 = ct;
  s.target = target;
  s.stepend = stepend;
  s.rho = rho;
  s.kahead = kahead;
  s.nstep = nstep;
  assemble(s, f, kbehind, cta, ctb, fa, fb, lusef);
  // 8. Integration, unless the step is too small to resolve.
  s.h = (stepend - ct) / nstep;  // the driver's step
  s.integrate = ct + s.h != ct;
  if (s.integrate && dipole) {
    s.xs = x[ix_x];
    s.ys = x[ix_y];
    s.phis = x[ix_phi];
    x[ix_x] = 0.0;
    x[ix_y] = 0.0;
  }
  return Planned::go;
}

/// Step 8 of a region step whose Runge-Kutta steps are done: the position of a dipole step
/// rebuilt from the particle's circle and the deviations from it. True when rebuilt; cph and
/// sph are then the cos and sin of the heading.
bool rebuild(double* x, const StepPlan& s, double& cph, double& sph) {
  if (!(s.integrate && s.dipole)) return false;
  const double phi = x[ix_phi], u = x[ix_x], w = x[ix_y];
  const double chord = -2.0 * s.rho * std::sin(0.5 * (phi - s.phis));
  const double m = 0.5 * (phi + s.phis);
  cph = std::cos(phi);
  sph = std::sin(phi);
  x[ix_x] = s.xs + chord * std::cos(m) + (u * cph - w * sph);
  x[ix_y] = s.ys + chord * std::sin(m) + (u * sph + w * cph);
  return true;
}

/// Steps 9 and 10 of a region step, after the rebuild: dv holds the laboratory derivatives
/// (ctrder) at the step end when there is a boundary ahead.
RegionStep cross_step(double* x, int& region, bool& lcross, double& ct, const StepPlan& s,
                      const double* dv) {
  const double stepend = s.stepend;
  const double target = s.target;
  const double ct0 = s.ct0;
  const bool forward = s.forward;
  const double sgn = s.sgn;
  // 9. No boundary ahead: the step ends at the target.
  if (!s.has_ahead) {
    ct = stepend;
    lcross = false;
    return RegionStep::reached;
  }
  // 10. The crossing, by linear extrapolation from the step end. The particle has crossed
  // when it is on the line's far side moving away from it, and, in a dipole, the line lies
  // behind it no further than the start of the step (an arc of more than three quarters of a
  // turn starts on the far side of its exit line). It crosses ahead only when moving towards
  // the line. The crossing time never lies behind the start of the step.
  const fbrow& b = fbk(s.kahead);
  const double dn = (x[ix_x] - b[fb_x]) * b[fb_nx] + (x[ix_y] - b[fb_y]) * b[fb_ny];
  const double vn = dv[ix_x] * b[fb_nx] + dv[ix_y] * b[fb_ny];
  const double delta = -dn / vn;
  const bool moving = vn > 0.0 && std::isfinite(delta);
  const bool past = moving && sgn * dn >= 0.0 &&
                    (!s.dipole || sgn * (stepend + delta - ct0) >= -near_line);
  if (stepend == target && !past) {
    ct = target;
    lcross = false;
    return RegionStep::reached;
  }
  const bool crosses =
      past || (moving && (forward ? stepend + delta < target : stepend + delta > target));
  double tend = target;
  if (crosses) tend = forward ? std::max(stepend + delta, ct0) : std::min(stepend + delta, ct0);
  for (std::size_t j = 0; j < 6; ++j) x[j] += dv[j] * (tend - stepend);
  ct = tend;
  lcross = crosses;
  if (!crosses) return RegionStep::reached;
  if (s.dipole) edge_kick(x, s.f.h, normal_angle(s.kahead), 1.0);
  region += forward ? 1 : -1;
  return RegionStep::reached;
}

/// Steps 8 (the position of a dipole step rebuilt from its circle) to 10 of a region step
/// whose Runge-Kutta steps are done.
RegionStep finish_step(double* x, int& region, bool& lcross, double& ct, const StepPlan& s) {
  double cph, sph;
  rebuild(x, s, cph, sph);
  double dv[6] = {};
  if (s.has_ahead) lab_derivatives(s.stepend, x, dv, s.arr, s.f.order);
  return cross_step(x, region, lcross, ct, s, dv);
}

/// The Runge-Kutta steps of a planned region step, one particle at a time.
void integrate_step(double* x, double ct, const StepPlan& s) {
  const TrackArr& arr = s.arr;
  if (s.dipole) {
    run::rkdumb(x, 6, ct, s.stepend, s.nstep,
                [&arr](double t, const double* y, double* dy) { ct2der(t, y, dy, arr); });
  } else {
    const int n = s.f.order;
    run::rkdumb(x, 6, ct, s.stepend, s.nstep, [&arr, n](double t, const double* y, double* dy) {
      lab_derivatives(t, y, dy, arr, n);
    });
  }
}

/// Whether no region record of the lattice writes a line when a particle steps through it.
bool fields_quiet() {
  for (int a = 2; a <= latcom.NFB; ++a)
    if (region_field(a, false).complaint != nullptr) return false;
  return true;
}

/// The arguments of one call of trck3d.
struct CallSpec {
  std::span<const double> xin;  ///< the particles at the start of the call
  std::span<const int> iin;
  std::span<double> xp;  ///< the particles tracked: the same, or where they go
  std::span<int> ip;
  double ct1, cta, ctb;
  std::span<const double> fa, fb;
  bool lusef;
  double* x(std::size_t i) const { return xp.data() + NXP * i; }
  int& region(std::size_t i) const { return ip[NIP * i + ip_region]; }
  const double* force_a(std::size_t i) const { return lusef ? fa.data() + 3 * i : nullptr; }
  const double* force_b(std::size_t i) const { return lusef ? fb.data() + 3 * i : nullptr; }
  /// Puts particle i where it is tracked.
  void fetch(std::size_t i) const {
    if (xin.data() == xp.data()) return;
    std::copy_n(xin.data() + NXP * i, NXP, xp.data() + NXP * i);
    std::copy_n(iin.data() + NIP * i, NIP, ip.data() + NIP * i);
  }
};

bool finite(const double* x) {
  return std::all_of(x, x + 6, [](double c) { return std::isfinite(c); });
}

/// What follows a region step of particle i in trck3d: a particle that is no longer finite or
/// whose step was refused ends the run; a crossed thin element acts.
void after_step(double* x, std::size_t i, RegionStep r, int region, bool lcross) {
  check_finite(x, i);
  if (r != RegionStep::reached) fail_particle("error in trck3d: region step too long, particle ", i);
  std::array<double, nmap> m;
  std::array<double, 4> vec;
  if (lcross && latget(region - 1, m, vec)) apply_map(x, m, vec);
}

/// A dipole entered exactly at the end of the call gets its entry kick now: the next call
/// starts without the crossing flag.
void end_of_call(double* x, int region, bool lcross) {
  if (!lcross) return;
  const RegionField f = region_field(region, false);
  if (f.type == FieldType::dipole) edge_kick(x, f.h, normal_angle(region - 1), -1.0);
}

/// Particle i of a call of trck3d from time t (crossing flag lcross) to the end of the call.
void track_rest(const CallSpec& c, std::size_t i, double& t, bool& lcross) {
  double* x = c.x(i);
  int& region = c.region(i);
  while (t < c.ct1) {
    const RegionStep r = cstrck(x, region, lcross, t, c.ct1, c.cta, c.ctb, c.force_a(i),
                                c.force_b(i), c.lusef);
    after_step(x, i, r, region, lcross);
  }
  end_of_call(x, region, lcross);
  check_finite(x, i);
}

/// The cos and sin of each particle's last vertical angle and heading in a lane: a particle
/// without transverse force keeps its angles through a drift, and each pass of the iterative
/// step starts from the same angles again.
std::array<std::array<CosSin::Memo, 2>, MAXPRT> trig_memo;

/// Particles tracked side by side: while one particle's Runge-Kutta step waits for its square
/// roots and divisions, the others' proceed. Each lane holds one particle of the call through
/// its region steps; a lane whose particle has reached the end of the call takes the next one.
/// Every particle sees exactly the operations of the one-by-one tracking, in the same order;
/// only the interleaving differs. Whatever ends the run or writes a line (a refused step, a
/// particle that is no longer finite, a Runge-Kutta step too small to advance ct) is not done
/// in the lanes: the pool then finishes its particles one by one in their order, so that the
/// first particle to fail is the one named, as one by one.
class LanePool {
 public:
  static constexpr std::size_t width = 8;

  LanePool() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (double* a : {vang_, vc_, vs_, hang_, hc_, hs_}) std::fill_n(a, width, nan);
  }

  void run(const CallSpec& c, std::size_t count, double ct0) {
    std::size_t next = 0;
    for (;;) {
      for (Lane& l : lane_)
        if (!l.busy && next < count) load(c, l, next++, ct0);
      bool any = false;
      for (const Lane& l : lane_) any = any || l.busy;
      if (!any) return;
      bool drain = false;
      bool planned[width];
      plan_drifts(c, planned);
      for (std::size_t k = 0; k < width; ++k) drain = plan(c, k, planned[k]) || drain;
      integrate();
      for (std::size_t k = 0; k < width; ++k) settle(c, k);
      step_ends(c);
      for (std::size_t k = 0; k < width; ++k) drain = finish(c, k) || drain;
      if (drain) finish_in_order(c);
    }
  }

 private:
  enum class Event { none, deferred, refused, not_finite };
  struct Lane {
    std::size_t i = 0;
    double t = 0.0;
    bool lcross = false;
    bool busy = false;
    Event event = Event::none;
    StepPlan plan;
  };

  /// Plans lane k's next region step and loads it into the block; true when the lane has an
  /// event.
  bool plan(const CallSpec& c, std::size_t k, bool planned) {
    Lane& l = lane_[k];
    nstep_[k] = 0;
    multi_[k] = false;
    if (!l.busy) {
      idle(k);
      return false;
    }
    double* x = c.x(l.i);
    Planned p = Planned::go;
    if (!planned) {
      CosSin vertical, heading;
      lend(k, vertical, heading);
      p = plan_step(x, c.region(l.i), l.lcross, l.t, c.ct1, c.cta, c.ctb, c.force_a(l.i),
                    c.force_b(l.i), c.lusef, l.plan, vertical, heading);
      take_back(k, vertical, heading);
    }
    if (p != Planned::go) {
      l.event = Event::refused;
      idle(k);
      return true;
    }
    const StepPlan& s = l.plan;
    if (s.integrate) {
      // The driver's own sequence of times: a step that does not advance it writes a line.
      const double h = s.h;
      double tx = l.t;
      for (int j = 0; j < s.nstep; ++j) {
        if (tx + h == tx) {
          l.event = Event::deferred;
          idle(k);
          return true;
        }
        tx += h;
      }
      for (std::size_t j = 0; j < 6; ++j) y_[j][k] = x[j];
      t_[k] = l.t;
      h_[k] = h;
      nstep_[k] = s.nstep;
    } else {
      idle(k);
    }
    const TrackArr& arr = s.arr;
    cta_[k] = arr[arr_cta];
    ctb_[k] = arr[arr_ctb];
    for (std::size_t j = 0; j < 3; ++j) {
      fa_[j][k] = arr[arr_fa + j];
      fb_[j][k] = arr[arr_fb + j];
    }
    hf_[k] = arr[arr_h];
    rho_[k] = arr[arr_rho];
    circle_[k] = s.dipole;
    multi_[k] = s.f.type == FieldType::multipole;
    arr_[k] = &arr;
    order_[k] = s.f.order;
    return false;
  }

  /// The set-up of the lanes' region steps through field-free regions, side by side: steps 1
  /// to 8 of plan_step for a drift (no kick, no radius, forward in time), with the same
  /// operations. planned[k] tells a lane planned here; the others (dipoles, multipoles, steps
  /// that would be refused) go through plan_step itself.
  void plan_drifts(const CallSpec& c, bool* planned) {
    Rows r;  // the lanes' angles, in their rows
    double ct[width], bx[width], by[width], nx[width], ny[width], bc[width], q[width];
    double stepend[width], h[width];
    int nstep[width];
    bool ahead[width];
    bool any = false;
    for (std::size_t k = 0; k < width; ++k) {
      const Lane& l = lane_[k];
      planned[k] = false;
      circle_[k] = false;
      const int a = l.busy ? c.region(l.i) : 0;
      const bool drift = l.busy && l.event == Event::none && l.t < c.ct1 &&
                         field(a).type == FieldType::drift;
      const double* x = drift ? c.x(l.i) : nullptr;
      planned[k] = drift;
      any = any || drift;
      ahead[k] = drift && a >= 1 && a <= latcom.NFB;
      r[ix_x][k] = drift ? x[ix_x] : 0.0;
      r[ix_y][k] = drift ? x[ix_y] : 0.0;
      r[ix_p][k] = drift ? x[ix_p] : 1.0;
      r[ix_theta][k] = drift ? x[ix_theta] : vang_[k];
      r[ix_phi][k] = drift ? x[ix_phi] : hang_[k];
      ct[k] = drift ? l.t : 0.0;
      const fbrow* b = ahead[k] ? &fbk(a) : nullptr;
      bx[k] = b != nullptr ? (*b)[fb_x] : 0.0;
      by[k] = b != nullptr ? (*b)[fb_y] : 0.0;
      nx[k] = b != nullptr ? (*b)[fb_nx] : 1.0;
      ny[k] = b != nullptr ? (*b)[fb_ny] : 0.0;
    }
    if (!any) return;
    angles(r);
    for (std::size_t k = 0; k < width; ++k) {
      const double p = r[ix_p][k];
      bc[k] = 1.0 / (1.0 + 1.0 / (p * p));
    }
    lane_sqrt(bc);
    const double target = c.ct1;
    for (std::size_t k = 0; k < width; ++k) {
      bc[k] = bc[k] * vc_[k];  // beta cos(theta)
      const double dn = (r[ix_x][k] - bx[k]) * nx[k] + (r[ix_y][k] - by[k]) * ny[k];
      const double un = hc_[k] * nx[k] + hs_[k] * ny[k];
      const bool past = un > 0.0 && 1.0 * dn >= 0.0;
      const double sa = past ? 0.0 : -dn / un;
      const double cross = ct[k] + sa / bc[k];
      const bool hit = ahead[k] && (past || 1.0 * sa >= 0.0) && std::isfinite(cross);
      stepend[k] = hit ? std::min(cross, target) : target;
      const double d = bc[k] * (stepend[k] - ct[k]);
      q[k] = std::fabs(d) / max_path;
      nstep[k] = static_cast<int>(q[k] < max_region_steps ? q[k] : 0.0) + 1;
      h[k] = (stepend[k] - ct[k]) / nstep[k];
    }
    for (std::size_t k = 0; k < width; ++k) {
      if (!planned[k]) continue;
      if (!(q[k] < max_region_steps)) {
        planned[k] = false;  // refused: plan_step says how
        continue;
      }
      const Lane& l = lane_[k];
      StepPlan& s = lane_[k].plan;
      const int a = c.region(l.i);
      s.forward = true;
      s.has_ahead = ahead[k];
      s.sgn = 1.0;
      s.ct0 = ct[k];
      s.target = target;
      s.stepend = stepend[k];
      s.rho = 0.0;
      s.kahead = a;
      s.nstep = nstep[k];
      assemble(s, field(a), a - 1, c.cta, c.ctb, c.force_a(l.i), c.force_b(l.i), c.lusef);
      s.h = h[k];
      s.integrate = ct[k] + s.h != ct[k];
    }
  }

  /// The field of region a (region_field), looked up once per call.
  const RegionField& field(int a) {
    if (a < 1 || a > latcom.NFB + 1) a = 0;  // outside the lattice: field-free like region 0
    auto& f = fields_[static_cast<std::size_t>(a)];
    if (!f.first) f = {true, region_field(a, false)};
    return f.second;
  }

  /// A lane without a step to integrate holds a harmless state.
  void idle(std::size_t k) {
    for (std::size_t j = 0; j < 6; ++j) y_[j][k] = 0.0;
    y_[ix_p][k] = 1.0;
    t_[k] = 0.0;
    h_[k] = 0.0;
    cta_[k] = 0.0;
    ctb_[k] = 1.0;
    for (std::size_t j = 0; j < 3; ++j) {
      fa_[j][k] = 0.0;
      fb_[j][k] = 0.0;
    }
    hf_[k] = 0.0;
    rho_[k] = 0.0;
    circle_[k] = false;
  }

  using Rows = double[6][width];

  /// The derivatives of every lane at its time tt (w: the weights of force set A there):
  /// ctrder, or ct2der on a dipole's circle. The same operations as there, save for quotients
  /// whose value is known without dividing: a zero transverse force f over a finite non-zero d
  /// is the zero f * d (of the same sign), and a zero field h over the finite gamma >= 1 is h
  /// itself. When that does not hold in a lane, the lanes are done again with the divisions.
  /// The loops run over all lanes without branches, so that the compiler can take two lanes
  /// per instruction.
  void derivatives(const double* w, const double* tt, const Rows& y, Rows& dy) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    angles(y);
    const double* p = y[ix_p];
    double beta[width], gamma[width], pp[width], f1[width], f2[width], d1[width], q1[width];
    double q2[width], hg[width];
    for (std::size_t k = 0; k < width; ++k) {
      pp[k] = p[k] * p[k];
      beta[k] = 1.0 / (1.0 + 1.0 / pp[k]);
    }
    lane_sqrt(beta);
    for (std::size_t k = 0; k < width; ++k) {
      dy[ix_p][k] = w[k] * fa_[0][k] + (1.0 - w[k]) * fb_[0][k];
      f1[k] = w[k] * fa_[1][k] + (1.0 - w[k]) * fb_[1][k];
      f2[k] = w[k] * fa_[2][k] + (1.0 - w[k]) * fb_[2][k];
      d1[k] = p[k] * vc_[k];
    }
    bool exact = true;  // every lane's quotients are those of the divisions
    if (transverse_) {
      for (std::size_t k = 0; k < width; ++k) {
        q1[k] = f1[k] / d1[k];
        q2[k] = f2[k] / p[k];
      }
    } else {
      for (std::size_t k = 0; k < width; ++k) {
        q1[k] = f1[k] * d1[k];
        q2[k] = f2[k] * p[k];
      }
      for (std::size_t k = 0; k < width; ++k)
        exact = exact & (f1[k] == 0.0) & (f2[k] == 0.0) & (std::fabs(d1[k]) < inf) &
                (d1[k] != 0.0) & (pp[k] > 0.0);
    }
    if (bends_) {
      for (std::size_t k = 0; k < width; ++k) gamma[k] = pp[k] + 1.0;
      lane_sqrt(gamma);
      for (std::size_t k = 0; k < width; ++k) hg[k] = hf_[k] / gamma[k];
    } else {
      for (std::size_t k = 0; k < width; ++k) {
        hg[k] = hf_[k];
        exact = exact & (pp[k] < inf);
      }
    }
    for (std::size_t k = 0; k < width; ++k) {
      const double dphi = q1[k] - hg[k];
      const double bc = beta[k] * vc_[k];
      dy[ix_z][k] = beta[k] * vs_[k];
      dy[ix_phi][k] = dphi;
      dy[ix_theta][k] = q2[k];
      dy[ix_x][k] = bc * hc_[k];
      dy[ix_y][k] = bc * hs_[k];
    }
    if (bends_) {
      for (std::size_t k = 0; k < width; ++k) {
        if (!circle_[k]) continue;
        const double dphi = dy[ix_phi][k];
        dy[ix_x][k] = dphi * (y[ix_y][k] + rho_[k]) + beta[k] * vc_[k];
        dy[ix_y][k] = -dphi * y[ix_x][k];
      }
    }
    if (!exact) {
      for (std::size_t k = 0; k < width; ++k) exact_lane(k, y, dy, w[k]);
    }
    if (multipoles_) {
      for (std::size_t k = 0; k < width; ++k) {
        if (!multi_[k]) continue;
        double yk[6], dk[6];
        for (std::size_t j = 0; j < 6; ++j) yk[j] = y[j][k];
        lab_derivatives(tt[k], yk, dk, *arr_[k], order_[k]);
        for (std::size_t j = 0; j < 6; ++j) dy[j][k] = dk[j];
      }
    }
  }

  /// Lane k's phi and theta derivatives (and a circle's x and y) with the divisions of ctrder
  /// and ct2der themselves.
  void exact_lane(std::size_t k, const Rows& y, Rows& dy, double w) const {
    const double p = y[ix_p][k];
    const Speed v(p);
    const double cth = vc_[k];
    const double f1 = w * fa_[1][k] + (1.0 - w) * fb_[1][k];
    const double f2 = w * fa_[2][k] + (1.0 - w) * fb_[2][k];
    const double dphi = f1 / (p * cth) - hf_[k] / v.gamma;
    dy[ix_phi][k] = dphi;
    dy[ix_theta][k] = f2 / p;
    if (circle_[k]) {
      dy[ix_x][k] = dphi * (y[ix_y][k] + rho_[k]) + v.beta * cth;
      dy[ix_y][k] = -dphi * y[ix_x][k];
    }
  }

  /// The cos and sin of the lanes' angles (of the heading only off a dipole's circle), from
  /// the remembered ones where the angle has kept its bits.
  void angles(const Rows& y) {
    if (std::memcmp(y[ix_theta], vang_, sizeof vang_) != 0) {
      for (std::size_t k = 0; k < width; ++k)
        if (std::memcmp(&y[ix_theta][k], &vang_[k], sizeof(double)) != 0) {
          vang_[k] = y[ix_theta][k];
          vc_[k] = std::cos(vang_[k]);
          vs_[k] = std::sin(vang_[k]);
        }
    }
    if (std::memcmp(y[ix_phi], hang_, sizeof hang_) != 0) {
      for (std::size_t k = 0; k < width; ++k)
        if (!circle_[k] && std::memcmp(&y[ix_phi][k], &hang_[k], sizeof(double)) != 0) {
          hang_[k] = y[ix_phi][k];
          hc_[k] = std::cos(hang_[k]);
          hs_[k] = std::sin(hang_[k]);
        }
    }
  }

  /// Lane k's remembered angles as CosSin caches for the region step's set-up and end, and
  /// back.
  void lend(std::size_t k, CosSin& vertical, CosSin& heading) const {
    vertical.recall({std::bit_cast<std::uint64_t>(vang_[k]), vc_[k], vs_[k]});
    heading.recall({std::bit_cast<std::uint64_t>(hang_[k]), hc_[k], hs_[k]});
  }
  void take_back(std::size_t k, const CosSin& vertical, const CosSin& heading) {
    const CosSin::Memo v = vertical.memo(), h = heading.memo();
    vang_[k] = std::bit_cast<double>(v.bits);
    vc_[k] = v.c;
    vs_[k] = v.s;
    hang_[k] = std::bit_cast<double>(h.bits);
    hc_[k] = h.c;
    hs_[k] = h.s;
  }

  /// The weights of force set A at the lanes' times tt, as force_at forms them.
  void weights(const double* tt, double* w) const {
    for (std::size_t k = 0; k < width; ++k) w[k] = (ctb_[k] - tt[k]) / (ctb_[k] - cta_[k]);
  }

  /// Square roots of the lanes, two at a time where the processor has them (the same correctly
  /// rounded roots as std::sqrt, without its branch for errno).
  static void lane_sqrt(double* v) {
#if defined(__SSE2__)
    for (std::size_t k = 0; k < width; k += 2) _mm_storeu_pd(v + k, _mm_sqrt_pd(_mm_loadu_pd(v + k)));
#else
    for (std::size_t k = 0; k < width; ++k) v[k] = std::sqrt(v[k]);
#endif
  }

  /// What the lanes hold: a dipole, a multipole, a transverse force.
  void set_flags() {
    bends_ = false;
    transverse_ = false;
    multipoles_ = false;
    for (std::size_t k = 0; k < width; ++k) {
      bends_ = bends_ || hf_[k] != 0.0 || circle_[k];
      multipoles_ = multipoles_ || multi_[k];
      transverse_ = transverse_ || fa_[1][k] != 0.0 || fb_[1][k] != 0.0 || fa_[2][k] != 0.0 ||
                    fb_[2][k] != 0.0;
    }
  }

  /// The Runge-Kutta steps of every lane (run::rkdumb and run::rk4, lane by lane).
  void integrate() {
    int most = 0;
    for (std::size_t k = 0; k < width; ++k) most = std::max(most, nstep_[k]);
    set_flags();
    Rows dv, dyt, dym, yt;
    double hh[width], h6[width], xh[width], te[width], wt[width], wx[width], we[width];
    weights(t_, wt);
    for (int step = 0; step < most; ++step) {
      derivatives(wt, t_, y_, dv);
      for (std::size_t k = 0; k < width; ++k) {
        hh[k] = 0.5 * h_[k];
        h6[k] = h_[k] / 6.0;
        xh[k] = t_[k] + hh[k];
        te[k] = t_[k] + h_[k];
      }
      weights(xh, wx);
      weights(te, we);
      for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t k = 0; k < width; ++k) yt[j][k] = y_[j][k] + hh[k] * dv[j][k];
      derivatives(wx, xh, yt, dyt);
      for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t k = 0; k < width; ++k) yt[j][k] = y_[j][k] + hh[k] * dyt[j][k];
      derivatives(wx, xh, yt, dym);
      for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t k = 0; k < width; ++k) {
          yt[j][k] = y_[j][k] + h_[k] * dym[j][k];
          dym[j][k] += dyt[j][k];
        }
      derivatives(we, te, yt, dyt);
      for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t k = 0; k < width; ++k) {
          const double v = y_[j][k] + h6[k] * (dv[j][k] + dyt[j][k] + 2.0 * dym[j][k]);
          if (step < nstep_[k]) y_[j][k] = v;
        }
      for (std::size_t k = 0; k < width; ++k)
        if (step < nstep_[k]) {
          t_[k] = te[k];
          wt[k] = we[k];
        }
    }
  }

  /// Lane k's particle after its Runge-Kutta steps, with a dipole step's position rebuilt.
  void settle(const CallSpec& c, std::size_t k) {
    const Lane& l = lane_[k];
    if (!l.busy || l.event != Event::none) return;
    double* x = c.x(l.i);
    if (nstep_[k] > 0)
      for (std::size_t j = 0; j < 6; ++j) x[j] = y_[j][k];
    // The heading's cos and sin of the rebuild are those the derivatives at the step end ask
    // for.
    double cph, sph;
    if (rebuild(x, l.plan, cph, sph)) {
      hang_[k] = x[ix_phi];
      hc_[k] = cph;
      hs_[k] = sph;
    }
  }

  /// The laboratory derivatives (ctrder) of the lanes' particles at their step ends, where a
  /// boundary lies ahead, into ends_.
  void step_ends(const CallSpec& c) {
    Rows y;
    double tt[width], w[width];
    for (std::size_t k = 0; k < width; ++k) {
      const Lane& l = lane_[k];
      circle_[k] = false;
      if (l.busy && l.event == Event::none && l.plan.has_ahead) {
        const double* x = c.x(l.i);
        for (std::size_t j = 0; j < 6; ++j) y[j][k] = x[j];
        tt[k] = l.plan.stepend;
      } else {
        for (std::size_t j = 0; j < 6; ++j) y[j][k] = 0.0;
        y[ix_p][k] = 1.0;
        tt[k] = 0.0;
        multi_[k] = false;
      }
    }
    set_flags();
    weights(tt, w);
    derivatives(w, tt, y, ends_);
  }

  /// Ends lane k's region step; true when the lane has an event.
  bool finish(const CallSpec& c, std::size_t k) {
    Lane& l = lane_[k];
    if (!l.busy || l.event != Event::none) return false;
    double* x = c.x(l.i);
    int& region = c.region(l.i);
    double dv[6];
    for (std::size_t j = 0; j < 6; ++j) dv[j] = ends_[j][k];
    cross_step(x, region, l.lcross, l.t, l.plan, dv);
    if (!finite(x)) {
      l.event = Event::not_finite;
      return true;
    }
    std::array<double, nmap> m;
    std::array<double, 4> vec;
    if (l.lcross && latget(region - 1, m, vec)) apply_map(x, m, vec);
    if (l.t < c.ct1) return false;
    end_of_call(x, region, l.lcross);
    if (!finite(x)) {
      l.event = Event::not_finite;
      return true;
    }
    l.busy = false;
    trig_memo[l.i] = {CosSin::Memo{std::bit_cast<std::uint64_t>(vang_[k]), vc_[k], vs_[k]},
                      CosSin::Memo{std::bit_cast<std::uint64_t>(hang_[k]), hc_[k], hs_[k]}};
    return false;
  }

  /// Lane k takes particle i at the start of the call, with the angles it had last.
  void load(const CallSpec& c, Lane& l, std::size_t i, double ct0) {
    // The particle a lane takes after the others have taken theirs is on its way to the cache.
    const std::size_t ahead = i + width < c.xin.size() / NXP ? i + width : i;
    __builtin_prefetch(c.xin.data() + NXP * ahead);
    __builtin_prefetch(&trig_memo[ahead]);
    if (c.lusef) {
      __builtin_prefetch(c.fa.data() + 3 * ahead);
      __builtin_prefetch(c.fb.data() + 3 * ahead);
    }
    c.fetch(i);
    l.i = i;
    l.t = ct0;
    l.lcross = false;
    l.busy = true;
    l.event = Event::none;
    const auto k = static_cast<std::size_t>(&l - lane_.data());
    CosSin vertical, heading;
    lend(k, vertical, heading);
    vertical.recall(trig_memo[i][0]);
    heading.recall(trig_memo[i][1]);
    take_back(k, vertical, heading);
  }

  /// Finishes the particles of the lanes one by one, in their order.
  void finish_in_order(const CallSpec& c) {
    for (;;) {
      Lane* first = nullptr;
      for (Lane& l : lane_)
        if (l.busy && (first == nullptr || l.i < first->i)) first = &l;
      if (first == nullptr) return;
      Lane& l = *first;
      double* x = c.x(l.i);
      int& region = c.region(l.i);
      switch (l.event) {
        case Event::refused:
          after_step(x, l.i, RegionStep::too_long, region, l.lcross);
          break;
        case Event::not_finite:
          check_finite(x, l.i);
          break;
        case Event::deferred:
          integrate_step(x, l.t, l.plan);
          after_step(x, l.i, finish_step(x, region, l.lcross, l.t, l.plan), region, l.lcross);
          break;
        case Event::none:
          break;
      }
      track_rest(c, l.i, l.t, l.lcross);
      l.busy = false;
    }
  }

  std::array<Lane, width> lane_{};
  // The lanes' Runge-Kutta state, one row per coordinate.
  Rows y_{};
  Rows ends_{};  ///< the derivatives at the step ends
  double t_[width]{}, h_[width]{};
  int nstep_[width]{};
  double cta_[width]{}, ctb_[width]{}, hf_[width]{}, rho_[width]{};
  double fa_[3][width]{}, fb_[3][width]{};
  bool circle_[width]{}, multi_[width]{};
  bool bends_ = false;       ///< a lane integrates in a dipole
  bool transverse_ = false;  ///< a lane has a transverse force
  bool multipoles_ = false;  ///< a lane integrates in a multipole
  std::array<std::pair<bool, RegionField>, maxlat + 2> fields_{};  ///< field(a), when known
  const TrackArr* arr_[width]{};
  int order_[width]{};
  // The cos and sin of each lane's last vertical angle and heading, with the angles.
  double vang_[width], vc_[width], vs_[width], hang_[width], hc_[width], hs_[width];
};

}  // namespace

RegionStep cstrck(double* x, int& region, bool& lcross, double& ct, double target, double cta,
                  double ctb, const double* fa, const double* fb, bool lusef) {
  if (ct == target) return RegionStep::reached;
  StepPlan s;
  switch (plan_step(x, region, lcross, ct, target, cta, ctb, fa, fb, lusef, s)) {
    case Planned::too_long:
      return RegionStep::too_long;
    case Planned::unreachable:
      return RegionStep::unreachable;
    case Planned::go:
      break;
  }
  if (s.integrate) integrate_step(x, ct, s);
  return finish_step(x, region, lcross, ct, s);
}

bool latget(int k, std::array<double, 16>& m, std::array<double, 4>& vec) {
  if (k < 1 || k > latcom.NFB) return false;
  const auto& ifb = latcom.IFB[boundary(k)];
  if (ifb[ifb_field] != 0 || ifb[ifb_kind] != thin_map) return false;
  // The matrix is the first 16 reals of the boundary's block; entries past the end of the
  // list read as 0.
  const int start = k == 1 ? 0 : latcom.IFB[boundary(k - 1)][ifb_rla];
  for (int j = 0; j < nmap; ++j) {
    const int i = start + j;
    m[static_cast<std::size_t>(j)] =
        i >= 0 && i < rlalen ? latcom.RLA[static_cast<std::size_t>(i)] : 0.0;
  }
  const fbrow& b = fbk(k);
  vec = {b[fb_x], b[fb_y], b[fb_tx], b[fb_ty]};
  return true;
}

void trck3d(int n, std::span<double> xp, std::span<int> ip, double ct0, double ct1, double cta,
            double ctb, std::span<const double> fa, std::span<const double> fb, bool lusef) {
  trck3d(n, xp, ip, xp, ip, ct0, ct1, cta, ctb, fa, fb, lusef);
}

void trck3d(int n, std::span<const double> xin, std::span<const int> iin, std::span<double> xp,
            std::span<int> ip, double ct0, double ct1, double cta, double ctb,
            std::span<const double> fa, std::span<const double> fb, bool lusef) {
  const auto count = static_cast<std::size_t>(std::max(n, 0));
  const CallSpec call{xin, iin, xp, ip, ct1, cta, ctb, fa, fb, lusef};
  if (!(ct1 > ct0)) {
    for (std::size_t i = 0; i < count; ++i) call.fetch(i);
    return;
  }
  if (!fields_quiet()) {
    // A region record that writes a line at every region step: one particle after the other,
    // so that the lines come in the order of the particles.
    for (std::size_t i = 0; i < count; ++i) {
      call.fetch(i);
      double t = ct0;
      bool lcross = false;
      track_rest(call, i, t, lcross);
    }
    return;
  }
  LanePool pool;
  pool.run(call, count, ct0);
}

void titofb(std::span<const double> xp, std::span<const int> ip, double ct, int i, int k,
            double& ctcross, bool& found) {
  found = false;
  const std::size_t at = static_cast<std::size_t>(i - 1);
  double x[NXP];
  std::copy_n(xp.data() + NXP * at, NXP, x);
  int region = ip[NIP * at + ip_region];
  if (region > k) return;
  const double target = ct + 1e300;
  double t = ct;
  bool lcross = false;
  while (region <= k) {
    const RegionStep r = cstrck(x, region, lcross, t, target, 0.0, 1.0, nullptr, nullptr, false);
    if (r == RegionStep::too_long) fail_particle("error in titofb: crossing too far, particle ", at);
    if (!lcross) return;  // the particle never reaches boundary k
  }
  ctcross = t;
  found = true;
}

bool arrival_estimate(std::span<const double> xp, std::span<const int> ip, double ct, int i,
                      int k, double& estimate) {
  const std::size_t at = static_cast<std::size_t>(i - 1);
  const int region = ip[NIP * at + ip_region];
  // Only a straight path to the next boundary: a field-free region that writes no line.
  if (region != k || k < 1 || k > latcom.NFB) return false;
  const RegionField f = region_field(region, false);
  if (f.type != FieldType::drift || f.complaint != nullptr) return false;
  double x[NXP];
  std::copy_n(xp.data() + NXP * at, NXP, x);
  if (!finite(x) || !(std::fabs(ct) < 1e6)) return false;
  // Heading well towards the line's far side, not grazing it.
  const fbrow& b = fbk(k);
  const double un = std::cos(x[ix_phi]) * b[fb_nx] + std::sin(x[ix_phi]) * b[fb_ny];
  if (!(un > 0.01)) return false;
  const double target = ct + 1e300;
  bool lcross = false;
  StepPlan s;
  if (plan_step(x, region, lcross, ct, target, 0.0, 1.0, nullptr, nullptr, false, s) !=
          Planned::go ||
      !s.has_ahead || s.kahead != k || !(s.stepend < target) || !(s.stepend - ct < 1e3))
    return false;
  // The driver's times advance at every step, so that no step writes a line.
  if (s.integrate) {
    double tx = ct;
    for (int j = 0; j < s.nstep; ++j) {
      if (tx + s.h == tx) return false;
      tx += s.h;
    }
  }
  estimate = s.stepend;
  return true;
}

}  // namespace qv::beamline
