/*
 * Provides the POSIX process functions: directories from getcwd and /proc/self/exe, and a detached
 * start whose child gets SIGPIPE back at its default even while IgnoreBrokenPipe has this process
 * ignore it. A thread per child waits for it so none stays a zombie.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

#include "platform/process.h"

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
  // readlink writes no terminating zero, so the path is cut at the returned length, and the
  // directory is everything before the last '/': /usr/bin/tool gives /usr/bin.
  const std::string program(buffer.data(), static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

bool SpawnDetached(const std::string& path, const std::string& argument) {
  std::string program = path;
  std::string parameter = argument;
  char* const argv[] = {program.data(), parameter.data(), nullptr};
  // An ignored SIGPIPE would be inherited; the program gets the default, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int failed = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
  // Destroyed before the result is checked, so a failed start releases the attributes too.
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return false;
  std::thread([child] {
    int status = 0;
    // waitpid is retried only after an interruption by a signal.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace platform
