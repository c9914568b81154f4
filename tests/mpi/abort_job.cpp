// The last process meets a fatal state while every other one waits for a message that never
// comes: run_ends must end the whole job (a non-zero exit of mpiexec, not a hang).
#include <string>

#include "run/cmplib.hpp"

int main(int argc, char** argv) {
  using namespace qv::run;
  if (mpi_start(&argc, &argv) != 0) return 1;
  if (cmpcom.ICPU == cmpcom.NCPU) run_ends("error in abort_job: impossible state");
  std::string never;
  crecv(never, cmpcom.NCPU, 1);
  mpi_stop();
  return 0;
}
