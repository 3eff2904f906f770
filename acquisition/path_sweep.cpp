/*
 * Drives the measurement over every frequency point of every signal path. For each point,
 * MeasurePoint tunes the generator and runs the path's service function on the analyzer. With a
 * preselector it also runs the preselector function at a second generator level. It then judges
 * the point, or only logs it when read-back is off, and refreshes the progress line.
 * SweepSignalPaths sweeps path 0, and with a preselector it goes on through paths 1 to 3. Between
 * paths it calibrates the FM frontend, changes the input between paths 1 and 2, and reads the new
 * path's cal-frequency error. It also reloads the start frequency and levels. A service failure,
 * the automatic stop or the user's abort each end the run through FinishAcquisition. The points
 * and failure verdicts are kept in the global acquisition state.
 */
#include "acquisition/path_sweep.h"

#include <algorithm>
#include <cmath>

#include "acquisition/acquisition_state.h"
#include "acquisition/progress.h"
#include "acquisition/report_sections.h"
#include "acquisition/run_options.h"
#include "acquisition/step_support.h"
#include "acquisition/steps.h"
#include "acquisition/temperature_fm.h"
#include "acquisition/tolerance.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/env.h"
#include "platform/number_text.h"

namespace acquisition {
namespace {

// What sets one signal path apart.
struct PathConstants {
  // A format with one %.0f slot that is filled with the frequency divided by argumentUnit.
  const char* mainFunction;
  double argumentUnit;  // the frequency is given in MHz or in units of 10 kHz
  const char* preselectorFunction;
  double generatorLevel;  // dBm; path 0 without preselector: -20
  // dBm the generator is set to for the preselector query only; generatorLevel is restored right
  // after it.
  double preselectorLevel;
  double firstFrequency;  // Hz; path 0 starts at the run's start
  // Status posted when the sweep moves to this path; path 0's value is never posted, since only
  // paths reached through NextPath post one.
  std::uint32_t inputMessage;
};

// Any path other than 1 to 3 gets path 0's constants. Example: path 1 at 500 kHz fills its format
// with 500000 / 1e4 = 50.
PathConstants ConstantsOf(std::uint32_t path) {
  switch (path) {
    case 1:
      return {"diag:serv:sfun? '2.0.5.8.%.0f'",
              1e4,
              "diag:serv:sfun? '2.0.5.12.%.0f'",
              -30.0,
              -5.0,
              1e5,
              output::WM_INPUT_PATH + 2};
    case 2:
      return {
          "diag:serv:sfun? '2.0.5.7.%.0f'", 1e6, "diag:serv:sfun? '2.0.5.11.%.0f'", -19.0, 8.0, 1e7,
          output::WM_INPUT_PATH + 1};
    case 3:
      return {
          "diag:serv:sfun? '2.0.5.9.%.0f'", 1e4, "diag:serv:sfun? '2.0.5.13.%.0f'", -24.0, 1.0, 1e5,
          output::WM_INPUT_PATH + 3};
    default:
      return {"diag:serv:sfun? '2.0.5.2.%.0f'",
              1e6,
              "diag:serv:sfun? '2.0.5.10.%.0f'",
              -25.0,
              5.0,
              0.0,
              0};
  }
}

// A measurement that did not succeed ends the run; the text names 2.0.5.2 for every path.
void EndWithServiceFailure(RunState& run, double frequency, char answer) {
  // The failure frequency and verdict text are stored before the report, so they hold even though
  // FinishAcquisition ends the run.
  GetAcquisitionState().facts.failureFrequency = frequency;
  GetAcquisitionState().verdict.failure =
      platform::FormatText("a measurement failed at %.3f MHz", frequency / 1e6);
  ReportFailure(run.window,
                CString(platform::FormatText(
                    "\n\nservice function 2.0.5.2.f failed.\ndiag:serv:sfun? '2.0.5.2.%.0f' -> %c",
                    frequency / 1e6, answer)));
  FinishAcquisition(run.node, run.window);
}

void StopAutomatically(RunState& run, std::size_t settingsOfPoint) {
  GetAcquisitionState().facts.failureFrequency = run.frequency;
  GetAcquisitionState().verdict.failure =
      platform::FormatText("stopped at %.3f MHz: %s", run.frequency / 1e6, run.reason.c_str());
  const std::string time = LocalTimeText();
  Print("\n\nAutomatischer Abbruch!");
  Print("\n\n\n");
  PrintFailedBlock(time, run.reason);
  const std::string answer = QueryAnalyzer("diag:serv:sfun? '2.0.5.5'");
  if (Succeeded(answer)) {
    output::WriteResultReport(TableFailedText(settingsOfPoint, time, run.reason));
  } else {
    ReportFailure(run.window,
                  FailureText("\n\nservice function 2.0.5.5 failed.\ndiag:serv:sfun? '2.0.5.5' "
                              "-> %c",
                              FirstCharacter(answer)));
    output::WriteResultReport(TableServiceFailedText(settingsOfPoint));
  }
  FinishAcquisition(run.node, run.window);
}

// The operator's live line on a terminal: how far, how long gone, how long still.
void ShowProgress(const RunState& run, double f) {
  Progress progress;
  progress.done = GetAcquisitionState().verdict.points;
  // Raising the total to at least the points done keeps the percentage at 100 or below when the
  // estimate falls short.
  progress.total = std::max(run.sweepPoints, progress.done);
  progress.path = run.path;
  progress.frequency = f;
  progress.elapsedMs = platform::GetEnv().GetTickCount() - run.sweepStartedMs;
  progress.remainingMs = RemainingMs(progress.done, progress.total, progress.elapsedMs);
  const std::string text = ProgressText(progress);
  platform::GetEnv().WriteStatusLine(text);
  if (run.window != nullptr) run.window->ShowProgress(text);
}

// One frequency point; false when the run has ended.
bool MeasurePoint(RunState& run, double f) {
  const PathConstants path = ConstantsOf(run.path);
  // Points below 0.5 MHz are measured at 0.5 MHz: path 1 starts at 1e5 Hz but is measured at
  // 500000 Hz.
  const double measured = std::max(f, 500000.0);
  // The generator gets the frequency truncated to a multiple of 10 kHz, e.g. 1234567 Hz becomes
  // 1230000 Hz.
  GetGenerator().SetFrequency(std::trunc(measured / 1e4) * 1e4);
  GetGenerator().SendFrequency();

  std::string answer =
      QueryAnalyzer(platform::FormatText(path.mainFunction, measured / path.argumentUnit));
  if (!Succeeded(answer)) {
    EndWithServiceFailure(run, measured, FirstCharacter(answer));
    return false;
  }
  if (GetAnalyzer().HasPreselector()) {
    // The preselector query runs at the path's preselector level, and the generator level is set
    // back afterwards so the next point starts at the normal level.
    SetAndSendLevel(run.preselectorLevel);
    answer =
        QueryAnalyzer(platform::FormatText(path.preselectorFunction, measured / path.argumentUnit));
    SetAndSendLevel(run.generatorLevel);
  }
  // Without a preselector this checks the main answer again, which has already passed.
  if (!Succeeded(answer)) {
    EndWithServiceFailure(run, f, FirstCharacter(answer));
    return false;
  }

  if (GetRunOptions().ReadBackOn()) {
    // The node is passed only when the run has one, so EvaluatePoint gets null rather than a
    // pointer to a null node.
    const PointContext point{f,
                             run.path,
                             run.sweep.get(),
                             run.data.get(),
                             run.start,
                             run.node != nullptr ? &run.node : nullptr,
                             run.window};
    // EvaluatePoint writes its failure reason into run.reason, and the automatic stop prints it.
    const bool passed = EvaluatePoint(point, &run.reason);
    ++GetAcquisitionState().verdict.points;
    if (!passed) ++GetAcquisitionState().verdict.notOk;
    if (!passed && GetRunOptions().AutoStopOn()) {
      // The range of the failed point, found from the frequency rounded down to 10 kHz, sets the
      // number of columns in the failed table line.
      const int range = run.sweep->FindRange(instruments::RoundDownTo10kHz(f), run.path);
      StopAutomatically(run, SettingCount(static_cast<std::uint32_t>(range), run.path));
      return false;
    }
  } else {
    // Without read-back every point counts as done and none as not OK.
    ++GetAcquisitionState().verdict.points;
    const std::string line = platform::FormatText("Frequency %8.3f MHz ...\n", f / 1e6);
    Print(line);
    output::WriteResultReport(line);
  }

  ShowProgress(run, f);
  // A zero continueAcquisition flag is the user's abort; it is checked only after a point is
  // finished.
  if (GetAcquisitionState().continueAcquisition == 0) {
    AbortRun(run);
    return false;
  }
  return true;
}

// Between the 50 Ohm and the 75 Ohm paths the generator moves to the other input.
void ChangeToThe75OhmInput(RunState& run) {
  // With a window, the operator only gets the message box; the relay switch and the sensor change
  // are for runs without a window.
  if (run.window != nullptr) {
    output::ShowMessageBox(run.window, "Connect the generator with the 75Ohm Input", "Change Input",
                           output::MessageBoxIcon::Information);
    return;
  }
  SwitchRelais("S124R356");
  // Factory mode sleeps 20000 on the Env instead of asking the operator to change the power
  // sensor.
  if (GetRunOptions().factoryMode != 0) {
    platform::GetEnv().Sleep(20000);
  } else {
    output::ShowMessageBox(nullptr, "Please change power sensor", "Change USB",
                           output::MessageBoxIcon::Information);
  }
}

// The path after `path`, with its preselector band; false after the last path.
bool NextPath(RunState& run) {
  // The order is 0 to 3, with preselector bands 1, 0, 1 for paths 1, 2 and 3; only the step from 1
  // to 2 changes the input.
  switch (run.path) {
    case 0:
      run.path = 1;
      GetAnalyzer().SelectPreselectorBand(1);
      return true;
    case 1:
      ChangeToThe75OhmInput(run);
      run.path = 2;
      GetAnalyzer().SelectPreselectorBand(0);
      return true;
    case 2:
      run.path = 3;
      GetAnalyzer().SelectPreselectorBand(1);
      return true;
    default: return false;
  }
}

// The new path's level error at the cal frequency, read into the working vector of path 0.
void MeasureCalFrequencyOfPath(RunState& run) {
  MeasureCalFrequencyLevelError(run.window, run.path);
  CheckedVector<double>& working = run.data->CalFrequencyErrors(0, 0);
  // The assignment replaces path 0's range-0 vector with a copy of the new path's range-0 vector,
  // so its size follows that path's settings.
  working = run.data->CalFrequencyErrors(0, run.path);
  // A level error that is no finite number marks the section; the points judged with it fail.
  const bool readBack = ReadBackCalFrequencyLevelErrors(run.window, &working, 0, run.path) == 1;
  // The report table passes only if the run's cal-frequency check passed and the read-back
  // returned 1; the console table gets only the run's flag.
  WriteCalibrationTable(working, CalibrationTable::CalFrequency, run.calFrequencyPassed && readBack,
                        0, run.path);
  PrintCalibrationTable(working, CalibrationTable::CalFrequency, run.calFrequencyPassed, 0,
                        run.path);
}

}  // namespace

// The aborted table line is sized by path 0's range-0 settings, whichever path was running.
void AbortRun(RunState& run) {
  GetAcquisitionState().verdict.aborted = true;
  Print("\n\n");
  Print("====================================================\n");
  Print(platform::FormatText("Correction data acquisition ABORTED - time: %s\n",
                             LocalTimeText().c_str()));
  Print("====================================================\n\n\n");
  StopAndReset(run.window);
  output::WriteResultReport(TableAbortedText(SettingCount(0, 0)));
  FinishAcquisition(run.node, run.window);
}

SweepOutcome SweepSignalPaths(RunState& run) {
  // The start time and point estimate are taken once for all paths, so progress and remaining time
  // span the whole sweep and not one path.
  run.sweepStartedMs = platform::GetEnv().GetTickCount();
  run.sweepPoints = EstimateSweepPoints(*run.sweep, GetAnalyzer().HasPreselector());
  // A Change Input from before this sweep (another run's, or none running) is not meant for it.
  instruments::SkipRange() = false;
  double f = run.start;
  for (;;) {
    // The sweep's Next steps the current path until it returns kSweepDone, so run.path must
    // already be the new path before the inner loop restarts.
    for (; f != instruments::kSweepDone; f = run.sweep->Next(run.path)) {
      run.frequency = f;
      if (!MeasurePoint(run, f)) return SweepOutcome::kEnded;
    }
    // Without a preselector only path 0 exists, and the sweep is complete after it.
    if (!GetAnalyzer().HasPreselector()) return SweepOutcome::kComplete;

    // The FM frontend is calibrated for the path just finished, before NextPath moves on.
    CalibrateFmFrontend(run.path, run.window);
    if (!NextPath(run)) return SweepOutcome::kComplete;
    MeasureCalFrequencyOfPath(run);
    const PathConstants path = ConstantsOf(run.path);
    // Each later path restarts at its own first frequency with its own generator and preselector
    // levels.
    f = path.firstFrequency;
    run.generatorLevel = path.generatorLevel;
    run.preselectorLevel = path.preselectorLevel;
    output::PostStatus(run.window, nullptr, path.inputMessage);
  }
}

}  // namespace acquisition
