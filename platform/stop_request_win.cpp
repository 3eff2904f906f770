#include <windows.h>

#include "platform/stop_request.h"

namespace platform {
namespace {

// Set by the console's handler and taken by WaitForStopRequest, as a pending signal is by sigwait:
// a request before the wait is kept, and the wait takes it. Made once and never closed, since the
// handler may run until the process ends.
HANDLE stopRequested = nullptr;

// The system calls this on a thread of its own for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: SetEvent(stopRequested); return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process as soon as this returns: it waits here instead, while the
      // main thread stops what it serves and ends the process with its own exit code.
      SetEvent(stopRequested);
      Sleep(INFINITE);
      return TRUE;
    default: return FALSE;  // logoff and shutdown: the system's own handling
  }
}

}  // namespace

void HoldStopRequests() {
  if (stopRequested == nullptr) stopRequested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // A program started in a new process group, or by one that ignores Ctrl+C, inherits the
  // ignoring; Ctrl+C asks this one to stop all the same.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStopRequest() { WaitForSingleObject(stopRequested, INFINITE); }

}  // namespace platform
