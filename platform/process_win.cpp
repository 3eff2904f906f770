#include <windows.h>

#include "platform/process.h"
// clang-format off: shellapi.h needs windows.h before it.
#include <shellapi.h>
// clang-format on

#include <vector>

namespace platform {

std::string CurrentDirectory() {
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return {};
  std::vector<char> buffer(size);
  const DWORD length = GetCurrentDirectoryA(size, buffer.data());
  if (length == 0 || length >= size) return {};
  return std::string(buffer.data(), length);
}

std::string ProgramDirectory() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      const std::string program(buffer.data(), length);
      const std::size_t separator = program.find_last_of("\\/");
      return separator == std::string::npos ? std::string() : program.substr(0, separator);
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a longer buffer
  }
}

bool SpawnDetached(const std::string& path, const std::string& argument) {
  // One argument: quoted when it holds blanks, so that the program sees it unsplit.
  std::string parameter = argument;
  if (parameter.find_first_of(" \t") != std::string::npos) parameter = '"' + parameter + '"';
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  // No message box when the file is missing (the caller reports it), and the start is done
  // before we return, whatever this thread does next.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = "open";
  info.lpFile = path.c_str();
  info.lpParameters = parameter.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExA(&info) != FALSE;
}

// Windows has no SIGPIPE: a write to a pipe without reader fails (ERROR_NO_DATA) all by itself.
void IgnoreBrokenPipe() {}

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
