#pragma once
// The master driver, the slave command loop and the banner.

namespace qv::run {

/// The master driver: reads the deck layer by layer, runs the tracking runs, ends the job.
/// Returns 0 when the run ended through "exit" or the end of the deck with every layer and
/// tracking run successful, 1 otherwise (the exit status of the master process).
[[nodiscard]] int quenvl();
/// The slave command loop; returns when the master sends "stopp".
void slave();
/// Writes the start-up banner through the message log.
void verifo();

}  // namespace qv::run
