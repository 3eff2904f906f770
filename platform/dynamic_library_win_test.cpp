#include <string>

#include "gtest/gtest.h"
#include "platform/dynamic_library.h"
#include "platform/process.h"

namespace platform {
namespace {

// The test library lies beside the test program: by its full path with either separator, and by
// its bare name, which the loader finds in the program's folder.
TEST(DynamicLibrary, LoadsALibraryByPathWithEitherSeparatorAndByName) {
  const std::string path = ProgramDirectory() + "\\" + TEST_LIBRARY_NAME;
  std::string forward = path;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  for (const std::string& name : {path, forward, std::string(TEST_LIBRARY_NAME)}) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Open(name)) << name;
    const auto answer = library.Function<int (*)(int)>("DxqTestAnswer");
    ASSERT_NE(answer, nullptr) << name;
    EXPECT_EQ(answer(20), 41) << name;
  }
}

}  // namespace
}  // namespace platform
