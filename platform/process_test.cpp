/*
 * Checks that CurrentDirectory agrees with std::filesystem and that ProgramDirectory names the
 * directory holding the test executable, whose file name differs by platform.
 */
#include "platform/process.h"

#include <filesystem>

#include "gtest/gtest.h"

namespace platform {
namespace {

#if defined(_WIN32)
constexpr const char* kTestProgram = "platform_test.exe";
#else
constexpr const char* kTestProgram = "platform_test";
#endif

TEST(Process, KnowsItsDirectories) {
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().string());
  const std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(std::filesystem::exists(directory + "/" + kTestProgram));
}

}  // namespace
}  // namespace platform
