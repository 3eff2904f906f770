#include "platform/file_system.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/work_folder.h"

namespace platform {
namespace {

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

std::string ReadFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A value file saved over one from an earlier run must replace it (the C library's rename refuses
// that on Windows).
TEST(RenameReplacing, ReplacesAnExistingFileAndTakesANewName) {
  testing_support::WorkFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string target = (folder / "values.csv").string();
  const std::string temporary = (folder / "values.csv.tmp").string();
  struct Case {
    const char* what;
    bool targetExists;
  };
  for (const Case& c : {Case{"new name", false}, Case{"over an old file", true}}) {
    SCOPED_TRACE(c.what);
    std::remove(target.c_str());
    if (c.targetExists) WriteFile(target, "old contents, longer than the new ones\n");
    WriteFile(temporary, "new\n");
    ASSERT_TRUE(RenameReplacing(temporary, target));
    EXPECT_EQ(ReadFile(target), "new\n");
    EXPECT_FALSE(std::ifstream(temporary).good()) << "the temporary name is gone";
  }
}

TEST(RenameReplacing, AMissingSourceFailsWithItsReasonAndLeavesTheTarget) {
  testing_support::WorkFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string target = (folder / "values.csv").string();
  WriteFile(target, "kept\n");
  errno = 0;
  EXPECT_FALSE(RenameReplacing((folder / "missing.tmp").string(), target));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadFile(target), "kept\n");
}

}  // namespace
}  // namespace platform
