/*
 * Runs real programs against the POSIX process functions. touch must create a file without the
 * call waiting, and a missing program must fail. A write to a pipe without a reader must fail with
 * EPIPE once SIGPIPE is ignored, and a started shell must find SIGPIPE not ignored in its own
 * status.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gtest/gtest.h"
#include "platform/process.h"

namespace platform {
namespace {

TEST(Process, StartsAProgramWithItsArgumentAndDoesNotWaitForIt) {
  // Named after this process's id so that concurrent test processes do not share it, and removed
  // first so that its existence afterwards comes from this start.
  const std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("dxq_spawn_" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  // /usr/bin/touch with one argument: the argument reaches it unsplit, without a shell.
  ASSERT_TRUE(SpawnDetached("/usr/bin/touch", marker.string()));
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);

  EXPECT_FALSE(SpawnDetached("/nonexistent/switch", "R123456"));
}

// Whether SIGPIPE is in the mask of ignored signals of /proc/<pid>/status.
bool SigpipeIgnoredIn(const std::string& status) {
  const std::size_t at = status.find("SigIgn:");
  if (at == std::string::npos) return false;
  // SigIgn is a hexadecimal mask with bit n-1 set for signal n, and strtoull skips the tab after
  // the 7-character tag: with SIGPIPE as 13 on Linux, a mask of 0x1000 has bit 12 set.
  const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (mask >> (SIGPIPE - 1) & 1) != 0;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(Process, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  // In a child process, so that this one keeps its own disposition.
  EXPECT_EXIT(
      {
        IgnoreBrokenPipe();
        int ends[2];
        if (pipe(ends) != 0) std::_Exit(2);
        close(ends[0]);
        const ssize_t written = write(ends[1], "x", 1);
        std::_Exit(written == -1 && errno == EPIPE ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Process, AStartedProgramGetsTheDefaultSigpipeBack) {
  struct sigaction saved {};
  sigaction(SIGPIPE, nullptr, &saved);
  IgnoreBrokenPipe();
  ASSERT_TRUE(SigpipeIgnoredIn(ReadWhole("/proc/self/status")));

  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("dxq_sigpipe_" + std::to_string(getpid()));
  const std::filesystem::path script = base.string() + ".sh";
  const std::filesystem::path result = base.string() + ".status";
  std::filesystem::remove(result);
  // $$ is the started shell's own pid; writing to .tmp and then renaming makes the status file
  // appear whole, so the poll below never reads half of it.
  std::ofstream(script) << "cat /proc/$$/status > '" << result.string() << ".tmp' && mv '"
                        << result.string() << ".tmp' '" << result.string() << "'\n";
  const bool started = SpawnDetached("/bin/sh", script.string());
  // Restored before the ASSERT, so that a failed start cannot leave the rest of the test program
  // ignoring SIGPIPE.
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(started);
  for (int i = 0; i < 200 && !std::filesystem::exists(result); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string status = ReadWhole(result);
  EXPECT_NE(status.find("SigIgn:"), std::string::npos) << status;
  EXPECT_FALSE(SigpipeIgnoredIn(status)) << status;
  std::filesystem::remove(script);
  std::filesystem::remove(result);
}

}  // namespace
}  // namespace platform
