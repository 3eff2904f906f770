#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/env.h"
#include "platform/env_system.h"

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
  return PollOnce(fds, count, timeoutMs);
}

std::ptrdiff_t ReceiveReady(SocketHandle fd, void* buffer, std::size_t size) {
  const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  return recv(fd, static_cast<char*>(buffer), length, 0);
}

int PollOnce(pollfd* fds, std::size_t count, int timeoutMs) {
  StartSockets();
  return WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}

// Winsock cannot tell whether a socket blocks, so the receive waits in Poll as a replaced Env's.
std::ptrdiff_t ReceiveInProcess(Env& env, SocketHandle fd, void* buffer, std::size_t size,
                                int timeoutMs, ReceiveState& state) {
  return env.Env::Receive(fd, buffer, size, timeoutMs, state);
}

}  // namespace platform
