#pragma once
// The particle store and the "particles" layer that fills it.
//
// The bunch is a set of macro-particles; particle 1 (index 0) is the reference particle. Inside
// the program positions are metres in the beamline frame (x, y horizontal, z vertical; the
// design orbit starts along +x at the origin), momenta are p = beta*gamma in units of m_e c and
// angles are radians. The deck gives momenta in eV/c and angles in degrees.
#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace qv::beamline {

inline constexpr int MAXPRT = 300000;  ///< particle capacity, the reference particle included

/// eV/c to m_e c: 1.60203e-19 / 8.1859520434528078e-14.
inline constexpr double EVC_TO_MEC = 1.957047868709806e-06;

/// Columns of one particle's coordinates in XP.
inline constexpr std::size_t NXP = 7;
inline constexpr std::size_t ix_x = 0;      ///< x [m]
inline constexpr std::size_t ix_y = 1;      ///< y [m]
inline constexpr std::size_t ix_z = 2;      ///< z, vertical [m]
inline constexpr std::size_t ix_p = 3;      ///< p = beta*gamma [m_e c]
inline constexpr std::size_t ix_phi = 4;    ///< heading in the horizontal plane, from +x [rad]
inline constexpr std::size_t ix_theta = 5;  ///< vertical angle [rad]
inline constexpr std::size_t ix_q = 6;      ///< charge [C]

/// Columns of one particle's integer pair in IP.
inline constexpr std::size_t NIP = 2;
inline constexpr std::size_t ip_region = 0;  ///< number of the next field boundary ahead (1-based)
inline constexpr std::size_t ip_spare = 1;   ///< carried and transferred with the region only

/// The particle store. Each array is contiguous, so it travels whole as one message.
struct prtcls_t {
  double REFPTX = 0.0;  ///< x of the beamline origin in the frame of the particle data [m]
  double REFPTY = 0.0;  ///< y of the beamline origin in the frame of the particle data [m]
  double REFPHI = 0.0;  ///< direction of the beamline's +x axis in the data frame [rad]
  std::array<std::array<double, NXP>, MAXPRT> XP{};  ///< coordinates, columns ix_*
  double CTPTCL = 0.0;  ///< c*t of the bunch, the time every particle is at [m]
  double P0 = 0.0;      ///< reference momentum [m_e c]
  double QTOTAL = 0.0;  ///< total charge of the charge-giving particles [C], not negative
  double RMSLON = 0.0;  ///< charge-weighted rms size along the reference heading [m]
  double RMSRAD = 0.0;  ///< charge-weighted rms size horizontally across it [m]
  double RMSVER = 0.0;  ///< charge-weighted rms size vertically [m]
  std::array<std::array<int, NIP>, MAXPRT> IP{};  ///< region pair, columns ip_*
  int NPART = 0;       ///< particles in the set, the reference particle included
  int IQSIGN = 1;      ///< +1, or -1 when every charge was negated because their sum was negative
  bool LREGP = false;  ///< IP(ip_region) is valid for this particle set
  std::array<bool, MAXPRT> LFORCE{};   ///< the particle receives the collective force
  std::array<bool, MAXPRT> LCHARGE{};  ///< the particle is a source of the collective force
};
extern prtcls_t prtcls;

static_assert(sizeof(prtcls_t::XP) == sizeof(double) * NXP * MAXPRT, "XP must be contiguous");
static_assert(sizeof(prtcls_t::IP) == sizeof(int) * NIP * MAXPRT, "IP must be contiguous");

/// XP of every particle slot as one run of NXP * MAXPRT reals (particle by particle).
[[nodiscard]] inline std::span<double> xp_flat(prtcls_t& p) {
  return {p.XP.front().data(), NXP * static_cast<std::size_t>(MAXPRT)};
}
/// IP of every particle slot as one run of NIP * MAXPRT integers (particle by particle).
[[nodiscard]] inline std::span<int> ip_flat(prtcls_t& p) {
  return {p.IP.front().data(), NIP * static_cast<std::size_t>(MAXPRT)};
}

/// How the reference momentum P0 is chosen.
enum class RefMomentum { reference_particle = 1, average = 2, given = 3 };
/// Layout of the particle data.
enum class ParticleFormat { fmt1 = 1, fmt2 = 2, orvex = 3 };

/// Empties the particle set: reference point 0, QTOTAL 0, NPART 0, regions unset. P0 and CTPTCL
/// are kept. Always 0.
[[nodiscard]] int iniprt();
/// Reads one "particles" block (the layer word has been read). 0 on success; on any failure the
/// set is left empty, P0 and CTPTCL as they were before the block.
[[nodiscard]] int lypart();
/// Reads fmt1 / fmt2 data (a header of 7 numbers, then 7 raw numbers per particle) up to "}",
/// which is left in word.
[[nodiscard]] int readp1(std::string& word);
/// Reads orvex data (10 numbers per particle, no header) up to "}", which is left in word.
[[nodiscard]] int readp2(std::string& word);
/// Converts the raw data of the set in place into the beamline frame and program units, sets P0
/// (for RefMomentum::given P0 holds the given value, already in m_e c), the charge sign and
/// QTOTAL, and logs the momenta and the charge. 1, after "error in array with particles", for an
/// empty set, a particle of zero momentum, a given P0 that is not positive or a result that is
/// not finite; the set is then not usable.
[[nodiscard]] int ptrafo(ParticleFormat format, RefMomentum choice);

}  // namespace qv::beamline
