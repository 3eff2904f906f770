#include "platform/process.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(Process, KnowsItsDirectories) {
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().string());
  const std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(std::filesystem::exists(directory + "/platform_test"));
}

TEST(Process, StartsAProgramWithItsArgumentAndDoesNotWaitForIt) {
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

}  // namespace
}  // namespace platform
