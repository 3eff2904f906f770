/*
 * Starts a program with CreateProcessA, handing it inheritable handles: the pipe's write end as
 * standard output and NUL as standard input and standard error. It keeps the process handle and
 * the pipe's read end. ReadUntil polls the pipe with PeekNamedPipe every 5 ms. Wait marks the
 * process as ended before it waits, because it either sees the process end or terminates it.
 * AskToStop sends a console event to process group 0, which is every process attached to this
 * console.
 */
#include <windows.h>

#include <thread>

#include "tests/support/child_process.h"

namespace testing_support {

struct ChildProcess::System {
  // hProcess stays null unless CreateProcessA succeeded, and started() reads exactly that.
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;
  bool ended = false;
};

namespace {

// One argument of a command line: quoted when it holds blanks (our paths hold no quotes).
std::string Quoted(const std::string& argument) {
  // A program path of `C:\a b\x.exe` becomes `"C:\a b\x.exe"`; `x` stays as it is.
  return argument.find_first_of(" \t") == std::string::npos ? argument : '"' + argument + '"';
}

// This process's handler while it sends the console's events: they are for the program.
BOOL WINAPI SwallowConsoleEvent(DWORD event) {
  // Returning TRUE marks the event handled so this process is not ended; any other event gets
  // FALSE and goes on to the next handler.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : system_(std::make_unique<System>()) {
  // bInheritHandle TRUE lets the pipe and NUL handles pass to the program, because CreateProcessA
  // is called with inheritance on.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  if (!CreatePipe(&reading, &writing, &inherited, 0)) return;
  // Only the write end should reach the program; the read end stays in this process alone.
  SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nothing =
      CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = writing;
  startup.hStdError = nothing;
  std::string commandLine = Quoted(program);
  for (const std::string& argument : arguments) commandLine += ' ' + Quoted(argument);
  const BOOL created = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &system_->process);
  // Once the parent drops its writer, the program's end is the only one left, and PeekNamedPipe
  // fails after the program closes it.
  CloseHandle(writing);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!created) {
    // CreateProcessA may have written partial information, so it is cleared to keep started()
    // false.
    system_->process = {};
    CloseHandle(reading);
    return;
  }
  // The thread handle is never used; only the process handle is kept.
  CloseHandle(system_->process.hThread);
  system_->output = reading;
}

ChildProcess::~ChildProcess() {
  if (started() && !system_->ended) {
    TerminateProcess(system_->process.hProcess, 1);
    WaitForSingleObject(system_->process.hProcess, INFINITE);
  }
  // The process handle is closed whether the process ended here or in Wait.
  if (started()) CloseHandle(system_->process.hProcess);
  if (system_->output != nullptr) CloseHandle(system_->output);
}

bool ChildProcess::started() const { return system_->process.hProcess != nullptr; }

// An anonymous pipe cannot be waited on with a time-out: it is looked at every few milliseconds.
bool ChildProcess::ReadUntil(std::string_view text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (output_.find(text) == std::string::npos) {
    // A zero wait returns false unless the text is already held.
    if (system_->output == nullptr || std::chrono::steady_clock::now() >= deadline) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(system_->output, nullptr, 0, nullptr, &available, nullptr)) {
      return false;  // the program has closed its end
    }
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char block[256];
    DWORD got = 0;
    // Reading no more than is available keeps ReadFile from blocking. With 1000 bytes available,
    // 256 are read and the loop continues.
    if (!ReadFile(system_->output, block, available < sizeof block ? available : sizeof block, &got,
                  nullptr) ||
        got == 0) {
      return false;
    }
    output_.append(block, got);
  }
  return true;
}

bool ChildProcess::AskToStop(int event) {
  if (!started() || system_->ended) return false;
  // The null handler with TRUE makes this process ignore Ctrl+C; SwallowConsoleEvent also absorbs
  // Ctrl+Break.
  SetConsoleCtrlHandler(nullptr, TRUE);
  SetConsoleCtrlHandler(SwallowConsoleEvent, TRUE);
  // Process group 0 sends the event to every process that shares this console.
  return GenerateConsoleCtrlEvent(static_cast<DWORD>(event), 0) != FALSE;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds wait) {
  if (!started() || system_->ended) return std::nullopt;
  // Set before waiting: on either path the process is finished, so the destructor only closes
  // handles.
  system_->ended = true;
  if (WaitForSingleObject(system_->process.hProcess, static_cast<DWORD>(wait.count())) !=
      WAIT_OBJECT_0) {
    TerminateProcess(system_->process.hProcess, 1);
    WaitForSingleObject(system_->process.hProcess, INFINITE);
    return std::nullopt;
  }
  DWORD code = 0;
  // The process has ended by now, so this is its real exit code, not STILL_ACTIVE.
  GetExitCodeProcess(system_->process.hProcess, &code);
  return static_cast<int>(code);
}

}  // namespace testing_support
