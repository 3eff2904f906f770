#include <windows.h>

#include "platform/host.h"
// clang-format off: shlobj.h needs windows.h before it.
#include <shlobj.h>
// clang-format on

#include <cstdlib>

namespace platform {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// "C:\..." or "\\server\...": a relative folder is no folder to keep data in.
bool IsAbsolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         path.rfind("\\\\", 0) == 0;
}

}  // namespace

std::string HostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || name[0] == '\0') {
    return "unknown";
  }
  return name;
}

std::string UserName() {
  char name[257] = {};  // the longest user name and its terminating zero
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size) && name[0] != '\0') return name;
  if (std::string value = Variable("USERNAME"); !value.empty()) return value;
  return "unknown";
}

std::string UserDataFolder() {
  if (std::string local = Variable("LOCALAPPDATA"); IsAbsolute(local)) return local;
  char folder[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK) {
    return folder;
  }
  return {};
}

}  // namespace platform
