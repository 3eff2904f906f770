#include "output/status.h"

namespace output {

std::intptr_t PostStatus(StatusSink* window, const char* text, std::uint32_t message) {
  if (window == nullptr) return 0;
  return window->Send(message, text);
}

}  // namespace output
