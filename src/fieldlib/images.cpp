// Two parallel, perfectly conducting horizontal plates a distance hc apart, the sub-bunch midway
// between them: the field is the free-space field plus an infinite series of image sub-bunches
// at vertical offsets +-k hc with the signs (-1)^k, tapered by a cosine that reaches zero at the
// range hmax. Near images get the full retarded integration; once an image's source interval
// lies on the straight far end of the path, the remaining images are rigid line charges moving
// uniformly along that straight line, summed all at once on one quadrature.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "fieldlib/internal.hpp"

namespace qv::fieldlib {

FreeField free_field = freesp;

namespace {

/// 1/(4 pi eps0) [V m/C].
constexpr double COULOMB = 8987551787.366543;

/// The lower and the upper image of a pair (the lower one also takes the uniform-motion sum).
fldacc WB2XYZ{};
fldacc WB3XYZ{};

/// Boole's rule on five nodes.
constexpr std::array<double, 5> WARR = {0.07777777777777778, 0.35555555555555557,
                                        0.13333333333333333, 0.35555555555555557,
                                        0.07777777777777778};

/// The words an upper image doubles for an observer in the mid-plane (the others cancel).
constexpr std::array<std::size_t, 9> MIDPLANE_WORDS = {0, 1, 5, 6, 7, 8, 10, 11, 12};

/// (-1)^k.
double alternating(int k) { return k % 2 == 0 ? 1.0 : -1.0; }

bool is_straight(const pthpnt& p) { return p.k[0] == 0.0 && p.k[1] == 0.0 && p.k[2] == 0.0; }

/// Half length of the sub-bunch in time over which the uniform-motion images integrate; without
/// a truncation the Gaussian is taken out to 8 sigma.
double bunch_half_length() {
  return fbdata.xnsigt > 0.0 ? fbdata.xnsigt * fbdata.sigmat : 8.0 * fbdata.sigmat;
}

/// The field of sub-bunches moving uniformly along the straight line through the path point at
/// s_str, by Boole's rule over the charge's position u along the line at time t (measured from
/// the observer's foot on the line). planar: the image pairs k1..k2 of the plates, with the
/// offsets across the line in the horizontal plane and the vertical offsets of the images;
/// otherwise one sub-bunch, observed in three dimensions.
void uniform_line(double t, const Vec3& robs, const Vec3& tref, fldacc& v, double s_str,
                  bool planar, int k1, int k2, double hc, double hmax) {
  v.fill(0.0);
  if (k1 > k2) return;
  pthpnt pa{};
  path(s_str, 31, pa);
  const double ga2 = pa.gamma * pa.gamma;
  const double beta = std::sqrt(1.0 - 1.0 / ga2);
  const double bc = beta * CLIGHT;
  Vec3 e = pa.e;
  Vec3 tr = tref;
  Vec3 delta = {robs[0] - pa.r[0], robs[1] - pa.r[1], robs[2] - pa.r[2]};
  const double dz = delta[2];
  if (planar) {
    e[2] = 0.0;
    tr[2] = 0.0;
    delta[2] = 0.0;
  }
  const double p = dot(e, delta);
  const Vec3 perp = {delta[0] - p * e[0], delta[1] - p * e[1], delta[2] - p * e[2]};
  const double perp2 = dot(perp, perp);
  const double sobs = s_str + p;

  // The image members: offsets zeta and weights omega. An observer and a line both exactly in
  // the mid-plane see the two members of a pair alike: the lower one, doubled, and no vertical
  // field.
  const bool doubled = planar && robs[2] == 0.0 && pa.r[2] == 0.0;
  double rho0 = std::sqrt(perp2);
  if (planar) {
    const double zeta0 = robs[2] >= pa.r[2] ? dz - k1 * hc : dz + k1 * hc;
    rho0 = std::sqrt(perp2 + zeta0 * zeta0);
  }

  // The integrand at u: potential, its time derivative and the field vector E', summed over the
  // members.
  using Node = std::array<double, 5>;
  auto member = [&](Node& f, double u, double lam, double dlam, double zeta, double omega,
                    double vert) {
    const double rho2 = perp2 + zeta * zeta;
    const double d = std::sqrt(u * u + rho2 / ga2);
    const double r = (rho2 + u * u) / (beta * u + d);
    const double a = ga2 * (u - beta * d);
    f[0] += omega * lam / d;
    f[1] += omega * dlam / d;
    const double fe = omega * ((lam / r + dlam / CLIGHT) / r) / d;
    f[2] += fe * (perp[0] - e[0] * a);
    f[3] += fe * (perp[1] - e[1] * a);
    f[4] += fe * (perp[2] + vert * zeta - e[2] * a);
  };
  auto node = [&](double u) {
    Node f{};
    double lam = 0.0;
    double dlam = 0.0;
    lambda(s_str, pa.t + t - (u + sobs) / bc, lam, dlam);
    if (!planar) {
      member(f, u, lam, dlam, 0.0, 1.0, 0.0);
      return f;
    }
    for (int j = k1; j <= k2; ++j) {
      const double omega = alternating(j) * mirwin(j * hc, hmax);
      if (doubled) {
        member(f, u, lam, dlam, -j * hc, 2.0 * omega, 0.0);
      } else {
        member(f, u, lam, dlam, dz - j * hc, omega, 1.0);
        member(f, u, lam, dlam, dz + j * hc, omega, 1.0);
      }
    }
    return f;
  };

  // Panels as long as the boosted field's width about the observer's foot, growing away from it,
  // at most a quarter of the rms length: away from the line the field is a small remainder of the
  // profile's slope terms, which nodes half an rms apart leave wrong by up to 10 % (a sixteenth
  // of an rms: 1e-4). Never shorter than a tiny part of the range, nor than the rounding of u,
  // so that an observer on the line itself or far along it cannot stall the walk.
  const double half = bunch_half_length();
  const double ulo = bc * (t - half) - sobs;
  const double uhi = bc * (t + half) - sobs;
  const double hcap = 0.25 * bc * fbdata.sigmat;
  const double hmin = std::max(1e-12 * (uhi - ulo), 4.0 * std::numeric_limits<double>::epsilon() *
                                                        std::max(std::abs(ulo), std::abs(uhi)));
  const double gam = pa.gamma;
  Node sum{};
  Node last{};
  bool have_last = false;
  double u = ulo;
  while (u < uhi) {
    const double q2 = rho0 * rho0 / ga2 + u * u;
    double h = u >= -rho0 / (gam * 1.7320508075688772) ? std::min(std::sqrt(q2), hcap)
                                                       : std::min(-q2 / (2.0 * u), hcap);
    h = std::max(h, hmin);
    const double uend = u + h;
    for (std::size_t j = 0; j < 5; ++j) {
      Node f{};
      if (j == 0 && have_last) {
        f = last;
      } else {
        f = node(j == 4 ? uend : u + static_cast<double>(j) * (h / 4.0));
      }
      for (std::size_t i = 0; i < f.size(); ++i) sum[i] += WARR[j] * h * f[i];
      if (j == 4) last = f;
    }
    have_last = true;
    u = uend;
  }

  const double phi = COULOMB * sum[0];
  const double dphi = COULOMB * sum[1];
  const Vec3 ep = {COULOMB * sum[2], COULOMB * sum[3], COULOMB * sum[4]};
  const Vec3 exe = cross(e, ep);
  const Vec3 cb = {beta * exe[0], beta * exe[1], beta * exe[2]};
  const Vec3 dt = {e[0] - tr[0], e[1] - tr[1], e[2] - tr[2]};
  const Vec3 rot = cross(dt, cb);
  for (std::size_t i = 0; i < 3; ++i) {
    v[fw_force + i] = ep[i] / ga2 - beta * rot[i];
    v[fw_cb + i] = cb[i];
    v[fw_a + i] = e[i] * beta * phi / CLIGHT;
    v[fw_da + i] = e[i] * beta * dphi / CLIGHT;
  }
  v[fw_phi] = phi;
  v[fw_dphi] = dphi;
}

}  // namespace

double mirwin(double x, double xmax) { return std::cos(0.5 * std::numbers::pi * x / xmax); }

void mirmlt(double t, const Vec3& robs, double /*gamma*/, const Vec3& tref, fldacc& v, double s_str,
            int k1, int k2, double hc, double hmax) {
  uniform_line(t, robs, tref, v, s_str, true, k1, k2, hc, hmax);
}

void mircha(double t, const Vec3& robs, double /*gamma*/, const Vec3& tref, fldacc& v,
            double s_str) {
  uniform_line(t, robs, tref, v, s_str, false, 1, 1, 0.0, 1.0);
}

void fldmir(double t, const Vec3& robs_in, double gamma, const Vec3& tref, fldacc& w, double hc,
            double hmax, bool zsymmetry) {
  Vec3 robs = robs_in;
  fsmin2(robs);
  free_field(t, robs, gamma, tref, w, false);
  if (hc <= 0.0 || std::abs(hmax) <= hc) return;

  const double zobs = robs[2];
  const bool midplane =
      zsymmetry && std::abs(zobs) < acclim.Rintmi && std::abs(tref[2]) < acclim.Rintmi;

  // The straight part at the far (past) end of the path, found by bisection to c sigmat, or to
  // the rounding of the arc length there when that is coarser.
  const double sfar = 2.0 * acclim.Slow - acclim.Shigh;
  pthpnt pf{};
  path(sfar, 31, pf);
  const bool straight_far = is_straight(pf);
  const Vec3 ea = pf.e;
  double s_str = sfar;
  if (straight_far) {
    double sa = sfar;
    Vec3 ra = pf.r;
    double sb = acclim.Shigh;
    while (sb - sa > CLIGHT * fbdata.sigmat) {
      const double sm = 0.5 * (sa + sb);
      if (!(sa < sm && sm < sb)) break;
      pthpnt pm{};
      path(sm, 31, pm);
      const Vec3 dr = {pm.r[0] - ra[0], pm.r[1] - ra[1], pm.r[2] - ra[2]};
      if (is_straight(pm) && dot(dr, ea) + sa - sm > -1e-15 * (sb - sa)) {
        sa = sm;
        ra = pm.r;
      } else {
        sb = sm;
      }
    }
    s_str = sa;
  }

  // Near images by the retarded integration, until one's source interval lies on the straight
  // far end.
  const int n = static_cast<int>(std::abs(hmax / hc));
  int knext = n + 2;
  for (int k = 1; k <= n + 1; ++k) {
    const double wk = alternating(k) * mirwin(k * hc, hmax);
    double s1 = 0.0;
    double s2 = 0.0;
    robs[2] = zobs - k * hc;
    fsmin2(robs);
    free_field(t, robs, gamma, tref, WB2XYZ, true);
    f12get(s1, s2);
    if (midplane) {
      for (std::size_t i : MIDPLANE_WORDS) w[i] += 2.0 * wk * WB2XYZ[i];
    } else {
      robs[2] = zobs + k * hc;
      fsmin2(robs);
      free_field(t, robs, gamma, tref, WB3XYZ, true);
      double s1u = 0.0;
      double s2u = 0.0;
      f12get(s1u, s2u);
      s2 = std::max(s2, s2u);
      for (std::size_t i = 0; i < NFLDA; ++i) w[i] += wk * (WB2XYZ[i] + WB3XYZ[i]);
    }
    if (straight_far && s2 <= s_str) {
      knext = k + 1;
      break;
    }
  }
  robs[2] = zobs;
  if (knext > n + 1) return;

  // The far images as charges moving uniformly along the straight line.
  if (ea[2] == 0.0) {
    mirmlt(t, robs, gamma, tref, WB2XYZ, s_str, knext, n + 1, hc, hmax);
    for (std::size_t i = 0; i < NFLDV; ++i) w[i] += WB2XYZ[i];
    return;
  }
  for (int k = knext; k <= n + 1; ++k) {
    const double wk = alternating(k) * mirwin(k * hc, hmax);
    robs[2] = zobs - k * hc;
    mircha(t, robs, gamma, tref, WB2XYZ, s_str);
    if (midplane) {
      for (std::size_t i : MIDPLANE_WORDS) w[i] += 2.0 * wk * WB2XYZ[i];
    } else {
      robs[2] = zobs + k * hc;
      mircha(t, robs, gamma, tref, WB3XYZ, s_str);
      for (std::size_t i = 0; i < NFLDV; ++i) w[i] += wk * (WB2XYZ[i] + WB3XYZ[i]);
    }
  }
}

}  // namespace qv::fieldlib
