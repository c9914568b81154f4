// Entry of the MPI test programs: every rank starts MPI as the program does, runs the same cases
// (so collective operations meet), and only the master prints GoogleTest's report. A failing
// case on any rank gives that rank a non-zero exit code, which fails the mpiexec run.
#include <gtest/gtest.h>

#include "run/cmplib.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qv::run::mpi_start(&argc, &argv) != 0) {
    qv::run::mpi_stop();
    return 1;
  }
  if (!qv::run::cmpcom.LMASTER) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  const int failed = RUN_ALL_TESTS();
  qv::run::mpi_stop();
  return failed;
}
