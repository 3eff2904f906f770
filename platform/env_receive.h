// The process Env's receive, one per system (env_posix.cpp, env_win.cpp). Internal to platform/.
#pragma once

#include <cstddef>

#include "platform/env.h"

namespace platform {

// Env::Receive of the process's own Env `env`. POSIX: on a blocking socket, waits in recv itself
// with a receive time-out kept in `state`; else, and on Windows, `env`'s Env::Receive (a wait in
// Poll).
std::ptrdiff_t ReceiveInProcess(Env& env, SocketHandle fd, void* buffer, std::size_t size,
                                int timeoutMs, ReceiveState& state);

}  // namespace platform
