#pragma once
// The iterative tracking step: the bunch is moved from its time ct0 to a target ct1 while the
// collective force, taken to vary linearly in ct across the step, is re-evaluated at ct1 from the
// tracked bunch until two successive tracked bunches agree (predictor-corrector). The expensive
// force types first run the same iteration with a cheaper type whose end force starts them.
#include <array>
#include <cstddef>
#include <span>

#include "beamline/particles.hpp"

namespace qv::beamline {

/// Force components per particle in a force set: along the heading, horizontally across it,
/// vertical; in m_e c per metre of ct.
inline constexpr std::size_t NFI = 3;

/// Time stamp of a force set that was never computed.
inline constexpr double CT_NEVER = -9.87654321e+301;

/// The two force sets of the current step (master only).
struct forcs2_t {
  double CTF = CT_NEVER;                    ///< ct at which FRCF holds [m]
  std::array<double, NFI * MAXPRT> FRCF{};  ///< force of the pre-conditioning type
  double CTK = CT_NEVER;                    ///< ct at which FRCK holds [m]
  std::array<double, NFI * MAXPRT> FRCK{};  ///< force of the selected type
};
extern forcs2_t forcs2;

/// Forgets both force sets: their stamps go back to CT_NEVER and the sets to zero. Called at
/// start-up and whenever the bunch or the force settings they were computed for change.
void forget_forces();

/// The pre-conditioning type of a force type (1..5); the type itself for 0 and 1.
[[nodiscard]] int precondition_type(int type);

/// Step error measures of iterate b against the previous iterate a, over the charge-giving
/// particles: e1 from the positions in the plane, e2 from the momenta (both 0 when b has no
/// longitudinal or no momentum spread).
void error1(int n, std::span<const double> xa, std::span<const double> xb,
            std::span<const bool> lcharge, double& e1, double& e2);

/// One step of n particles from ct0 to ct1 with the force of the selected type; the force sets
/// and their stamps are those of forcs2. err is the step error of the last iteration.
void itrack(int n, std::span<double> xp, std::span<int> ip, double ct0, double ct1, double& ctf,
            std::span<double> frcf, double& ctk, std::span<double> frck, double& err);

/// One step of the particle store to the target time; the store's bunch time becomes target.
void ttrack(double target, double& err);

}  // namespace qv::beamline
