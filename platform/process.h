// The process and the programs it starts.
#pragma once

#include <string>

namespace platform {

// The working directory, or empty when it cannot be read.
std::string CurrentDirectory();
// The directory of the program file, or empty when it cannot be read.
std::string ProgramDirectory();
// Starts the program with one argument, without a shell and without waiting for it; a thread of
// ours reaps it when it ends. False when it could not be started (a missing file, say). The
// program starts with SIGPIPE in its default disposition, whatever this process does with it.
// Windows: the shell's "open" verb on the file (ShellExecuteEx), nothing to reap.
bool SpawnDetached(const std::string& path, const std::string& argument);

// From now on a write to a pipe or socket whose reader has gone fails with EPIPE instead of ending
// the process: the console piped into `head` must not cut a run short with the analyzer left at
// service level. Called once at start-up. Windows has no such signal: nothing to do there.
void IgnoreBrokenPipe();

// The system's identifier of this process.
unsigned long ProcessId();

}  // namespace platform
