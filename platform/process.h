// The process and the programs it starts.
#pragma once

#include <string>

namespace platform {

// The working directory, or empty when it cannot be read.
std::string CurrentDirectory();
// The directory of the program file, or empty when it cannot be read.
std::string ProgramDirectory();
// Starts the program with one argument, without a shell and without waiting for it; a thread of
// ours reaps it when it ends. False when it could not be started (a missing file, say).
bool SpawnDetached(const std::string& path, const std::string& argument);

}  // namespace platform
