#pragma once
// The tracker and track_step layers: the end time of a tracking run and the step control.
#include <array>
#include <string>

namespace qv::beamline {

inline constexpr int matist = 2000;  ///< slots of the time grid (at most matist - 1 are used)

/// End-time settings of the next tracking run, as the last tracker block gave them; every
/// member is qv::run::rundef when not given. Sent to the slaves with the tracking settings.
struct trkcom_t {
  double CTDLT;   ///< end time as an interval after the bunch time [m of c*t]
  double CTFIN;   ///< absolute end time; after run preparation the end time in use [m]
  double CTSHFT;  ///< shift added to the crossing time of the end marker [m]
};
extern trkcom_t trkcom;

/// The end marker of the next tracking run.
struct tr2com_t {
  std::string ENDMRK;  ///< marker name (80 characters), "undefined" when none
};
extern tr2com_t tr2com;

/// Step-control settings, the time grid and the integrated step error (master only).
struct tr3com_t {
  double ERRPCT;                     ///< bound on the step error per step length
  double ERRWMO;                     ///< weight of the momentum error in the step error
  double CTSMAX;                     ///< longest step [m]
  double CTSMIN;                     ///< shortest step [m]
  double CTSFST;                     ///< first step of a run [m]
  double FACINC;                     ///< growth factor from step to step
  double FACARC;                     ///< factor on the CSR overtaking length in bends
  double STPTOL;                     ///< least distance of a grid time after the present [m]
  std::array<double, matist> TGRID;  ///< step times of the grid [m], NTGRID in use
  double ERRSUM;                     ///< integrated step error of the tracking runs
  int MAXIT;                         ///< most iterations of a step
  int NTGRID;                        ///< values in TGRID
  bool LPRECO;                       ///< begin each step with a cheaper force type
  bool LDUTST;                       ///< place steps around duty boundaries
  bool LDUTNW;                       ///< the present time is a duty time
  bool LTGRID;                       ///< the time grid is in use
};
extern tr3com_t tr3com;

/// Start-up defaults of the three records; status 0.
[[nodiscard]] int initrk();
/// Reads one tracker block: the end time of the next run. Every block starts from nothing.
[[nodiscard]] int lytrck();
/// Reads one track_step block and the time grid file it names. Settings persist across blocks;
/// a block changes only what it names, and switches the grid off unless it names a grid file.
[[nodiscard]] int lytrst();

}  // namespace qv::beamline
