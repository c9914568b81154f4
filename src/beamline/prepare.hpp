#pragma once
// Run preparation: the lattice check, the particle regions, the curvature table of the design
// orbit and the reference crossing times (inila2), and the end time of a tracking run with the
// run summary (initr2). Both run on the master between layers; the slaves receive the results
// with the settings of the next tracking run.

namespace qv::beamline {

/// Checks that s grows strictly from boundary to boundary, assigns every particle its region
/// (unless the regions are still valid for this lattice and this particle set), builds FBB, NFBB
/// and GEOTAB, and fills CTFB with the times at which the reference particle, tracked without
/// collective force from its present state, crosses each boundary. 0, or 1 after its message
/// (boundaries out of order, no particles).
[[nodiscard]] int inila2();

/// Resolves the end time CTFIN of the next tracking run (end marker plus shift before interval
/// before absolute time), checks it against the bunch time and logs the run summary. 0, or 1
/// after its message.
[[nodiscard]] int initr2();

}  // namespace qv::beamline
