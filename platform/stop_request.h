// Waiting until the user or a supervisor asks this process to stop, for a program that serves
// until then (dxq-sim). POSIX: SIGINT or SIGTERM. Windows: Ctrl+C or Ctrl+Break at the console,
// or its window being closed.
#pragma once

namespace platform {

// From now on a request to stop no longer ends the process: it is kept until WaitForStopRequest
// takes it, also one that comes before the wait. Called once, on the main thread, before any
// other thread starts: on POSIX the signals are blocked in this thread, and the threads it starts
// later inherit that, so that none of them is ended by one. On Windows Ctrl+C is taken again even
// when the program that started this one had the console ignore it.
void HoldStopRequests();

// Blocks until the process is asked to stop, then returns; on the thread that called
// HoldStopRequests. The caller then ends the process promptly: when the console window is closed,
// Windows ends the process itself a few seconds later.
void WaitForStopRequest();

}  // namespace platform
