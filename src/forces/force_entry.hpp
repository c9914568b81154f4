#pragma once
// The force entry: one evaluation of the collective force on every particle of a set at one ct.
// It counts the evaluation, sets the current sub-bunch sizes and runs the projected method on the
// master alone, or sends "parallel forces" to the slaves and runs the parallel entry, in which
// every process takes its part of the direct sub-bunch sum or of the mesh methods.
//
// Particle sets are laid out as the particle store's (7 reals and 2 integers per particle); the
// particle count and the charge and force flags always come from the store. Results hold 3
// reals per particle: along the heading, horizontally across it, vertical (always 0), in m_e c
// per metre of ct.
#include <span>
#include <string_view>

namespace qv::forces {

/// Master: the force of type 1..5 on the set (xp, ip) at ct into fi. 0, or non-zero after
/// "error in forcei", counted in the settings' NFAIL.
[[nodiscard]] int forcei(int type, std::span<double> xp, std::span<int> ip, double ct,
                         std::span<double> fi);

/// Sets SIGLON, SIGRAD, SIGVER of the force settings for an evaluation of the given type of the
/// set xp at ct: from the deck's numbers, relative to the set's rms sizes, or from the sub-bunch
/// table. 1, with the stored sizes unchanged, when a size is not positive.
[[nodiscard]] int frcsub(std::span<const double> xp, double ct, int type);

/// The line naming the bound of the Lorentz factor (max_lorentz_factor) when a particle of the
/// set xp that gives or receives the sub-bunch field breaks it, or has a momentum that is not a
/// number; empty when every such particle keeps it.
[[nodiscard]] std::string_view lorentz_factor_fault(std::span<const double> xp);

/// The line naming the bound of the Lorentz factor of the projected force
/// (max_lorentz_factor_projected) when the reference momentum p0 [m_e c] breaks it or is not a
/// number; empty when it keeps it.
[[nodiscard]] std::string_view projected_lorentz_factor_fault(double p0);

/// A source of a sub-bunch evaluation whose path cannot be built: the line naming why (empty
/// when every path can be built) and the particle (1-based; 0 for the green particle, the bunch
/// centroid of the Green's table).
struct SourceFault {
  std::string_view line;
  int particle = 0;
};

/// Master, before an evaluation of type 2..5 of the set (xp, ip) at ct starts on any process:
/// the first source whose path the evaluation would build and cannot (its momentum not positive
/// and finite, or a crossing of a field boundary not found in order), which would end the job in
/// the middle of the evaluation. The sources are the charge-giving particles (types 2, 3) or the
/// green particle (types 4, 5, unless the kept table is taken); when any path is built, particle
/// 1 needs a positive momentum as well, its speed making the sub-bunch length a duration.
[[nodiscard]] SourceFault source_path_fault(int type, std::span<const double> xp,
                                            std::span<const int> ip, double ct);

/// The parallel entry, on every process. The master hands the set, ct, the sizes and the type to
/// the slaves; on a slave type, ct, xp, ip and the sizes receive the master's. On the master fi
/// ends with the sum over all processes.
[[nodiscard]] int frcims(int& type, std::span<double> xp, std::span<int> ip, double& ct,
                         std::span<double> fi);

}  // namespace qv::forces
