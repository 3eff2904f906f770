#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/env.h"
#include "platform/env_system.h"

namespace platform {
namespace {

// Whether a receive time-out already set on a socket serves a wait of `wantedMs`: it must not end
// the wait later than asked, and not much earlier either (an early end costs a turn: the caller
// asks again with what is left). Most calls of a connection wait as long as the one before, so the
// time-out is set once and kept.
bool KeepReceiveTimeout(int setMs, int wantedMs) {
  if (wantedMs < 0) return setMs < 0;
  return setMs > 0 && setMs <= wantedMs && setMs >= wantedMs - wantedMs / 8;
}

}  // namespace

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

std::ptrdiff_t ReceiveReady(int fd, void* buffer, std::size_t size) {
  return recv(fd, buffer, size, MSG_DONTWAIT);
}

int PollOnce(pollfd* fds, std::size_t count, int timeoutMs) {
  return poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

std::ptrdiff_t ReceiveInProcess(Env& env, int fd, void* buffer, std::size_t size, int timeoutMs,
                                ReceiveState& state) {
  if (state.fd != fd) {
    const int flags = fcntl(fd, F_GETFL);
    state = {fd, flags >= 0 && (flags & O_NONBLOCK) == 0, -1};
  }
  if (timeoutMs == 0) return recv(fd, buffer, size, MSG_DONTWAIT);
  // recv would not wait on a non-blocking socket.
  if (!state.blocking) return env.Env::Receive(fd, buffer, size, timeoutMs, state);
  if (!KeepReceiveTimeout(state.timeoutMs, timeoutMs)) {
    timeval limit{};  // zero: no limit
    if (timeoutMs > 0) {
      limit.tv_sec = timeoutMs / 1000;
      limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      state.blocking = false;
      return env.Env::Receive(fd, buffer, size, timeoutMs, state);
    }
    state.timeoutMs = timeoutMs;
  }
  return recv(fd, buffer, size, 0);
}

}  // namespace platform
