// quenvl: one master process runs the driver, every other process the slave command loop.
#include "run/cmplib.hpp"
#include "driver/quenvl.hpp"

int main(int argc, char** argv) {
  using namespace qv::run;
  if (mpi_start(&argc, &argv) != 0) {
    mpi_stop();
    return 1;
  }
  handshake();
  int status = 0;
  if (cmpcom.LMASTER)
    status = quenvl();
  else
    slave();
  mpi_stop();
  return status;
}
