#include "app/entry.h"

#include <exception>

#include "acquisition/acquire.h"
#include "acquisition/run_options.h"
#include "app/command_line.h"
#include "app/settings.h"
#include "bus/bus_libraries.h"
#include "instruments/connections.h"
#include "output/console_output.h"
#include "output/result_log.h"
#include "platform/console.h"
#include "platform/number_text.h"
#include "platform/process.h"
#include "platform/process_state.h"

namespace app {

using output::ConsoleColor;
using output::CorrectionPoint;
using output::PrintMessage;

namespace {

// One acquisition; whatever it throws ends the run only, never the process or the worker.
void AcquireGuarded(CorrectionPoint* list, output::StatusSink* window) {
  try {
    acquisition::AcquireCorrectionData(list, window);
  } catch (const std::exception& error) {
    ReportInternalError(error.what());
  } catch (...) {
    ReportInternalError("unknown exception");
  }
}

}  // namespace

void ReportInternalError(const char* what) {
  try {
    PrintMessage(platform::FormatText("Internal error: %s\n", what), ConsoleColor::Error);
  } catch (...) {
    // Telling it failed as well; the run is over all the same.
  }
  // The run did not get to close its files; the next run opens its own.
  output::CloseResultReport();
  output::CloseTranscript();
}

StartupState& GetStartupState() {
  static StartupState state;
  return state;
}

void ResetStartupState() {
  FreeCorrectionPoints();
  StartupState& state = GetStartupState();
  state.mainWindow = nullptr;
  state.workerThread = 0;
}

[[maybe_unused]] const bool kStartupStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetStartupState);

std::string JoinArguments(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return commandLine;
}

int ProcessEntry(std::string commandLine) {
  platform::IgnoreBrokenPipe();
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  std::string value;

  if (FindOption(&commandLine, "-nogui", &value)) {
    options.guiMode = 0;  // console mode runs on built-in defaults and the command line alone
  } else {
    options.guiMode = 1;
    LoadSettings();
  }
  const bool wait = FindOption(&commandLine, "-wait", &value) == 1;

  PrintMessage("===============================\n", ConsoleColor::Normal);
  PrintMessage("DXQ Correction data acquisition\n", ConsoleColor::Normal);
  PrintMessage("===============================\n\n\n", ConsoleColor::Normal);

  bus::LoadBusLibraries(bus::kVisaLibraryName);

  const bool accepted = ParseCommandLine(&commandLine) == 1;
  int exitCode = 0;
  if (accepted) {
    StartupState& state = GetStartupState();
    state.correctionPointList = nullptr;
    if (options.guiMode == 1) {
      const std::optional<int> quitCode = RunMainWindow();
      if (!quitCode) return 0;  // no window: end at once
      exitCode = *quitCode;
    } else {
      state.correctionPointList = new CorrectionPoint{};
      AcquireGuarded(state.correctionPointList, nullptr);
    }
    FreeCorrectionPoints();
    instruments::DisconnectInstruments();
  }

  bus::UnloadBusLibraries();

  // A rejected command line always waits, so that the help or the error can be read.
  if (!accepted || (options.guiMode == 0 && wait)) {
    PrintMessage("\n", ConsoleColor::Normal);
    platform::Pause();
  }
  platform::FreeConsole();
  return options.guiMode == 1 ? exitCode : 0;
}

int RunAcquisitionThread() {
  StartupState& state = GetStartupState();
  RunWindow* window = state.mainWindow;

  FreeCorrectionPoints();
  if (window != nullptr) {
    window->SetTitle(platform::FormatText("%s - acquiring correction data...", kTitleText));
  }
  if (acquisition::GetRunOptions().ReadBackOn()) {
    state.correctionPointList = new CorrectionPoint{};
    AcquireGuarded(state.correctionPointList, window);
  } else {
    AcquireGuarded(nullptr, window);  // nothing for the charts
  }
  if (window != nullptr) window->SetTitle(kTitleText);

  state.workerThread = 0;
  return 0;
}

void FreeCorrectionPoints() {
  GetStartupState().valueFileHeader.reset();
  CorrectionPoint*& head = GetStartupState().correctionPointList;
  if (head == nullptr) return;
  if (head->first == nullptr) {
    delete head;  // a head that never received a point
  } else {
    CorrectionPoint* node = head->first;
    while (node->next != nullptr) {
      node = node->next;
      delete node->prev;
    }
    delete node;
  }
  head = nullptr;
}

}  // namespace app
