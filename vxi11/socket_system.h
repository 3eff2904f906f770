// The socket calls of vxi11/ in the one form that both systems' differences allow: flags that only
// POSIX knows, Winsock's char* options, closesocket, and the error codes a caller reacts to.
// Internal to vxi11/ (protocol.cpp, rpc_server.cpp, server.cpp); inline, so that POSIX pays
// nothing for the indirection on the paths every call takes.
//
// Sockets differ in one way that shows above this file: on POSIX a connection is blocking once it
// is made (a receive waits in recv itself, a send passes MSG_DONTWAIT); on Windows every socket
// stays non-blocking, since Winsock cannot ask a socket whether it blocks, and every wait is a
// WSAPoll through the Env.
#pragma once

#include <cerrno>
#include <cstddef>

#include "platform/socket_types.h"

#if defined(_WIN32)

#include <ws2tcpip.h>

#else

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#endif

namespace vxi11::net {

using platform::kNoSocket;
using platform::SocketHandle;

#if defined(_WIN32)

// Connections stay non-blocking; the server's connections wait in the Env's poll with the stop
// signal as a cancel.
inline constexpr bool kConnectionsBlock = false;
// SO_REUSEADDR would let another program take a port we listen on; this keeps it ours.
inline constexpr int kListenOption = SO_EXCLUSIVEADDRUSE;

inline bool Start() { return platform::StartSockets(); }

// A new socket of the type (SOCK_STREAM, SOCK_DGRAM), non-blocking, not inherited by programs
// that the process starts.
inline SocketHandle Open(int type) {
  if (!Start()) return kNoSocket;
  const SOCKET socket = WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  u_long nonBlocking = 1;
  if (socket != INVALID_SOCKET && ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    closesocket(socket);
    return kNoSocket;
  }
  return socket;
}

inline void Close(SocketHandle socket) { closesocket(socket); }

// The next connection of a listening socket, non-blocking like every other socket here.
inline SocketHandle Accept(SocketHandle listener) {
  const SOCKET socket = accept(listener, nullptr, nullptr);
  u_long nonBlocking = 1;
  if (socket != INVALID_SOCKET && ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    closesocket(socket);
    WSASetLastError(WSAECONNRESET);  // taken for a connection gone again: the next one is waited
    return kNoSocket;
  }
  return socket;
}

inline bool SetOption(SocketHandle socket, int level, int name, int value) {
  return setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// The pending error of a socket (SO_ERROR); false when it cannot be read.
inline bool PendingError(SocketHandle socket, int& error) {
  int length = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0;
}

inline int Length(std::size_t size) {
  return static_cast<int>(size < 0x7fffffff ? size : 0x7fffffff);
}

// What can be sent now, never waiting.
inline std::ptrdiff_t SendNow(SocketHandle socket, const char* bytes, std::size_t size) {
  return send(socket, bytes, Length(size), 0);
}
// What has arrived, never waiting.
inline std::ptrdiff_t ReceiveNow(SocketHandle socket, char* into, std::size_t size) {
  return recv(socket, into, Length(size), 0);
}
// One datagram, never waiting; an error (WSAEMSGSIZE) for one larger than `size`.
inline std::ptrdiff_t ReceiveDatagram(SocketHandle socket, char* into, std::size_t size,
                                      sockaddr_in& peer, int& peerLength) {
  peerLength = sizeof peer;
  return recvfrom(socket, into, Length(size), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
}
inline void SendDatagram(SocketHandle socket, const char* bytes, std::size_t size,
                         const sockaddr_in& peer, int peerLength) {
  (void)sendto(socket, bytes, Length(size), 0, reinterpret_cast<const sockaddr*>(&peer),
               peerLength);
}

// recv that would wait on a blocking socket; connections here never are (kConnectionsBlock), so
// RecordStream does not take this path on Windows.
inline std::ptrdiff_t ReceiveWaiting(SocketHandle socket, char* into, std::size_t size) {
  return recv(socket, into, Length(size), 0);
}

inline bool SetBlocking(SocketHandle socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}
inline void ShutdownReading(SocketHandle socket) { (void)shutdown(socket, SD_RECEIVE); }

// Errors. Winsock keeps its own error code, and Env::Receive reports a time-out in errno: both are
// cleared before a call whose failure is then asked about.
inline void ForgetFailure() {
  errno = 0;
  WSASetLastError(0);
}
inline bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
inline bool WouldBlock() { return errno == EAGAIN || WSAGetLastError() == WSAEWOULDBLOCK; }
inline bool ConnectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
// The connection went again before it was taken, or none was there after all.
inline bool AcceptAgain() {
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET;
}

#else

// Connections are blocking once made (see above); the server's connections wait in recv.
inline constexpr bool kConnectionsBlock = true;
inline constexpr int kListenOption = SO_REUSEADDR;

inline bool Start() { return true; }

inline SocketHandle Open(int type) {
  return ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

inline void Close(SocketHandle socket) { close(socket); }

// Blocking, like a connection we make (ConnectTcp).
inline SocketHandle Accept(SocketHandle listener) {
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool SetOption(SocketHandle socket, int level, int name, int value) {
  return setsockopt(socket, level, name, &value, sizeof value) == 0;
}

inline bool PendingError(SocketHandle socket, int& error) {
  socklen_t length = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
}

inline std::ptrdiff_t SendNow(SocketHandle socket, const char* bytes, std::size_t size) {
  return send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}
inline std::ptrdiff_t ReceiveNow(SocketHandle socket, char* into, std::size_t size) {
  return recv(socket, into, size, MSG_DONTWAIT);
}
// MSG_TRUNC: a datagram larger than `size` gives its whole length.
inline std::ptrdiff_t ReceiveDatagram(SocketHandle socket, char* into, std::size_t size,
                                      sockaddr_in& peer, socklen_t& peerLength) {
  peerLength = sizeof peer;
  return recvfrom(socket, into, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer),
                  &peerLength);
}
inline void SendDatagram(SocketHandle socket, const char* bytes, std::size_t size,
                         const sockaddr_in& peer, socklen_t peerLength) {
  (void)sendto(socket, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&peer), peerLength);
}
// Waits in recv itself: for the server's connections, which ShutdownReading wakes.
inline std::ptrdiff_t ReceiveWaiting(SocketHandle socket, char* into, std::size_t size) {
  return recv(socket, into, size, 0);
}

inline bool SetBlocking(SocketHandle socket, bool blocking) {
  const int flags = fcntl(socket, F_GETFL);
  return flags >= 0 &&
         fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
inline void ShutdownReading(SocketHandle socket) { (void)shutdown(socket, SHUT_RD); }

inline void ForgetFailure() {}
inline bool Interrupted() { return errno == EINTR; }
inline bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
inline bool ConnectPending() { return errno == EINPROGRESS; }
inline bool AcceptAgain() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
}

#endif

}  // namespace vxi11::net
