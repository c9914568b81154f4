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
#include <limits>
#include <numbers>
#include <string>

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
    if (report) say(" nothing implemented for this case\n");
    return f;
  }
  f.order = latcom.ILA[static_cast<std::size_t>(iend - 1)];
  if (f.order < 1) {
    if (report) say(" multipole with invalid azimuthal order\n");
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
  const Speed v = speed_of(y[ix_p]);
  double cth, sth, cph, sph;
  vertical_trig(y[ix_theta], cth, sth);
  heading_trig(y[ix_phi], cph, sph);
  const double bc = v.beta * cth;
  dydx[ix_x] = bc * cph;
  dydx[ix_y] = bc * sph;
  common_derivatives(ct, y, dydx, arr, static_cast<int>(std::lround(arr[arr_order])), v, cth, sth);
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

RegionStep cstrck(double* x, int& region, bool& lcross, double& ct, double target, double cta,
                  double ctb, const double* fa, const double* fb, bool lusef) {
  if (ct == target) return RegionStep::reached;
  // 1. Direction and the boundaries ahead of and behind the particle in that direction.
  const bool forward = ct < target;
  const double sgn = forward ? 1.0 : -1.0;
  const double ct0 = ct;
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
  const Speed v(x[ix_p]);
  const double bc = v.beta * std::cos(x[ix_theta]);
  const double rho = dipole ? v.gamma * bc / f.h : 0.0;
  // 5. End of the step: the target, or the estimated crossing when it comes first. A crossing
  // is never looked for behind the particle: one already past the line (on its far side in
  // the direction of motion, moving away from it) crosses it now, in a dipole only when it is
  // within near_line of it, for there a long arc may start on the far side of its exit line.
  bool hit = false;
  double stepend = target;
  if (has_ahead) {
    const fbrow& b = fbk(kahead);
    const double dn = (x[ix_x] - b[fb_x]) * b[fb_nx] + (x[ix_y] - b[fb_y]) * b[fb_ny];
    const double un = std::cos(x[ix_phi]) * b[fb_nx] + std::sin(x[ix_phi]) * b[fb_ny];
    const bool moving = un > 0.0;  // towards the far side, forward and backward alike
    const bool past =
        moving && sgn * dn >= 0.0 && (!dipole || sgn * dn <= near_line * un * bc);
    double s = 0.0;
    if (past) {
      hit = true;
    } else if (dipole) {
      const double r = fbk(a)[fb_r];  // the design circle of the dipole, through b
      hit = circle_estimate(x, rho, b, forward, moving, b[fb_x] + r * b[fb_ty],
                            b[fb_y] - r * b[fb_tx], s);
    } else {
      s = -dn / un;  // along the heading to the line
      hit = sgn * s >= 0.0;
    }
    const double cross = ct + s / bc;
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
    lcross = false;
    return hit ? RegionStep::too_long : RegionStep::unreachable;
  }
  const int nstep = static_cast<int>(q) + 1;
  // 7. The pass-through array.
  TrackArr arr{};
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
  arr[arr_rho] = rho;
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
  // 8. Integration, unless the step is too small to resolve.
  if (ct + (stepend - ct) / nstep != ct) {
    if (dipole) {
      const double xs = x[ix_x], ys = x[ix_y], phis = x[ix_phi];
      x[ix_x] = 0.0;
      x[ix_y] = 0.0;
      run::rkdumb(x, 6, ct, stepend, nstep,
                  [&arr](double t, const double* y, double* dy) { ct2der(t, y, dy, arr); });
      const double phi = x[ix_phi], u = x[ix_x], w = x[ix_y];
      const double chord = -2.0 * rho * std::sin(0.5 * (phi - phis));
      const double m = 0.5 * (phi + phis);
      const double cph = std::cos(phi), sph = std::sin(phi);
      x[ix_x] = xs + chord * std::cos(m) + (u * cph - w * sph);
      x[ix_y] = ys + chord * std::sin(m) + (u * sph + w * cph);
    } else {
      run::rkdumb(x, 6, ct, stepend, nstep,
                  [&arr](double t, const double* y, double* dy) { ctrder(t, y, dy, arr); });
    }
  }
  // 9. No boundary ahead: the step ends at the target.
  if (!has_ahead) {
    ct = stepend;
    lcross = false;
    return RegionStep::reached;
  }
  // 10. The crossing, by linear extrapolation from the step end. The particle has crossed
  // when it is on the line's far side moving away from it, and, in a dipole, the line lies
  // behind it no further than the start of the step (an arc of more than three quarters of a
  // turn starts on the far side of its exit line). It crosses ahead only when moving towards
  // the line. The crossing time never lies behind the start of the step.
  double dv[6];
  ctrder(stepend, x, dv, arr);
  const fbrow& b = fbk(kahead);
  const double dn = (x[ix_x] - b[fb_x]) * b[fb_nx] + (x[ix_y] - b[fb_y]) * b[fb_ny];
  const double vn = dv[ix_x] * b[fb_nx] + dv[ix_y] * b[fb_ny];
  const double delta = -dn / vn;
  const bool moving = vn > 0.0 && std::isfinite(delta);
  const bool past = moving && sgn * dn >= 0.0 &&
                    (!dipole || sgn * (stepend + delta - ct0) >= -near_line);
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
  if (dipole) edge_kick(x, f.h, normal_angle(kahead), 1.0);
  region += forward ? 1 : -1;
  return RegionStep::reached;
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
  if (!(ct1 > ct0)) return;
  std::array<double, nmap> m;
  std::array<double, 4> vec;
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(n, 0)); ++i) {
    double* x = xp.data() + NXP * i;
    int& region = ip[NIP * i + ip_region];
    const double* a = lusef ? fa.data() + 3 * i : nullptr;
    const double* b = lusef ? fb.data() + 3 * i : nullptr;
    double t = ct0;
    bool lcross = false;
    do {
      const RegionStep r = cstrck(x, region, lcross, t, ct1, cta, ctb, a, b, lusef);
      check_finite(x, i);
      if (r != RegionStep::reached)
        fail_particle("error in trck3d: region step too long, particle ", i);
      if (lcross && latget(region - 1, m, vec)) apply_map(x, m, vec);
    } while (t < ct1);
    // A dipole entered exactly at the end of the call gets its entry kick now: the next call
    // starts without the crossing flag.
    if (lcross) {
      const RegionField f = region_field(region, false);
      if (f.type == FieldType::dipole) edge_kick(x, f.h, normal_angle(region - 1), -1.0);
    }
    check_finite(x, i);
  }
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

}  // namespace qv::beamline
