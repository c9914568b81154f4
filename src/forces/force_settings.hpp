#pragma once
// Settings of the collective force: the record `forces`, its start-up reset and the forces
// layer with its two side files, the sub-bunch property table and the wake table.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::forces {

inline constexpr int matist = 2000;   ///< rows of the sub-bunch table (at most matist - 1 used)
inline constexpr int narcsr = 50000;  ///< samples of the wake table

/// Columns of a row of the sub-bunch property table.
enum subtab_col : std::size_t { ic_ct = 0, ic_long = 1, ic_rad = 2, ic_vert = 3 };

/// Force type codes of ITYPE.
enum class ForceType : int {
  none = 0,
  projected = 1,
  csr_p_to_p = 2,
  csr_p_to_m = 3,
  csr_g_to_p = 4,
  csr_g_to_m = 5,
};

inline constexpr int shape_sphere = 2;     ///< ISHAPE of a spherical sub-bunch
inline constexpr int shape_ellipsoid = 3;  ///< ISHAPE of an ellipsoidal sub-bunch

struct forces_t {
  double SIGLON;  ///< rms sub-bunch length; during a run the current one [m]
  double SIGRAD;  ///< horizontal sub-bunch size; during a run the current one [m]
  double SIGVER;  ///< vertical sub-bunch size; during a run the current one [m]
  double RELLON;  ///< sub-bunch length relative to the bunch length
  double RELVER;  ///< vertical sub-bunch size relative to the bunch's
  double RINTMI;  ///< inner integration radius of the field library [m]
  double SBOX;    ///< observation-cell length in sub-bunch lengths
  double RBOX;    ///< observation-cell width in horizontal sub-bunch sizes
  double SHIELD;  ///< spacing of the shielding plates' image charges [m]; 0 no shielding
  double SHIMAX;  ///< range of the image charges [m]
  std::array<std::array<double, 4>, matist> SUBTAB;  ///< ct, sigma long, rad, vert [m] per row
  std::array<double, 5> PAR;                         ///< par1 to par5
  double SIGWAK;                    ///< rms length the wake table was computed for [m]
  double STPWAK;                    ///< sample step of the wake table [m]
  std::array<double, narcsr> WAKE;  ///< entry k: the wake at (N1WAK + k) steps (k from 0)
  int ITYPE;                        ///< force type code 0 to 5 (ForceType)
  int ISHAPE;                       ///< sub-bunch shape: 2 sphere, 3 ellipsoid
  int NSUBTAB;                      ///< rows held in SUBTAB
  std::array<int, 5> NCALLS;        ///< force evaluations so far of the types 1 to 5
  int NFAIL;                        ///< force evaluations that failed since the driver's reset
  int N1WAK;                        ///< first sample index of the wake table
  int N2WAK;                        ///< last sample index of the wake table
  bool LRELL;                       ///< sigma_long is relative to the bunch length
  bool LRELR;                       ///< sigma_rad follows sigma_long
  bool LRELV;                       ///< sigma_vert is relative to the bunch's
  bool LTEST;                       ///< test output requested
  bool LFILEL;                      ///< sigma_long from the sub-bunch table
  bool LFILER;                      ///< sigma_rad from the sub-bunch table
  bool LFILEV;                      ///< sigma_vert from the sub-bunch table
  bool LOLDMS;                      ///< reuse the Green's table while ct is unchanged
  bool LWAKE;                       ///< a wake table was given
};
extern forces_t forces;

/// Start-up reset: no force, par1 to par5 zero, no evaluations counted; status 0.
[[nodiscard]] int inifrc();
/// Reads one forces block, checks and stores it and reads the side files it names. 0, 1 for a
/// failed check, or the status of the failed read or file operation; "error in force" is the
/// last line of every failure.
[[nodiscard]] int lyforc();

/// Bounds of the sub-bunch sizes. No bunch is longer than a metre, and no sub-bunch needs a size
/// beyond it. The transverse models smear the round Gaussian of the smaller transverse size along
/// the wider axis in steps of a fifth of the smaller size: within a factor 1e3 that step stays
/// far above the rounding of offsets across the wider size, and flat beams stay well within it.
/// They also stand for an infinitely long sub-bunch of the transverse size: within a factor 1e4
/// of the length either way, which no beam's aspect exceeds.
inline constexpr double max_subbunch_size = 1.0;     ///< longest length or transverse size [m]
inline constexpr double max_transverse_ratio = 1e3;  ///< larger to smaller transverse size
inline constexpr double max_length_ratio = 1e4;      ///< transverse size to length, either way

