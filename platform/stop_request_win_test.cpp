// The console's Ctrl+C and Ctrl+Break as requests to stop, in a console of the test's own.
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "platform/stop_request.h"
#include "tests/support/wine.h"

namespace platform {
namespace {

// GenerateConsoleCtrlEvent reaches the programs of the caller's console: a new console has this
// one alone. Wine makes a console only when it has a display (scripts/test-windows.sh gives it
// one). Without the handler the system's own would end the process at once.
class StopRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
  }
  void TearDown() override { ::FreeConsole(); }

  // The event comes before the wait, which must keep it.
  static void SendAndWait(DWORD event) {
    if (!GenerateConsoleCtrlEvent(event, 0)) {
      const DWORD error = GetLastError();
      if (testing_support::RunningUnderWine()) GTEST_SKIP() << "Wine's console sends Ctrl+C alone";
      FAIL() << "GenerateConsoleCtrlEvent: error " << error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait on a thread of its own, so that a request that never comes fails the test at once
    // rather than after the time-out of the whole test.
    const auto woken = std::make_shared<std::promise<void>>();
    std::thread([woken] {
      WaitForStopRequest();
      woken->set_value();
    }).detach();
    EXPECT_TRUE(woken->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        << "the request did not reach the wait";
  }
};

// Ctrl+C comes after the console was told to ignore it, as a program started in a process group of
// its own, or by one that ignores Ctrl+C, finds it.
TEST_F(StopRequest, CtrlCReachesTheWaitEvenWhereTheConsoleIgnoredIt) {
  SetConsoleCtrlHandler(nullptr, TRUE);
  HoldStopRequests();
  SendAndWait(CTRL_C_EVENT);
}

TEST_F(StopRequest, CtrlBreakReachesTheWait) {
  HoldStopRequests();
  SendAndWait(CTRL_BREAK_EVENT);
}

}  // namespace
}  // namespace platform
