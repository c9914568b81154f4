#pragma once
// Process identity and the messages between the master and the slaves.
//
// Only cmplib_mpi.cpp touches MPI. Process ids are MPI rank + 1: the master is id 1. Every
// point-to-point message of a master-slave pair carries the next tag of that pair (mytag), so
// both sides must exchange the same messages in the same order. Broadcasts and sums are
// collective: every process enters them at the same point with equal counts. In a job of one
// process every operation returns at once and changes nothing.
#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::run {

inline constexpr int MAXCPU = 100;          ///< most processes a job may have
inline constexpr int TAGMOD = 32767;        ///< tags run 1, 2, ..., 32766, 0, 1, ...
inline constexpr int NACCU = 5'000'000;     ///< chunk of the sum buffers of accumu / accuml

/// Process identity. A program that never starts MPI (unit tests) is a master alone.
struct cmpcom_t {
  int ICPU = 1;                       ///< this process's id, MPI rank + 1
  int NCPU = 1;                       ///< number of processes in the job
  std::array<int, MAXCPU> ITAGC{};    ///< message counter per peer id (index id - 1)
  bool LMASTER = true;                ///< true on the master (rank 0)
};
extern cmpcom_t cmpcom;

/// The master flag, this process's id and the number of processes.
void cmpifo(bool& master, int& id, int& ncpu);

/// Starts MPI and sets the process identity. Returns 0, or 1 when the job has more than MAXCPU
/// processes (the master has then written "error in quenvl: more than 100 processes"); the
/// caller ends the process through mpi_stop either way.
[[nodiscard]] int mpi_start(int* argc, char*** argv);
/// The start-up handshake: "master to slave" to every slave, "ok" or "error" back.
void handshake();
/// Finalises MPI.
void mpi_stop();
/// Writes one message line, with its leading blank (a free-format text record), on standard
/// output of this process and flushes it.
void put_line(std::string_view line);
/// Writes the line on standard output of this process and ends the whole MPI job (every
/// process), so that no process is left waiting. The one way a kernel ends the run.
[[noreturn]] void run_ends(std::string_view line);
/// As run_ends, for a state that every process reaches together (the same data on each): the
/// line goes the way of the log lines (logpri: the master writes it on standard output and in
/// the log file, a slave writes nothing), then the job ends.
[[noreturn]] void run_ends_logged(std::string_view line);
/// What run_ends does after writing its line, instead of ending the job. A program that runs
/// many decks in one process of its own (the fuzz harness) installs a handler that leaves the
/// deck by throwing; a handler that returns lets the job end as usual. nullptr (the default)
/// removes it.
using RunEndsHandler = void (*)(std::string_view line);
void set_run_ends_handler(RunEndsHandler handler);

/// Next tag of the pair with the peer id.
[[nodiscard]] int mytag(int id);

// Typed blocking point-to-point messages to / from the process of the peer id. The names keep
// the classic i/r/l letters: i for integer, r for real, l for logical (flag); they are blocking
// standard sends and receives, not non-blocking calls.
void isend(std::span<const int> a, int id, int tag);
void irecv(std::span<int> a, int id, int tag);
void rsend(std::span<const double> a, int id, int tag);
void rrecv(std::span<double> a, int id, int tag);
void lsend(std::span<const bool> a, int id, int tag);
void lrecv(std::span<bool> a, int id, int tag);
void csend(std::string_view text, int id, int tag);   ///< one 80-character text
void crecv(std::string& text, int id, int tag);        ///< one 80-character text

/// Master: sends the 80-character command to every slave in id order. Slave: to the master.
void sencmd(std::string_view command);
/// Slave: receives a command from the master. Master: one from every slave, keeping the last.
void reccmd(std::string& command);

/// Broadcasts m (one integer), then the first n*m reals of a, from the master; n is the caller's
/// own value. The receiving size (a.size()) is checked on every process: too small ends the job.
void distri(std::span<double> a, int n, int& m);
/// Broadcasts n, then the first n flags of l, from the master; same size check.
void distrl(std::span<bool> l, int& n);
/// Sums the first n*m reals over all processes onto the master, in chunks of NACCU; on a slave
/// the summed range ends zero. A range beyond a.size() ends the job.
void accumu(std::span<double> a, int n, int m);
/// Logical OR of the first n flags onto the master; on a slave the range ends false. A range
/// beyond l.size() ends the job.
void accuml(std::span<bool> l, int n);
/// Every process's values to every process (collective): all := the values of process 1, then
/// those of process 2, ..., and from(p) the number that came from process id p + 1 (ncpu
/// entries). Each process may give another count, zero included. With one process all is a
/// copy of mine. More than INT_MAX values in all ends the job.
void gather_all(std::span<const int> mine, std::vector<int>& all, std::vector<int>& from);
void gather_all(std::span<const double> mine, std::vector<double>& all, std::vector<int>& from);
/// Master: sends n, ct, 7*n coordinates and 2*n region pairs to every slave in id order.
/// Slave: receives them into its own arguments (a count beyond the arrays ends the job).
void traxph(int& n, std::span<double> xp, std::span<int> ip, double& ct);

// Point-to-point forms of the broadcasts and sums: tagged messages of each master-slave pair,
// the master serving the slaves in id order, instead of collective operations. A count beyond
// the arrays ends the job, as in the collective forms.

/// Master: sends m (one integer), then the first n*m reals of a, to every slave in id order.
/// Slave: receives m, then n*m reals (n being its own value) from the master. The same result as
/// distri, in two messages per pair.
void distrix(std::span<double> a, int n, int& m);
/// Master: sends n, then the first n flags of l, to every slave in id order. Slave: receives
/// them. The same result as distrl, in two messages per pair.
void distrlx(std::span<bool> l, int& n);
/// Slave: sends the first n*m reals of a to the master in chunks of NACCU, cut as accumu cuts
/// them (the last chunk is empty when n*m is a multiple of NACCU, so n*m / NACCU + 1 messages);
/// its array is left as it was. Master: takes every slave's chunks in id order and adds each
/// into its own array, which ends with the sums over all processes.
void accumux(std::span<double> a, int n, int m);
/// The same as accumux for the first n flags of l, the master ORing them into its own.
void accumlx(std::span<bool> l, int n);
/// Blocking send / receive of z.size() complex values as 2 * z.size() reals (real part first).
void zsend(std::span<const std::complex<double>> z, int id, int tag);
void zrecv(std::span<std::complex<double>> z, int id, int tag);

}  // namespace qv::run
