#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/env.h"

namespace platform {

bool StartSockets() {
  // Never cleaned up: sockets stay usable until the process ends.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// WSAPoll is not interrupted by anything, so one call waits the whole time.
int Env::Poll(pollfd* fds, std::size_t count, int timeoutMs) {
  StartSockets();
  return WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}

std::ptrdiff_t Env::Receive(SocketHandle fd, void* buffer, std::size_t size, int timeoutMs,
                            ReceiveState& /*state*/) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = Poll(&ready, 1, timeoutMs);
  if (polled < 0) return -1;
  if (polled == 0) {
    errno = EAGAIN;
    return -1;
  }
  // An error or hang-up counts as ready too: recv tells which, without waiting, since the socket
  // is ready. Its errors are in WSAGetLastError().
  const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  return recv(fd, static_cast<char*>(buffer), length, 0);
}

// Winsock cannot tell whether a socket blocks, so the receive waits in Poll as a replaced Env's.
std::ptrdiff_t ReceiveInProcess(Env& env, SocketHandle fd, void* buffer, std::size_t size,
                                int timeoutMs, ReceiveState& state) {
  return env.Env::Receive(fd, buffer, size, timeoutMs, state);
}

bool Env::WaitUntil(SteadyTime until, SocketHandle cancelFd) {
  if (cancelFd != kNoSocket) StartSockets();
  pollfd cancel{cancelFd, POLLIN, 0};
  for (;;) {
    const SteadyTime now = SteadyNow();
    if (now >= until) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (cancelFd == kNoSocket) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    } else if (WSAPoll(&cancel, 1, timeout) > 0) {
      return false;
    }
  }
}

}  // namespace platform
