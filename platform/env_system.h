// The system's part of the Env, one file per system (env_posix.cpp, env_win.cpp). Internal to
// platform/.
#pragma once

#include <cstddef>

#include "platform/env.h"

namespace platform {

// Env::Receive of the process's own Env `env`. POSIX: on a blocking socket, waits in recv itself
// with a receive time-out kept in `state`; else, and on Windows, `env`'s Env::Receive (a wait in
// Poll).
std::ptrdiff_t ReceiveInProcess(Env& env, SocketHandle fd, void* buffer, std::size_t size,
                                int timeoutMs, ReceiveState& state);

// recv on a socket that is ready, without waiting; -1 with the error in errno (POSIX) or
// WSAGetLastError() (Windows).
std::ptrdiff_t ReceiveReady(SocketHandle fd, void* buffer, std::size_t size);

// The system's poll (WSAPoll on Windows) for one wait; a signal may end it early on POSIX.
int PollOnce(pollfd* fds, std::size_t count, int timeoutMs);

}  // namespace platform
