// The "monitor" layer and the monitor file formats.
#include "beamline/monitor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "beamline/collective.hpp"
#include "beamline/iterate.hpp"
#include "beamline/lattice.hpp"
#include "beamline/online_monitor.hpp"
#include "beamline/particles.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/keyword.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"

namespace qv::beamline {

namespace {

using run::logpri;

using vec3 = std::array<double, 3>;

run::kwdtab<2> montab({"format", "name"});

constexpr std::array<std::string_view, 4> format_words = {"fmt0", "fmt1", "fmt2", "fmt3"};

/// One real field of a monitor row: a blank and E22.14.
void put_real(std::string& row, double v) {
  row += ' ';
  row += run::edit_e(v, 22, 14);
}
/// One flag field of a monitor row: a blank and I1.
void put_flag(std::string& row, bool f) {
  row += ' ';
  row += run::edit_i(f ? 1 : 0, 1);
}

/// Particle i's (1-based) coordinates.
const std::array<double, NXP>& xp(int i) { return prtcls.XP[static_cast<std::size_t>(i - 1)]; }

/// Unit direction of motion of a particle.
vec3 direction(const std::array<double, NXP>& x) {
  const double ct = std::cos(x[ix_theta]);
  return {ct * std::cos(x[ix_phi]), ct * std::sin(x[ix_phi]), std::sin(x[ix_theta])};
}

/// Momentum vector of a particle [eV/c].
vec3 momentum_evc(const std::array<double, NXP>& x) {
  const vec3 d = direction(x);
  const double p = x[ix_p] * MEC_TO_EVC;
  return {p * d[0], p * d[1], p * d[2]};
}

vec3 apply(const std::array<vec3, 3>& m, const vec3& v) {
  vec3 r{};
  for (std::size_t k = 0; k < 3; ++k) r[k] = m[k][0] * v[0] + m[k][1] * v[1] + m[k][2] * v[2];
  return r;
}

/// The relative frame of the fmt1 / fmt2 rows: its rows are the data axes seen in the beamline
/// frame.
std::array<vec3, 3> relative_frame(int format) {
  if (format == 1) {
    const double c = std::cos(prtcls.REFPHI);
    const double s = std::sin(prtcls.REFPHI);
    return {vec3{c, -s, 0.0}, vec3{s, c, 0.0}, vec3{0.0, 0.0, 1.0}};
  }
  const auto& r = xp(1);
  const double cp = std::cos(r[ix_phi]);
  const double sp = std::sin(r[ix_phi]);
  const double ct = std::cos(r[ix_theta]);
  const double st = std::sin(r[ix_theta]);
  return {vec3{ct * cp, ct * sp, st}, vec3{-sp, cp, 0.0}, vec3{-st * cp, -st * sp, ct}};
}

/// Particle 1 absolute in the frame of the particle data.
void reference_row(std::string& row) {
  const auto& r = xp(1);
  const double c = std::cos(prtcls.REFPHI);
  const double s = std::sin(prtcls.REFPHI);
  const vec3 p = momentum_evc(r);
  put_real(row, r[ix_x] * c - r[ix_y] * s + prtcls.REFPTX);
  put_real(row, r[ix_y] * c + r[ix_x] * s + prtcls.REFPTY);
  put_real(row, r[ix_z]);
  put_real(row, p[0] * c - p[1] * s);
  put_real(row, p[0] * s + p[1] * c);
  put_real(row, p[2]);
  put_real(row, r[ix_q]);
}

/// Particle i relative to particle 1, turned into the frame m.
void relative_row(std::string& row, int i, const std::array<vec3, 3>& m) {
  const auto& r = xp(1);
  const auto& x = xp(i);
  const vec3 p1 = momentum_evc(r);
  const vec3 pi = momentum_evc(x);
  const vec3 d = apply(m, {x[ix_x] - r[ix_x], x[ix_y] - r[ix_y], x[ix_z] - r[ix_z]});
  const vec3 dp = apply(m, {pi[0] - p1[0], pi[1] - p1[1], pi[2] - p1[2]});
  for (double v : d) put_real(row, v);
  for (double v : dp) put_real(row, v);
  put_real(row, x[ix_q]);
}

}  // namespace

OrbitPosition orbit_position(double x, double y, int region) {
  const int nfb = latcom.NFB;
  if (nfb < 1) return {x, y, 1.0, 0.0};  // no lattice: the x axis is the orbit

  // The nearest boundaries behind and ahead of the point, searched from its region.
  int j = std::clamp(region, 1, nfb);
  int behind = 0;
  int ahead = 0;
  double len = 0.0;  // how far the last boundary examined lies ahead along its orbit direction
  double h = 0.0;    // offset to the left of the orbit there
  int last = j;
  while (j >= 1 && j <= nfb && (behind == 0 || ahead == 0)) {
    const auto& fb = latcom.FB[boundary(j)];
    const double tx = fb[fb_tx];
    const double ty = fb[fb_ty];
    len = (fb[fb_x] - x) * tx + (fb[fb_y] - y) * ty;
    h = tx * (y - fb[fb_y]) - ty * (x - fb[fb_x]);
    last = j;
    if (len <= 0.0) {
      behind = j;
      ++j;
    } else {
      ahead = j;
      --j;
    }
  }

  const auto& fl = latcom.FB[boundary(last)];
  const double sj = fl[fb_s];
  if (ahead == 1 || behind == nfb) return {sj - len, h, fl[fb_tx], fl[fb_ty]};
  const double radius = latcom.FB[boundary(ahead)][fb_r];
  if (radius == 0.0) {
    const auto& fb = latcom.FB[boundary(behind)];
    return {sj - len, h, fb[fb_tx], fb[fb_ty]};
  }
  // The angle at the centre from the point to the boundary, in its quadrant also more than a
  // quarter turn into the bend.
  const double sr = radius > 0.0 ? 1.0 : -1.0;
  const double alpha = std::atan2(sr * len, sr * (h + radius));
  const double ca = std::cos(alpha);
  const double sa = std::sin(alpha);
  // The offset (h + R) / cos(alpha) - R, as the distance from the centre, which stays exact a
  // quarter turn in where cos(alpha) vanishes.
  return {sj - radius * alpha, sr * std::hypot(len, h + radius) - radius,
          fl[fb_tx] * ca - fl[fb_ty] * sa, fl[fb_tx] * sa + fl[fb_ty] * ca};
}

int monit2(int unit, int first, int last, int format, bool with_ct) {
  if (format < 0 || format > 3) return 0;
  first = std::max(first, 1);
  last = std::min(last, prtcls.NPART);
  std::string row;
  auto write = [unit, &row]() {
    const int status = run::write_line(unit, row);
    if (status != 0) logpri("error in execution of monitor");
    return status;
  };
  auto start_row = [with_ct, &row]() {
    row.clear();
    if (with_ct) put_real(row, prtcls.CTPTCL);
  };

  if (format == 0) {
    for (int i = first; i <= last; ++i) {
      start_row();
      for (double v : xp(i)) put_real(row, v);
      if (const int status = write(); status != 0) return status;
    }
    return 0;
  }

  if (format == 1 || format == 2) {
    const auto m = relative_frame(format);
    for (int i = first; i <= last; ++i) {
      start_row();
      if (i == 1)
        reference_row(row);
      else
        relative_row(row, i, m);
      if (const int status = write(); status != 0) return status;
    }
    return 0;
  }

  // fmt3: curvilinear coordinates along the design orbit.
  const auto& r1 = xp(1);
  const double sref = orbit_position(r1[ix_x], r1[ix_y], prtcls.IP[0][ip_region]).s;
  const double gamma0 = std::sqrt(prtcls.P0 * prtcls.P0 + 1.0);
  const bool with_force = prtcls.CTPTCL == forcs2.CTK;
  for (int i = first; i <= last; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    const auto& x = xp(i);
    const OrbitPosition o = orbit_position(x[ix_x], x[ix_y], prtcls.IP[k][ip_region]);
    const double cth = std::cos(x[ix_theta]);
    const double cphi = std::cos(x[ix_phi]);
    const double sphi = std::sin(x[ix_phi]);
    const double d = cth * (o.cx * cphi + o.cy * sphi);
    start_row();
    put_real(row, o.h);
    put_real(row, cth * (o.cx * sphi - o.cy * cphi) / d);
    put_real(row, x[ix_z]);
    put_real(row, std::sin(x[ix_theta]) / d);
    put_real(row, o.s - sref);
    put_real(row, std::sqrt(x[ix_p] * x[ix_p] + 1.0) / gamma0 - 1.0);
    put_real(row, x[ix_q]);
    for (std::size_t c = 0; c < NFI; ++c)
      put_real(row, with_force ? forcs2.FRCK[NFI * k + c] / EVC_TO_MEC : 0.0);
    put_flag(row, prtcls.LCHARGE[k]);
    put_flag(row, prtcls.LFORCE[k]);
    if (const int status = write(); status != 0) return status;
  }
  return 0;
}

int monito(const std::string& name, int format) {
  std::string text = "monitor=" + name.substr(0, std::min<std::size_t>(name.size(), 20));
  text.resize(28, ' ');
  text += "  ctptcl=";
  logpri((run::ListOut() << text << prtcls.CTPTCL).str());

  auto fail = [](int status) {
    logpri("error in execution of monitor");
    return status;
  };
  if (prtcls.NPART == 0 || format < 0 || format > 3) return fail(1);

  int unit = 0;
  if (const int status = run::fioout(name, unit); status != 0) return fail(status);
  // Every path below closes the file again, so no unit of the pool stays taken.
  auto close_fail = [unit, &fail](int status) {
    (void)run::ficout(unit);
    return fail(status);
  };

  std::string header;
  if (format == 1 || format == 2) {
    put_real(header, prtcls.CTPTCL);
    for (int k = 0; k < 6; ++k) put_real(header, 0.0);
  } else if (format == 3) {
    put_real(header, prtcls.CTPTCL);
    put_real(header, std::sqrt(prtcls.P0 * prtcls.P0 + 1.0));
    for (int k = 0; k < 5; ++k) put_real(header, 0.0);
    const bool sizes = prtcls.CTPTCL == forcs2.CTK;
    const ForceState f = force_state();
    put_real(header, sizes ? f.SIGLON : 0.0);
    put_real(header, sizes ? f.SIGRAD : 0.0);
    put_real(header, sizes ? f.SIGVER : 0.0);
    put_flag(header, false);
    put_flag(header, false);
  }
  if (!header.empty()) {
    if (const int status = run::write_line(unit, header); status != 0) return close_fail(status);
  }
  if (const int status = monit2(unit, 1, prtcls.NPART, format, false); status != 0)
    return close_fail(status);
  if (const int status = run::ficout(unit); status != 0) return fail(status);
  return 0;
}

namespace {

/// The monitor block's checks and the snapshot; 0 or the failing status.
int read_monitor() {
  moncom.MONFMT = 1;
  if (const int status = run::assygn(run::getcmd, run::getagu, montab.view()); status != 0)
    return status;
  if (montab.given("format")) {
    const std::string word = run::word80(montab.value("format"));
    const auto it = std::find(format_words.begin(), format_words.end(), word);
    if (it == format_words.end()) return 1;
    moncom.MONFMT = static_cast<int>(it - format_words.begin());
  }
  if (!montab.given("name")) return 1;
  // A name cut to 80 characters would be another file.
  if (run::trimr(montab.value("name")).size() > run::LWORD) return 1;
  mo2com.NAMES[0] = run::word80(montab.value("name"));
  return monito(mo2com.NAMES[0], moncom.MONFMT);
}

}  // namespace

int lymoni() {
  const int status = read_monitor();
  if (status != 0) logpri("error in monitor");
  return status;
}

}  // namespace qv::beamline
