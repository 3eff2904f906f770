/*
 * Windows file calls that report failure through errno. SetErrno maps the few Win32 codes callers
 * tell apart and turns every other into EIO. WriteFileWhole writes a temporary file, flushes it
 * and hands it to RenameReplacing, whose MoveFileExA replaces an existing target.
 */
#include <windows.h>

#include <cerrno>

#include "platform/file_system.h"

namespace platform {
namespace {

// errno for the system's error code of the last call.
void SetErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO;
  }
}

}  // namespace

bool RenameReplacing(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  SetErrno();
  return false;
}

bool WriteFileWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrno();
    return false;
  }
  bool written = true;
  for (std::size_t done = 0; written && done < text.size();) {
    const std::size_t left = text.size() - done;
    // WriteFile takes a 32-bit count, so at most 0x40000000 bytes go per call; a text three times
    // that size takes three calls.
    const DWORD chunk = static_cast<DWORD>(left < 0x40000000 ? left : 0x40000000);
    DWORD wrote = 0;
    written = WriteFile(file, text.data() + done, chunk, &wrote, nullptr) != 0 && wrote > 0;
    done += wrote;
  }
  written = written && FlushFileBuffers(file) != 0;
  // Only the first failure sets errno, so a failed close after a failed write keeps the write's
  // reason.
  if (!written) SetErrno();
  const bool closed = CloseHandle(file) != 0;
  if (written && !closed) SetErrno();
  if (!written || !closed || !RenameReplacing(temporary, path)) {
    const int error = errno;
    DeleteFileA(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

std::string ProgramFileName(const std::string& name) { return name + ".exe"; }

}  // namespace platform
