#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/cancel_signal.h"

namespace platform {

CancelSignal::CancelSignal() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
  if (handle_ >= 0) close(handle_);
}

// Nobody reads the counter, so it stays readable.
void CancelSignal::Raise() {
  if (handle_ < 0) return;
  const std::uint64_t one = 1;
  (void)write(handle_, &one, sizeof one);
}

}  // namespace platform
