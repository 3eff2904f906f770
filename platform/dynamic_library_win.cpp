#include <windows.h>

#include <algorithm>

#include "platform/dynamic_library.h"

namespace platform {

bool DynamicLibrary::Open(const std::string& fileName) {
  Close();
  std::string name = fileName;
  // A drive path gets the system's separators: the loader's altered search takes backslashes
  // only. (Wine's own Unix paths stay as they are.)
  if (name.size() >= 2 && name[1] == ':') std::replace(name.begin(), name.end(), '/', '\\');
  // With a path, the library's own dependencies are looked for beside it first, as the
  // instrument libraries' installers expect. A bare name is searched for as usual.
  const bool hasPath = name.find_first_of("\\/") != std::string::npos;
  // No message box about a missing file or dependency: the caller reports the failure.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  handle_ = LoadLibraryExA(name.c_str(), nullptr, hasPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  SetThreadErrorMode(previousMode, nullptr);
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::Close() {
  if (handle_ == nullptr) return;
  FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace platform
