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

// The simulated EEPROM's state file: the new contents in full under the name, no temporary left,
// and on failure the old file as it was.
TEST(WriteFileWhole, ReplacesTheContentsAndLeavesNoTemporaryFile) {
  testing_support::WorkFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = (folder / "state.json").string();
  for (const std::string& text :
       {std::string("{\n  \"first\": 1\n}\n"), std::string("{}\n"), std::string(100000, 'x')}) {
    ASSERT_TRUE(WriteFileWhole(path, text));
    EXPECT_EQ(ReadFile(path), text) << "written in binary, whole";
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  }
  errno = 0;
  EXPECT_FALSE(WriteFileWhole((folder / "missing" / "state.json").string(), "{}\n"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace platform
