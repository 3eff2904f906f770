/*
 * Two resets join at start-up, one per scope, each appending its name to a shared string that the
 * tests check for scope and order.
 */
#include "platform/process_state.h"

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

// A function-local static, built on first call, so the namespace-scope joins can reach it during
// start-up.
std::string& Calls() {
  static std::string calls;
  return calls;
}

// Joined when the test program starts, as a module's state file joins.
[[maybe_unused]] const bool kProcessJoined =
    JoinProcessState(StateScope::kProcess, [] { Calls() += "process "; });
[[maybe_unused]] const bool kRunJoined =
    JoinProcessState(StateScope::kRun, [] { Calls() += "run "; });

TEST(ProcessStateTest, TheProcessResetRunsEveryResetInTheOrderTheyJoined) {
  Calls().clear();
  ResetProcessState();
  EXPECT_EQ(Calls(), "process run ");
}

TEST(ProcessStateTest, TheRunResetRunsOnlyTheRunsState) {
  Calls().clear();
  ResetRunState();
  EXPECT_EQ(Calls(), "run ");
}

TEST(ProcessStateTest, AResetThatJoinsLaterRunsLast) {
  // This join lasts for the rest of the program, after the two made at start-up.
  JoinProcessState(StateScope::kRun, [] { Calls() += "late "; });
  Calls().clear();
  ResetRunState();
  EXPECT_EQ(Calls(), "run late ");
}

}  // namespace
}  // namespace platform
