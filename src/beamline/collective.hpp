#pragma once
// The collective forces as the beamline layers see them. The force code belongs to a subsystem
// above this one in the link order, so the driver fills this table at start-up; the tracking,
// the run summary and the monitors reach the forces only through the four calls below, which
// behave as "no collective force" while the table is empty (as in most unit tests).
#include <array>
#include <span>

namespace qv::beamline {

/// What the monitors show of the collective forces: the current sub-bunch sizes and the force
/// evaluations so far per type.
struct ForceState {
  double SIGLON = 0.0;          ///< rms sub-bunch length [m]
  double SIGRAD = 0.0;          ///< horizontal sub-bunch size [m]
  double SIGVER = 0.0;          ///< vertical sub-bunch size [m]
  std::array<int, 5> NCALLS{};  ///< force evaluations of the types 1 to 5
};

/// The force entry: the force of a type (1..5) on every particle of a set (xp, ip in the particle
/// store's layout, NPART particles) at ct, into fi (3 per particle); returns its status.
using ForceEntry = int (*)(int type, std::span<double> xp, std::span<int> ip, double ct,
                           std::span<double> fi);

/// The table the driver fills.
struct collective_t {
  int (*type)() = nullptr;              ///< the selected force type, 0 none .. 5
  ForceEntry entry = nullptr;           ///< one force evaluation
  void (*summary)(int ncpu) = nullptr;  ///< logs the force block of the run summary
  ForceState (*state)() = nullptr;      ///< sizes and evaluation counts for the monitors
};
extern collective_t collective;

/// The selected force type; 0 without collective forces.
[[nodiscard]] int force_type();
/// One force evaluation; status 1 (and fi untouched) without collective forces.
[[nodiscard]] int force_entry(int type, std::span<double> xp, std::span<int> ip, double ct,
                              std::span<double> fi);
/// The force block of the run summary; nothing without collective forces.
void force_summary(int ncpu);
/// The state the monitors show; zeros without collective forces.
[[nodiscard]] ForceState force_state();

}  // namespace qv::beamline
