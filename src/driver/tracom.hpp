#pragma once
// The settings transfer at the start of every tracking run: the slaves' copies of the force
// settings, the Green's-table stamp, the lattice, the particle set and the end-time settings are
// overwritten with the master's, in a fixed sequence of 25 typed messages per slave.

namespace qv::run {

/// The whole transfer, on every process. With one process it does nothing. The master runs the
/// sequence for slave 2, then slave 3, ... up to the last; a slave runs it once with the master.
void tracom();

/// One run of the sequence with one peer: the master sends to slave `id`, a slave (called with
/// the master's id, 1) receives. Every message carries the next tag of the master-slave pair.
void zzzcom(int id);

}  // namespace qv::run
