// Process identity and messaging over MPI_COMM_WORLD. The one file of the program that talks to
// MPI directly; everything else goes through the routines declared in cmplib.hpp.
//
// Wire types: texts are 80 MPI_CHARs, blank-filled; integers MPI_INT; reals MPI_DOUBLE; flags are
// C++ bool sent as MPI_C_BOOL (which MPI_LOR accepts). Process ids are rank + 1; the conversion
// is made in peer_rank() only.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "run/cmplib.hpp"
#include "run/fileio.hpp"
#include "run/text.hpp"

namespace qv::run {

constinit cmpcom_t cmpcom{};

namespace {

/// Sum buffers of accumu and accuml, one chunk of NACCU values each, kept between calls. They
/// are allocated (zero-filled) on the first sum of a job of several processes and live until
/// the process ends; a slave's buffer is never written by the reductions and so stays zero.
std::unique_ptr<double[]> accbuf;
std::unique_ptr<bool[]> acclbf;

/// Called by run_ends in place of ending the job, when set.
RunEndsHandler run_ends_handler = nullptr;

/// MPI rank of the process with the id.
int peer_rank(int id) { return id - 1; }

int count_of(std::size_t n) { return static_cast<int>(n); }

bool mpi_running() {
  int started = 0;
  int finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  return started != 0 && finished == 0;
}

/// Returns once a message with the tag from the process of the rank is waiting. A slave can wait
/// for its next command through a whole tracking run (the projected force runs on the master
/// alone), and a blocking receive polls the network all that time, holding a core. Probing with
/// a pause that doubles from 10 microseconds up to one millisecond gives the core back; a
/// command then waits at most a millisecond longer, nothing next to the work it starts.
void await_message(int rank, int tag) {
  using namespace std::chrono_literals;
  constexpr auto spin = 100us;  // answers to a busy master come without any pause
  constexpr auto longest = 1ms;
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::microseconds(10);
  for (;;) {
    int waiting = 0;
    MPI_Iprobe(rank, tag, MPI_COMM_WORLD, &waiting, MPI_STATUS_IGNORE);
    if (waiting != 0) return;
    if (std::chrono::steady_clock::now() - start < spin) continue;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, longest);
  }
}

/// Size check of a receiving array: a count beyond it ends the job.
void check_count(long long count, std::size_t size, std::string_view line) {
  if (count < 0 || static_cast<unsigned long long>(count) > size) run_ends(line);
}

/// Calls f(first, len) for the chunks of NACCU values that cover count values: chunks
/// k = 0 .. count / NACCU, the last one empty when count is a multiple of NACCU.
template <class F>
void for_each_chunk(long long count, F&& f) {
  for (long long first = 0; first <= count; first += NACCU) {
    f(static_cast<std::size_t>(first),
      static_cast<std::size_t>(std::min<long long>(NACCU, count - first)));
  }
}

}  // namespace

void cmpifo(bool& master, int& id, int& ncpu) {
  master = cmpcom.LMASTER;
  id = cmpcom.ICPU;
  ncpu = cmpcom.NCPU;
}

int mpi_start(int* argc, char*** argv) {
  MPI_Init(argc, argv);
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  cmpcom.ICPU = rank + 1;
  cmpcom.NCPU = size;
  cmpcom.LMASTER = rank == 0;
  if (size > MAXCPU) {
    // The tag counters hold one entry per process id: a larger job is refused on every process.
    if (cmpcom.LMASTER) put_line("error in quenvl: more than 100 processes");
    return 1;
  }
  std::fill_n(cmpcom.ITAGC.begin(), size, 0);
  return 0;
}

void handshake() {
  if (cmpcom.NCPU == 1) return;
  std::string comand;
  if (cmpcom.LMASTER) {
    comand = "master to slave";
    for (int id = 2; id <= cmpcom.NCPU; ++id) csend(comand, id, mytag(id));
    // The replies only complete the round trip; their texts are not looked at.
    for (int id = 2; id <= cmpcom.NCPU; ++id) crecv(comand, id, mytag(id));
  } else {
    crecv(comand, 1, mytag(cmpcom.ICPU));
    comand = comand == "master to slave" ? "ok" : "error";
    csend(comand, 1, mytag(cmpcom.ICPU));
  }
}

