#include "platform/dynamic_library.h"

#include <utility>

#include "gtest/gtest.h"

namespace platform {
namespace {

// The C maths library is on every system the program runs on (on Windows, in the C runtime).
#if defined(_WIN32)
constexpr const char* kMathLibrary = "msvcrt.dll";
#else
constexpr const char* kMathLibrary = "libm.so.6";
#endif

TEST(DynamicLibrary, FindsAnExportedFunctionAndCallsIt) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Open(kMathLibrary));
  EXPECT_TRUE(library.IsLoaded());
  const auto cosine = library.Function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library.Symbol("no_such_function_anywhere"), nullptr);
}

TEST(DynamicLibrary, AFileThatCannotBeLoadedLeavesNothingLoaded) {
  DynamicLibrary library;
  EXPECT_FALSE(library.Open("/nonexistent/libnothing.so"));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Symbol("cos"), nullptr);
}

// A failed reload must not keep the previous library's addresses alive under the new name.
TEST(DynamicLibrary, OpeningAgainFreesThePreviousLibrary) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Open(kMathLibrary));
  EXPECT_FALSE(library.Open("/nonexistent/libnothing.so"));
  EXPECT_EQ(library.Symbol("cos"), nullptr);
}

TEST(DynamicLibrary, MovingHandsTheLibraryOverAndCloseFreesIt) {
  DynamicLibrary first;
  ASSERT_TRUE(first.Open(kMathLibrary));
  DynamicLibrary second = std::move(first);
  EXPECT_FALSE(first.IsLoaded());  // a moved-from library holds nothing
  EXPECT_NE(second.Symbol("cos"), nullptr);
  second.Close();
  EXPECT_FALSE(second.IsLoaded());
  EXPECT_EQ(second.Symbol("cos"), nullptr);
}

}  // namespace
}  // namespace platform
