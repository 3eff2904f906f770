// SIGINT and SIGTERM as requests to stop: taken by the waiting thread, never by another one.
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "platform/stop_request.h"

namespace platform {
namespace {

// The test program goes on with the signal mask it had.
class StopRequest : public ::testing::Test {
 protected:
  void SetUp() override { pthread_sigmask(SIG_SETMASK, nullptr, &saved_); }
  void TearDown() override { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// A signal that comes before the wait (the bench still starting) must not end the process and
// must not be lost either.
TEST_F(StopRequest, ASignalBeforeTheWaitIsKeptForIt) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    HoldStopRequests();
    ASSERT_EQ(kill(getpid(), signal), 0);
    WaitForStopRequest();
  }
}

// A signal to the process goes to any thread that does not block it: one that reached a thread
// started after the hold (the bench's servers) would end the process there.
TEST_F(StopRequest, ASignalToTheProcessReachesTheWaitWhileOtherThreadsRun) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    HoldStopRequests();
    std::thread sender([signal] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(getpid(), signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still running meanwhile
    });
    WaitForStopRequest();
    sender.join();
  }
}

}  // namespace
}  // namespace platform