void mpi_stop() {
  if (mpi_running()) MPI_Finalize();
}

void put_line(std::string_view line) {
  std::cout.flush();
  std::string out = " ";
  out += trimr(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void set_run_ends_handler(RunEndsHandler handler) { run_ends_handler = handler; }

namespace {

/// Hands the line to the handler, if any, then ends the job after the pause.
[[noreturn]] void end_job(std::string_view line, std::chrono::milliseconds pause) {
  if (run_ends_handler != nullptr) run_ends_handler(line);
  if (mpi_running()) {
    // The launcher forwards each process's standard output through a pipe, and ending the job
    // stops the forwarding at once: a pause lets the line just written reach the user.
    std::this_thread::sleep_for(pause);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  std::exit(1);
}

}  // namespace

void run_ends(std::string_view line) {
  put_line(line);
  log_file_line(line);
  end_job(line, std::chrono::milliseconds(300));
}

void run_ends_logged(std::string_view line) {
  logpri(line);
  // A slave that wrote nothing waits longer, so that the master's lines get out before the job
  // is ended.
  end_job(line, std::chrono::milliseconds(cmpcom.LMASTER ? 300 : 1000));
}

int mytag(int id) {
  int& counter = cmpcom.ITAGC[static_cast<std::size_t>(id - 1)];
  counter = (counter + 1) % TAGMOD;
  return counter;
}

// isend / irecv, rsend / rrecv, lsend / lrecv are blocking MPI_Send / MPI_Recv: the i of isend
// is for integer (r real, l logical), not for a non-blocking call.
void isend(std::span<const int> a, int id, int tag) {
  MPI_Send(a.data(), count_of(a.size()), MPI_INT, peer_rank(id), tag, MPI_COMM_WORLD);
}

void irecv(std::span<int> a, int id, int tag) {
  MPI_Recv(a.data(), count_of(a.size()), MPI_INT, peer_rank(id), tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

void rsend(std::span<const double> a, int id, int tag) {
  MPI_Send(a.data(), count_of(a.size()), MPI_DOUBLE, peer_rank(id), tag, MPI_COMM_WORLD);
}

void rrecv(std::span<double> a, int id, int tag) {
  MPI_Recv(a.data(), count_of(a.size()), MPI_DOUBLE, peer_rank(id), tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

void lsend(std::span<const bool> a, int id, int tag) {
  MPI_Send(a.data(), count_of(a.size()), MPI_C_BOOL, peer_rank(id), tag, MPI_COMM_WORLD);
}

void lrecv(std::span<bool> a, int id, int tag) {
  MPI_Recv(a.data(), count_of(a.size()), MPI_C_BOOL, peer_rank(id), tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

void csend(std::string_view text, int id, int tag) {
  std::array<char, LWORD> buf{};
  buf.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), LWORD), buf.begin());
  MPI_Send(buf.data(), count_of(LWORD), MPI_CHAR, peer_rank(id), tag, MPI_COMM_WORLD);
}

void crecv(std::string& text, int id, int tag) {
  std::array<char, LWORD> buf{};
  MPI_Recv(buf.data(), count_of(LWORD), MPI_CHAR, peer_rank(id), tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  text = trimr(std::string_view(buf.data(), buf.size()));
}

void sencmd(std::string_view command) {
  if (cmpcom.NCPU == 1) return;
  if (cmpcom.LMASTER) {
    for (int id = 2; id <= cmpcom.NCPU; ++id) csend(command, id, mytag(id));
  } else {
    csend(command, 1, mytag(cmpcom.ICPU));
  }
}

void reccmd(std::string& command) {
  if (cmpcom.NCPU == 1) return;
  if (cmpcom.LMASTER) {
    for (int id = 2; id <= cmpcom.NCPU; ++id) crecv(command, id, mytag(id));
  } else {
    const int tag = mytag(cmpcom.ICPU);
    await_message(peer_rank(1), tag);
    crecv(command, 1, tag);
  }
}

void distri(std::span<double> a, int n, int& m) {
  if (cmpcom.NCPU == 1) return;
  MPI_Bcast(&m, 1, MPI_INT, 0, MPI_COMM_WORLD);
  const long long count = static_cast<long long>(n) * m;
  check_count(count, a.size(), "error in distri: array too small");
  MPI_Bcast(a.data(), static_cast<int>(count), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void distrl(std::span<bool> l, int& n) {
  if (cmpcom.NCPU == 1) return;
  MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
  check_count(n, l.size(), "error in distrl: array too small");
  MPI_Bcast(l.data(), n, MPI_C_BOOL, 0, MPI_COMM_WORLD);
}

void accumu(std::span<double> a, int n, int m) {
  if (cmpcom.NCPU == 1) return;
  const long long count = static_cast<long long>(n) * m;
  check_count(count, a.size(), "error in accumu: array too small");
  if (!accbuf) accbuf = std::make_unique<double[]>(NACCU);
  // Chunks k = 0 .. count / NACCU; when count is a multiple of NACCU the last one is empty and
  // its reduction carries no values.
  for (long long first = 0; first <= count; first += NACCU) {
    const int len = static_cast<int>(std::min<long long>(NACCU, count - first));
    double* chunk = a.data() + first;
    MPI_Reduce(chunk, accbuf.get(), len, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    std::copy_n(accbuf.get(), len, chunk);
  }
}

void accuml(std::span<bool> l, int n) {
  if (cmpcom.NCPU == 1) return;
  check_count(n, l.size(), "error in accuml: array too small");
  if (!acclbf) acclbf = std::make_unique<bool[]>(NACCU);
  for (long long first = 0; first <= n; first += NACCU) {
    const int len = static_cast<int>(std::min<long long>(NACCU, n - first));
    bool* chunk = l.data() + first;
    MPI_Reduce(chunk, acclbf.get(), len, MPI_C_BOOL, MPI_LOR, 0, MPI_COMM_WORLD);
    std::copy_n(acclbf.get(), len, chunk);
  }
}

namespace {

template <class T>
void gather_values(std::span<const T> mine, std::vector<T>& all, std::vector<int>& from,
                   MPI_Datatype type) {
  const int ncpu = cmpcom.NCPU;
  from.assign(static_cast<std::size_t>(ncpu), 0);
  if (ncpu == 1) {
    from[0] = count_of(mine.size());
    all.assign(mine.begin(), mine.end());
    return;
  }
  check_count(static_cast<long long>(mine.size()), INT_MAX, "error in gather_all: too many");
  const int count = count_of(mine.size());
  MPI_Allgather(&count, 1, MPI_INT, from.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> at(static_cast<std::size_t>(ncpu), 0);
  long long total = 0;
  for (std::size_t p = 0; p < from.size(); ++p) {
    at[p] = static_cast<int>(std::min<long long>(total, INT_MAX));
    total += from[p];
  }
  check_count(total, INT_MAX, "error in gather_all: too many");
  all.resize(static_cast<std::size_t>(total));
  MPI_Allgatherv(mine.data(), count, type, all.data(), from.data(), at.data(), type,
                 MPI_COMM_WORLD);
}

}  // namespace

void gather_all(std::span<const int> mine, std::vector<int>& all, std::vector<int>& from) {
  gather_values(mine, all, from, MPI_INT);
}

void gather_all(std::span<const double> mine, std::vector<double>& all, std::vector<int>& from) {
  gather_values(mine, all, from, MPI_DOUBLE);
}

void traxph(int& n, std::span<double> xp, std::span<int> ip, double& ct) {
  if (cmpcom.NCPU == 1) return;
  if (cmpcom.LMASTER) {
    check_count(7LL * n, xp.size(), "error in traxph: too many particles");
    check_count(2LL * n, ip.size(), "error in traxph: too many particles");
    const auto np = static_cast<std::size_t>(n);
    for (int id = 2; id <= cmpcom.NCPU; ++id) {
      isend(std::span<const int>(&n, 1), id, mytag(id));
      rsend(std::span<const double>(&ct, 1), id, mytag(id));
      rsend(xp.first(7 * np), id, mytag(id));
      isend(ip.first(2 * np), id, mytag(id));
    }
  } else {
    const int me = cmpcom.ICPU;
    irecv(std::span<int>(&n, 1), 1, mytag(me));
    rrecv(std::span<double>(&ct, 1), 1, mytag(me));
    check_count(7LL * n, xp.size(), "error in traxph: too many particles");
    check_count(2LL * n, ip.size(), "error in traxph: too many particles");
    const auto np = static_cast<std::size_t>(n);
    rrecv(xp.first(7 * np), 1, mytag(me));
    irecv(ip.first(2 * np), 1, mytag(me));
  }
}

void distrix(std::span<double> a, int n, int& m) {
  if (cmpcom.NCPU == 1) return;
  const bool master = cmpcom.LMASTER;
  const int me = cmpcom.ICPU;
  if (!master) irecv(std::span<int>(&m, 1), 1, mytag(me));
  const long long count = static_cast<long long>(n) * m;
  check_count(count, a.size(), "error in distrix: array too small");
  const auto values = a.first(static_cast<std::size_t>(count));
  if (master) {
    for (int id = 2; id <= cmpcom.NCPU; ++id) {
      isend(std::span<const int>(&m, 1), id, mytag(id));
      rsend(values, id, mytag(id));
    }
  } else {
    rrecv(values, 1, mytag(me));
  }
}

void distrlx(std::span<bool> l, int& n) {
  if (cmpcom.NCPU == 1) return;
  const bool master = cmpcom.LMASTER;
  const int me = cmpcom.ICPU;
  if (!master) irecv(std::span<int>(&n, 1), 1, mytag(me));
  check_count(n, l.size(), "error in distrlx: array too small");
  const auto flags = l.first(static_cast<std::size_t>(n));
  if (master) {
    for (int id = 2; id <= cmpcom.NCPU; ++id) {
      isend(std::span<const int>(&n, 1), id, mytag(id));
      lsend(flags, id, mytag(id));
    }
  } else {
    lrecv(flags, 1, mytag(me));
  }
}

void accumux(std::span<double> a, int n, int m) {
  if (cmpcom.NCPU == 1) return;
  const long long count = static_cast<long long>(n) * m;
  check_count(count, a.size(), "error in accumux: array too small");
  if (!cmpcom.LMASTER) {
    const int me = cmpcom.ICPU;
    for_each_chunk(count, [&](std::size_t first, std::size_t len) {
      rsend(a.subspan(first, len), 1, mytag(me));
    });
    return;
  }
  if (!accbuf) accbuf = std::make_unique<double[]>(NACCU);
  const std::span<double> buf(accbuf.get(), NACCU);
  for (int id = 2; id <= cmpcom.NCPU; ++id) {
    for_each_chunk(count, [&](std::size_t first, std::size_t len) {
      rrecv(buf.first(len), id, mytag(id));
      for (std::size_t k = 0; k < len; ++k) a[first + k] += buf[k];
    });
  }
}

void accumlx(std::span<bool> l, int n) {
  if (cmpcom.NCPU == 1) return;
  check_count(n, l.size(), "error in accumlx: array too small");
  if (!cmpcom.LMASTER) {
    const int me = cmpcom.ICPU;
    for_each_chunk(
        n, [&](std::size_t first, std::size_t len) { lsend(l.subspan(first, len), 1, mytag(me)); });
    return;
  }
  if (!acclbf) acclbf = std::make_unique<bool[]>(NACCU);
  const std::span<bool> buf(acclbf.get(), NACCU);
  for (int id = 2; id <= cmpcom.NCPU; ++id) {
    for_each_chunk(n, [&](std::size_t first, std::size_t len) {
      lrecv(buf.first(len), id, mytag(id));
      for (std::size_t k = 0; k < len; ++k) l[first + k] = l[first + k] || buf[k];
    });
  }
}

// A complex<double> is laid out as two doubles, real part first, and may be accessed so.
void zsend(std::span<const std::complex<double>> z, int id, int tag) {
  rsend(std::span<const double>(reinterpret_cast<const double*>(z.data()), 2 * z.size()), id, tag);
}

void zrecv(std::span<std::complex<double>> z, int id, int tag) {
  rrecv(std::span<double>(reinterpret_cast<double*>(z.data()), 2 * z.size()), id, tag);
}

}  // namespace qv::run
