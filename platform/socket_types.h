// The system's socket types, for the few interfaces that wait on sockets (Env::Poll, the cancel
// signal of Env::WaitUntil). POSIX: poll.h and a file descriptor. Windows: Winsock's pollfd and
// SOCKET, included here and nowhere else outside platform/, with the windows.h macros that would
// rename our own functions taken back.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

// windows.h makes this WriteConsoleA or WriteConsoleW: Env::WriteConsole would be renamed in the
// files that include windows.h and not in the others.
#undef WriteConsole

namespace platform {
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
}  // namespace platform

#else

#include <poll.h>

namespace platform {
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
}  // namespace platform

#endif

namespace platform {

// Makes the system's sockets usable by this process: WSAStartup (version 2.2) once on Windows,
// nothing on POSIX. Any thread may call it, as often as it likes; false when sockets are not
// available.
bool StartSockets();

}  // namespace platform
