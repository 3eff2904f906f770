#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "platform/console.h"
#include "platform/process.h"

namespace platform {
namespace {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The relay program (a program beside this one here) is started with the shell's "open" verb, and
// the call does not wait for it.
TEST(Process, OpensAProgramWithOneArgumentAndDoesNotWaitForIt) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("dxq_open_" + std::to_string(GetCurrentProcessId()));
  const std::filesystem::path marker = base.string() + ".started";
  const std::filesystem::path release = base.string() + ".release";
  std::filesystem::remove(marker);
  std::filesystem::remove(release);
  // The started program inherits both names.
  _putenv_s("DXQ_STARTED_MARKER", marker.string().c_str());
  _putenv_s("DXQ_STARTED_RELEASE", release.string().c_str());
  // An argument with a blank reaches the program as one argument.
  ASSERT_TRUE(SpawnDetached(ProgramDirectory() + "\\" + TEST_PROGRAM_NAME, "R123456 and more"));
  // Back while the program still waits for its release.
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::ofstream(release) << "go\n";
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadWhole(marker), "R123456 and more\n");
  std::filesystem::remove(marker);
  std::filesystem::remove(release);
  _putenv_s("DXQ_STARTED_MARKER", "");
  _putenv_s("DXQ_STARTED_RELEASE", "");
}

TEST(Process, AMissingProgramIsNotStarted) {
  EXPECT_FALSE(SpawnDetached("C:\\nonexistent\\switch.exe", "R123456"));
}

// The console piped into a program that has ended: the write fails and this process goes on.
TEST(Process, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  IgnoreBrokenPipe();
  int ends[2] = {-1, -1};
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
  _close(ends[0]);
  TerminalConsole console(ends[1], -1, /*colours=*/false);
  EXPECT_EQ(console.Write("PASSED\n"), 0u);
  EXPECT_EQ(console.Write("still here\n"), 0u);
  _close(ends[1]);
}

}  // namespace
}  // namespace platform
