// Files, where the systems differ in what the C library does with them.
#pragma once

#include <string>

namespace platform {

// Renames `from` to `to`, replacing a file of that name in one step: a reader sees the old file or
// the new one, never neither. False on failure, with the reason in errno. (The C library's rename
// refuses on Windows when `to` exists; MoveFileEx replaces it there.)
// (Not ReplaceFile: windows.h takes that name for a macro.)
bool RenameReplacing(const std::string& from, const std::string& to);

// Writes `text` as the whole new contents of the file at `path`: into `path` + ".tmp" first, on
// the disk before it takes the name (fsync; FlushFileBuffers on Windows), so that a crash leaves
// the old file or the new one. False on failure, with the reason in errno; the temporary file is
// removed then.
bool WriteFileWhole(const std::string& path, const std::string& text);

// The file name of a program called `name`: "name" on POSIX, "name.exe" on Windows.
std::string ProgramFileName(const std::string& name);

// What separates a folder from the name in it: '/' on POSIX, '\\' on Windows.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace platform
