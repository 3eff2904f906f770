#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace platform {

bool DynamicLibrary::Open(const std::string& fileName) {
  Close();
  // Resolve every function now, so that a library with a broken dependency fails here and not in
  // the middle of an instrument transfer. Local: the libraries export names such as "Send" that
  // must not stand in for anybody else's.
  handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::Close() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
