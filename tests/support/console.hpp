#pragma once
// The operator's console in tests: an operator pause must never wait.
#include <fcntl.h>
#include <unistd.h>

namespace qv::test {

// Puts /dev/null on standard input for the life of the object, so the operator pause never waits
// even when the tests are started from a terminal.
class StdinFromNull {
 public:
  StdinFromNull() : saved_(dup(0)) {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    close(fd);
  }
  ~StdinFromNull() {
    dup2(saved_, 0);
    close(saved_);
  }
  StdinFromNull(const StdinFromNull&) = delete;
  StdinFromNull& operator=(const StdinFromNull&) = delete;

 private:
  int saved_;
};

}  // namespace qv::test
