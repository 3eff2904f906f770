#include "platform/cancel_signal.h"

#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "platform/env.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

bool Readable(const CancelSignal& signal) {
  pollfd entry{signal.handle(), POLLIN, 0};
  return DefaultEnv().Poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// A cancel that is not readable at once would end every wait; one that is read away by the first
// wait would leave the others running.
TEST(CancelSignal, ReadableOnlyOnceRaisedAndThenForGood) {
  CancelSignal signal;
  ASSERT_TRUE(signal.valid());
  EXPECT_FALSE(Readable(signal));
  signal.Raise();
  EXPECT_TRUE(Readable(signal));
  EXPECT_TRUE(Readable(signal)) << "a look must not take the signal away";
  signal.Raise();
  EXPECT_TRUE(Readable(signal));
}

TEST(CancelSignal, SignalsAreIndependent) {
  CancelSignal raised;
  CancelSignal other;
  raised.Raise();
  EXPECT_TRUE(Readable(raised));
  EXPECT_FALSE(Readable(other));
}

// What the simulated instruments' pauses rely on: Stop on another thread ends a long wait.
TEST(CancelSignal, RaisedOnAnotherThreadEndsAWaitInProgress) {
  CancelSignal signal;
  ASSERT_TRUE(signal.valid());
  Env& env = DefaultEnv();
  const auto start = std::chrono::steady_clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(milliseconds(100));
    signal.Raise();
  });
  EXPECT_FALSE(env.WaitUntil(env.SteadyNow() + std::chrono::seconds(20), signal.handle()));
  raiser.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace platform
