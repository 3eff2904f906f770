#include <cstdio>

#include "platform/file_system.h"

namespace platform {

bool RenameReplacing(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string ProgramFileName(const std::string& name) { return name; }

}  // namespace platform
