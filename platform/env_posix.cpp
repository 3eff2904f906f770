#include <errno.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/env.h"

namespace platform {

bool StartSockets() { return true; }

int Env::Poll(pollfd* fds, std::size_t count, int timeoutMs) {
  // A signal does not end the wait early: what is left of it is waited again.
  const SteadyTime end = SteadyNow() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const int ready = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (ready >= 0 || errno != EINTR) return ready;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SteadyNow()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
  }
}

bool Env::WaitUntil(SteadyTime until, int cancelFd) {
  pollfd cancel{cancelFd, POLLIN, 0};
  for (;;) {
    const SteadyTime now = SteadyNow();
    if (now >= until) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (cancelFd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    } else if (poll(&cancel, 1, timeout) > 0) {
      return false;
    }
  }
}

}  // namespace platform
