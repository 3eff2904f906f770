/*
 * Owns the handle of a loaded library: destruction closes it, and a move hands the handle over and
 * leaves the source empty, so only one object frees it.
 */
#include "platform/dynamic_library.h"

#include <utility>

namespace platform {

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // The self-check keeps a self-move from freeing the library it would then take back.
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

}  // namespace platform
