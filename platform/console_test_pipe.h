// A pipe of two C library descriptors for the console tests: what the console writes, read back
// byte for byte (binary on Windows, where the C library would otherwise turn LF into CR LF).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace platform {

class Pipe {
 public:
#if defined(_WIN32)
  Pipe() { EXPECT_EQ(_pipe(fds_, 1 << 16, _O_BINARY), 0); }
#else
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
#endif
  ~Pipe() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  void CloseWriter() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  std::string Drain() {
    CloseWriter();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace platform