/// Smallest length or transverse size of a sub-bunch of the retarded-field types. Its profile is
/// read at time offsets from its passage at arc lengths and positions of metres to kilometres,
/// which keep their digits only down to some 1e-13 of themselves. Measured from 1e-6 m down to
/// 1e-13 m, spheres and ellipsoids twice as wide, a few metres and 1 km down a line: on a
/// straight at gamma 100 against the boosted Coulomb field of the line (observers 10 sizes and
/// 50 um away) and 0.4 m into a bend of 10 m at gamma 1e6 against the entrance transient. Down to
/// 1e-10 m every deviation stays within 3e-4 (for large sizes 2e-4 at 10 sizes, 1e-5 at 50 um,
/// 1e-4 in the bend); at 1e-11 m they reach 1e-3 (9e-4 at 10 sizes and 2e-3 in the bend 1 km
/// down the line, 7e-4 at 50 um), at 1e-12 m 2 to 5 %, at 1e-13 m 13 % to 280 %; a sub-bunch of
/// 1e-12 m in a bunch of three particles 50 um apart threw them backwards. The bound keeps a
/// factor 100 from the first loss; no beam needs sub-bunches shorter than a nanometre.
inline constexpr double min_subbunch_size = 1e-9;

/// Largest Lorentz factor of a particle that the sub-bunch field methods take. The retarded
/// field of a sub-bunch rests on 1 - beta = 1 / (gamma^2 (1 + beta)): the retarded windows reach
/// 2 gamma^2 times a length back along the path, and the field of a straight stretch is what is
/// left of terms gamma^2 times larger. In double precision 1 - beta keeps about three digits at
/// gamma 2e6 and none from 1e8 on, where beta rounds to 1. Up to 2e6 the field of a bunch on a
/// straight is its boosted Coulomb field within 1e-3, and the force on a bunch of 20 um 2 mm into
/// a bend of 10 m is the entrance transient within 0.6 % of its peak; at gamma 1e7 it is 23 % off
/// there, at 2e8 12 % off 10 cm into the bend, and beyond it grows with gamma^2 until a kick
/// throws the bunch away or the retarded integration runs out of mesh points.
inline constexpr double max_lorentz_factor = 2e6;

/// Largest Lorentz factor of the reference momentum that the projected force takes. Its wake
/// finds the source points of a straight before a bend by gamma^2 (x - beta^2 zeta* - beta D),
/// and the far points of a straight whose lag reaches the tail of a grid W long stand 2 gamma^2 W
/// back: their lag, a difference of two such lengths, keeps its digits only while 2 gamma^2 W
/// times the rounding of doubles stays well below sigma. Measured on the entrance transient
/// after a long straight (0.002 to 1.4 rad into bends of 0.3 to 100 m, sigma 5 and 50 um)
/// against the same wake at gamma 1e5, whose physics has converged, and on the steady state deep
/// in the bend against its closed form: the steady state, which no straight reaches, holds at
/// every gamma; on grids of up to 1e3 sigma the transient keeps 3e-4 of its peak at 2e6 and 1 %
/// at 1e7 in bends of 1 m and more (6e-3 at 2e6 in a bend of 0.3 m); on grids of 1e4 sigma (the
/// longest the force's 50000 samples allow) the loss stays below 1e-3 at 2e6 in bends of 10 m and
/// more, but in bends of 1 m and 0.3 m it reaches 1 % near 1e6 and 7 % and 10 % at 2e6. The force's
/// current smooths the loss away for Gaussian bunches of 50 um to 1 mm rms: their forces keep their
/// deviation from the closed forms of gamma 1e4 up to 4e7. From 5e7 on, where 1 - beta^2 keeps a
/// few rounding steps, the transient near a bend's entrance is off by its own size and a lag step
/// along a straight can round back to the last one; from 1.5e8 on, where beta rounds to 1, the wake
/// is not finite. 2e6 keeps the grid of any bunch up to 1e3 sigma' long in bends of 1 m and more
/// within 3e-4.
inline constexpr double max_lorentz_factor_projected = 2e6;

/// The line naming the first bound of the sub-bunch sizes (length sl, transverse sizes sr and
/// sv, m) that they break; empty when they keep every bound. A size not known (relative to a
/// bunch not yet given) is not compared. The smallest size bounds only the sizes of the retarded
/// fields (`fields`: types 2 to 5). Every bound is linear in the sizes, so sizes between two sets
/// that keep a bound keep it as well.
[[nodiscard]] std::string_view subbunch_size_fault(std::optional<double> sl,
                                                   std::optional<double> sr,
                                                   std::optional<double> sv, bool fields);

/// Logs the force block of the run summary (the force type and its settings); ncpu is the
/// number of processes.
void log_force_summary(int ncpu);

}  // namespace qv::forces
