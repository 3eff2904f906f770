#include <ws2tcpip.h>

#include "platform/cancel_signal.h"

namespace platform {

CancelSignal::CancelSignal() {
  if (!StartSockets()) return;
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return;
  // Bound to a port of loopback that the system chooses, then connected to that very address:
  // the datagram that Raise sends arrives at the socket itself, and nothing from elsewhere does.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    closesocket(socket);
    return;
  }
  handle_ = socket;
}

CancelSignal::~CancelSignal() {
  if (handle_ != kNoSocket) closesocket(handle_);
}

// Nobody reads the datagrams, so the socket stays readable. Further ones only queue up (or are
// dropped once the socket's buffer is full, which changes nothing).
void CancelSignal::Raise() {
  if (handle_ == kNoSocket) return;
  const char one = 1;
  (void)send(handle_, &one, 1, 0);
}

}  // namespace platform
