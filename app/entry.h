// Process start-up: the run modes, the worker-thread body, the list of correction points and the
// two instruments' connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "acquisition/value_file.h"
#include "app/run_window.h"
#include "output/correction_point.h"

namespace app {

struct StartupState {
  // Head of the correction points that the charts draw; null when there are none.
  output::CorrectionPoint* correctionPointList = nullptr;
  // The header of the value file the points were read from, so that Save writes it again as it
  // was; none for a run's points, which are saved with the run's header. Goes with the list.
  std::optional<acquisition::ValueFileHeader> valueFileHeader;
  // The main window, set when it is created; the worker reports to it.
  RunWindow* mainWindow = nullptr;
  // Non-zero while an acquisition runs: set by the window that starts the worker, cleared by the
  // worker as its last act.
  std::atomic<std::uintptr_t> workerThread{0};
};

StartupState& GetStartupState();
// Frees the list and forgets the window (tests).
void ResetStartupState();

// The process: `commandLine` is the program's arguments joined by single blanks. Returns the exit
// code: 0 in console mode whatever the outcome (an exception of the run included), the window's
// quit code in graphical mode. A console whose reader has gone does not end the process.
int ProcessEntry(std::string commandLine);
// The program's arguments (argv[1] on) as ProcessEntry takes them, joined by single blanks.
std::string JoinArguments(int argc, char** argv);

// The body of the worker thread that the main window starts for an acquisition. Returns the
// thread's exit code, 0. Nothing the run throws leaves it.
int RunAcquisitionThread();

// Tells an exception that ended a run, "Internal error: <what>" in the error colour, and closes
// the run's report and transcript. Throws nothing.
void ReportInternalError(const char* what);

// Frees every node of the correction-point list and sets its head to null, and forgets the value
// file header that went with it. Safe without a list.
void FreeCorrectionPoints();

}  // namespace app
