// The particle store, the "particles" layer and the readers of the particle data formats.
//
// The data come as deck tokens, usually from a file included into the block. The readers keep
// the raw numbers in XP (x, y, z, px, py, pz, q per particle, momenta still in eV/c) and ptrafo
// then turns them in place into the beamline frame and program units.
#include "beamline/particles.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "beamline/lattice.hpp"
#include "run/fileio.hpp"
#include "run/freefmt.hpp"
#include "run/parser.hpp"
#include "run/text.hpp"

namespace qv::beamline {

prtcls_t prtcls;

namespace {

using run::logpri;

// Columns of the raw data as the readers leave them in XP, before the conversion.
constexpr std::size_t raw_px = 3;  ///< momentum along the data's x [eV/c]
constexpr std::size_t raw_py = 4;  ///< momentum along the data's y [eV/c]
constexpr std::size_t raw_pz = 5;  ///< momentum along the data's z, vertical [eV/c]
constexpr std::size_t raw_q = 6;   ///< charge [C]

constexpr double CLIGHT = 299792458.0;  ///< speed of light [m/s]
constexpr double NANO = 1e-9;           ///< ns to s and nC to C

constexpr std::string_view ERRARR = "error in array with particles";

struct Vec3 {
  double x, y, z;
};

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(double f, const Vec3& a) { return {f * a.x, f * a.y, f * a.z}; }
double norm(const Vec3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

/// The turn from the data frame into the beamline frame: the beamline's +x axis points at the
/// angle phi0 in the data frame.
struct Turn {
  double c, s;
  explicit Turn(double phi0) : c(std::cos(phi0)), s(std::sin(phi0)) {}
  Vec3 operator()(const Vec3& v) const { return {c * v.x + s * v.y, -s * v.x + c * v.y, v.z}; }
};

/// The frame in which the relative data of the particles after the first are given, as the
/// beamline-frame images of its three unit vectors: a relative vector v contributes
/// v.x * e1 + v.y * e2 + v.z * e3.
struct RelFrame {
  Vec3 e1, e2, e3;
  Vec3 operator()(const Vec3& v) const { return v.x * e1 + v.y * e2 + v.z * e3; }
};

/// The relative frame of fmt1 and orvex: the data frame's axes, turned like the reference.
RelFrame axes_frame(const Turn& t) { return {t({1, 0, 0}), t({0, 1, 0}), t({0, 0, 1})}; }

/// The relative frame of fmt2: the reference particle's longitudinal, horizontal (to the left
/// of the motion) and vertical directions, from its momentum P in the beamline frame.
RelFrame particle_frame(const Vec3& P) {
  const Vec3 eL = (1.0 / norm(P)) * P;
  const double h = std::sqrt(eL.x * eL.x + eL.y * eL.y);
  const Vec3 eH{-eL.y / h, eL.x / h, 0.0};
  const Vec3 eV{eL.y * eH.z - eL.z * eH.y, eL.z * eH.x - eL.x * eH.z, eL.x * eH.y - eL.y * eH.x};
  return {eL, eH, eV};
}

/// One particle's coordinates from its beamline-frame position, momentum P [eV/c] and charge.
std::array<double, NXP> coordinates(const Vec3& pos, const Vec3& P, double q) {
  const double p = norm(P);
  std::array<double, NXP> xp{};
  xp[ix_x] = pos.x;
  xp[ix_y] = pos.y;
  xp[ix_z] = pos.z;
  xp[ix_p] = EVC_TO_MEC * p;
  xp[ix_phi] = std::atan2(P.y, P.x);
  xp[ix_theta] = std::asin(P.z / p);
  xp[ix_q] = q;
  return xp;
}

/// Largest momentum of a particle [eV/c]: 1e20 eV/c, beyond any accelerator; its Lorentz factor
/// and the squares the tracking forms stay far from overflow.
constexpr double max_momentum = 1e20;
/// Largest |charge| of a macro-particle [C]: real bunches carry nano-coulombs.
constexpr double max_charge = 1.0;

/// Whether a particle's coordinates (in the beamline frame and program units) are finite and
/// within the bounds the tracking can handle.
bool all_finite(const std::array<double, NXP>& xp) {
  for (double v : xp)
    if (!std::isfinite(v)) return false;
  for (const std::size_t c : {ix_x, ix_y, ix_z})
    if (std::fabs(xp[c]) > max_extent) return false;
  return xp[ix_p] <= EVC_TO_MEC * max_momentum && std::fabs(xp[ix_q]) <= max_charge;
}

/// Logs one free-format line: a text and a value.
template <class T>
void log_value(std::string_view text, T value) {
  run::ListOut out;
  out << text << value;
  logpri(out.str());
}

/// Reads the next value token as a real.
int read_value(double& value) {
  std::string token;
  int type = 0;
  if (const int status = run::getagu(token, type); status != 0) return status;
  return run::read_real(token, value);
}

/// Reads the next value token as an integer.
int read_value(int& value) {
  std::string token;
  int type = 0;
  if (const int status = run::getagu(token, type); status != 0) return status;
  return run::read_int(token, value);
}

int array_fails(int status) {
  logpri(ERRARR);
  return status;
}

/// Reads the records of either layout up to "}". Each record's first token is read as a word,
/// so "#file" and "#eof" directives may stand between records; the rest are plain value tokens.
int read_records(std::string& word, ParticleFormat format) {
  auto& s = prtcls;
  bool header = format != ParticleFormat::orvex;
  for (;;) {
    if (const int status = run::getcmd(word); status != 0) return array_fails(status);
    if (word == "}") return s.NPART == 0 ? array_fails(1) : 0;
    if (header) {
      // c*t of the bunch, then six numbers without use
      double ct = 0.0;
      if (run::read_real(word, ct) != 0) return array_fails(1);
      for (int k = 0; k < 6; ++k) {
        double unused = 0.0;
        if (const int status = read_value(unused); status != 0) return array_fails(status);
      }
      s.CTPTCL = ct;
      header = false;
      continue;
    }
    if (s.NPART >= MAXPRT) {
      logpri("npart.ge.maxprt");
      return array_fails(1);
    }
    const auto i = static_cast<std::size_t>(s.NPART);
    ++s.NPART;
    auto& xp = s.XP[i];
    if (format != ParticleFormat::orvex) {
      // x, y, z, px, py, pz, q
      if (run::read_real(word, xp[0]) != 0) return array_fails(1);
      for (std::size_t k = 1; k < NXP; ++k)
        if (const int status = read_value(xp[k]); status != 0) return array_fails(status);
      s.LFORCE[i] = true;
      s.LCHARGE[i] = xp[raw_q] != 0.0;
      continue;
    }
    // orvex: x, y, z [m], px, py, pz [eV/c], t [ns], q [nC], index, status flag; its z is
    // the beam axis, its y vertical
    std::array<double, 8> r{};
    int index = 0;
    int flag = 0;
    if (run::read_real(word, r[0]) != 0) return array_fails(1);
    for (std::size_t k = 1; k < r.size(); ++k)
      if (const int status = read_value(r[k]); status != 0) return array_fails(status);
    if (const int status = read_value(index); status != 0) return array_fails(status);
    if (const int status = read_value(flag); status != 0) return array_fails(status);
    const double t = r[6];
    xp = {r[2], r[0], r[1], r[5], r[3], r[4], NANO * r[7]};
    if (i == 0) s.CTPTCL = t * NANO * CLIGHT;
    s.LFORCE[i] = true;
    s.LCHARGE[i] = xp[raw_q] != 0.0 && (flag == 3 || flag == 5);
  }
}

/// The block from "{" to "}"; every failure has logged its own lines.
int read_block() {
  auto& s = prtcls;
  (void)iniprt();
  if (const int status = run::getspc("{"); status != 0) return status;
  s.NPART = 0;
  auto format = ParticleFormat::fmt1;
  auto choice = RefMomentum::reference_particle;
  std::string word;
  if (const int status = run::getcmd(word); status != 0) return status;
  for (;;) {
    if (word == "}") {
      if (const int status = ptrafo(format, choice); status != 0) return status;
      log_value("end of particles definition, npart =", s.NPART);
      logpri("");
      return 0;
    }
    if (word == "array") {
      if (const int status = run::getspc("="); status != 0) return status;
      const int status = format == ParticleFormat::orvex ? readp2(word) : readp1(word);
      if (status != 0) return status;
      continue;  // the word in hand is the block's "}"
    }
    const bool known = word == "format" || word == "reference_momentum" ||
                       word == "reference_point_x" || word == "reference_point_y" ||
                       word == "reference_point_phi";
    if (!known) return 1;
    if (const int status = run::getspc("="); status != 0) return status;
    std::string value;
    int type = 0;
    if (const int status = run::getagu(value, type); status != 0) return status;
    const std::string name = run::word80(value);
    if (word == "format") {
      if (name == "fmt1") {
        format = ParticleFormat::fmt1;
      } else if (name == "fmt2") {
        format = ParticleFormat::fmt2;
      } else if (name == "orvex") {
        format = ParticleFormat::orvex;
      } else {
        return 1;
      }
    } else if (word == "reference_momentum") {
      if (name == "reference_particle") {
        choice = RefMomentum::reference_particle;
      } else if (name == "average") {
        choice = RefMomentum::average;
      } else {
        double p = 0.0;
        if (run::read_real(value, p) != 0) return 1;
        s.P0 = p * EVC_TO_MEC;
        choice = RefMomentum::given;
      }
    } else {
      double v = 0.0;
      if (run::read_real(value, v) != 0) return 1;
      if (word == "reference_point_x") {
        s.REFPTX = v;
      } else if (word == "reference_point_y") {
        s.REFPTY = v;
      } else {
        s.REFPHI = v / 180.0 * std::numbers::pi;
      }
    }
    if (const int status = run::getcmd(word); status != 0) return status;
  }
}

}  // namespace

int iniprt() {
  auto& s = prtcls;
  s.REFPTX = 0.0;
  s.REFPTY = 0.0;
  s.REFPHI = 0.0;
  s.QTOTAL = 0.0;
  s.NPART = 0;
  s.LREGP = false;
  return 0;
}

int lypart() {
  // A failed block leaves an empty set, never raw or half-converted data, and the bunch time
  // and reference momentum it found.
  const double p0 = prtcls.P0;
  const double ct = prtcls.CTPTCL;
  const int status = read_block();
  if (status != 0) {
    logpri("error in particles");
    (void)iniprt();
    prtcls.P0 = p0;
    prtcls.CTPTCL = ct;
  }
  return status;
}

int readp1(std::string& word) { return read_records(word, ParticleFormat::fmt1); }

int readp2(std::string& word) { return read_records(word, ParticleFormat::orvex); }

int ptrafo(ParticleFormat format, RefMomentum choice) {
  auto& s = prtcls;
  const int n = s.NPART;
  if (n <= 0) return array_fails(1);
  if (choice == RefMomentum::given && !(s.P0 > 0.0)) return array_fails(1);

  // The reference particle, absolute in the data frame.
  const Turn turn(s.REFPHI);
  auto& ref = s.XP[0];
  const Vec3 ref_pos = turn({ref[ix_x] - s.REFPTX, ref[ix_y] - s.REFPTY, ref[ix_z]});
  const Vec3 ref_raw{ref[raw_px], ref[raw_py], ref[raw_pz]};
  const Vec3 ref_mom = turn(ref_raw);
  const double ref_p = norm(ref_raw);
  if (ref_p == 0.0) return array_fails(1);
  ref = {ref_pos.x,
         ref_pos.y,
         ref_pos.z,
         EVC_TO_MEC * ref_p,
         std::atan2(ref_mom.y, ref_mom.x),
         std::asin(ref_raw.z / ref_p),
         ref[raw_q]};
  if (!all_finite(ref)) return array_fails(1);

  // Every other particle, relative to the reference particle.
  const RelFrame rel = format == ParticleFormat::fmt2 ? particle_frame(ref_mom) : axes_frame(turn);
  double psum = ref_p;  // [eV/c]
  for (std::size_t i = 1; i < static_cast<std::size_t>(n); ++i) {
    auto& xp = s.XP[i];
    const Vec3 pos = ref_pos + rel({xp[ix_x], xp[ix_y], xp[ix_z]});
    const Vec3 mom = ref_mom + rel({xp[raw_px], xp[raw_py], xp[raw_pz]});
    const double p = norm(mom);
    if (p == 0.0) return array_fails(1);
    xp = coordinates(pos, mom, xp[raw_q]);
    if (!all_finite(xp)) return array_fails(1);
    psum += p;
  }

  const double pmean = EVC_TO_MEC * psum / n;
  double q = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
    if (s.LCHARGE[i]) q += s.XP[i][ix_q];
  if (!std::isfinite(pmean) || !std::isfinite(q)) return array_fails(1);

  switch (choice) {
    case RefMomentum::reference_particle:
      s.P0 = ref[ix_p];
      break;
    case RefMomentum::average:
      s.P0 = pmean;
      break;
    case RefMomentum::given:
      break;
  }
  if (q >= 0.0) {
    s.IQSIGN = 1;
    s.QTOTAL = q;
  } else {
    s.IQSIGN = -1;
    s.QTOTAL = -q;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) s.XP[i][ix_q] = -s.XP[i][ix_q];
  }

  log_value("momentum of reference particle =", ref[ix_p]);
  log_value("averaged momentum              =", pmean);
  log_value("reference momentum             =", s.P0);
  log_value("total charge / C               =", s.IQSIGN * s.QTOTAL);
  return 0;
}

}  // namespace qv::beamline
