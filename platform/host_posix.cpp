/*
 * Finds the host name, user name and data folder on POSIX from the system, the environment and the
 * password database; OwnEntry reads the process's own entry into a caller's buffer.
 */
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/host.h"

namespace platform {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The password database's entry of the process's user, or null.
const passwd* OwnEntry(passwd* entry, std::vector<char>* buffer) {
  passwd* found = nullptr;
  // A nonzero result, as for a 16384-byte buffer too small for the entry, and a found left null
  // when the uid has no entry both give null.
  if (getpwuid_r(getuid(), entry, buffer->data(), buffer->size(), &found) != 0) return nullptr;
  return found;
}

}  // namespace

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte under the buffer size is passed, so the zero-filled last byte ends the name even when
  // gethostname truncates it without one.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

std::string UserName() {
  passwd entry{};
  std::vector<char> buffer(16384);
  if (const passwd* own = OwnEntry(&entry, &buffer); own != nullptr && own->pw_name != nullptr) {
    return own->pw_name;
  }
  for (const char* name : {"USER", "LOGNAME"}) {
    if (std::string value = Variable(name); !value.empty()) return value;
  }
  return std::to_string(getuid());
}

std::string UserDataFolder() {
  // A relative XDG_DATA_HOME is invalid and to be ignored.
  if (std::string data = Variable("XDG_DATA_HOME"); !data.empty() && data[0] == '/') return data;
  std::string home = Variable("HOME");
  if (home.empty()) {
    passwd entry{};
    std::vector<char> buffer(16384);
    if (const passwd* own = OwnEntry(&entry, &buffer); own != nullptr && own->pw_dir != nullptr) {
      home = own->pw_dir;
    }
  }
  return home + "/.local/share";
}

}  // namespace platform
