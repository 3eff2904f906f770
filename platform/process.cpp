/*
 * Gives the working directory and the running program's directory, and starts a program with one
 * argument without waiting, leaving a detached thread to reap it so it does not stay a zombie.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

std::string ProgramDirectory() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  const std::string program(buffer.data(), static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

bool SpawnDetached(const std::string& path, const std::string& argument) {
  std::string program = path;
  std::string parameter = argument;
  // posix_spawn takes non-const char pointers, hence the local copies, which outlive the call.
  char* const argv[] = {program.data(), parameter.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // The pid is captured by value; the thread retries waitpid only when a signal interrupts it.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
