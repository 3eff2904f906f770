// A signal that another thread raises once to cancel waits on sockets: it becomes readable and
// stays so. Its handle goes where the waits take a cancel (Env::WaitUntil, the VXI-11 socket
// helpers), beside the sockets in one poll. POSIX: an eventfd. Windows, where WSAPoll waits on
// sockets only: a loopback UDP socket connected to itself, made readable by one datagram.
#pragma once

#include "platform/socket_types.h"

namespace platform {

class CancelSignal {
 public:
  // Made at once; valid() tells whether the system gave what it needs.
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  bool valid() const { return handle_ != kNoSocket; }
  // What to wait on for readability; kNoSocket when not valid.
  SocketHandle handle() const { return handle_; }
  // Makes the handle readable, for good. Any thread may call it, as often as it likes.
  void Raise();

 private:
  SocketHandle handle_ = kNoSocket;
};

}  // namespace platform
