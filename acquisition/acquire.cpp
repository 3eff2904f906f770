#include "acquisition/acquire.h"

#include <cmath>

#include "acquisition/acquisition_state.h"
#include "acquisition/path_sweep.h"
#include "acquisition/report_sections.h"
#include "acquisition/run_options.h"
#include "acquisition/run_record.h"
#include "acquisition/run_state.h"
#include "acquisition/step_support.h"
#include "acquisition/steps.h"
#include "acquisition/temperature_fm.h"
#include "bus/bus.h"
#include "instruments/analyzer_control.h"
#include "instruments/connections.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/file_system.h"
#include "platform/number_text.h"
#include "platform/process.h"
#include "platform/process_state.h"

namespace acquisition {
namespace {

using output::ConsoleColor;
using output::StatusSink;

void PrintHeader() {
  const ReportHeader header = CurrentReportHeader();
  Print(AnalyzerHeaderLines(header) + "\n" + GeneratorHeaderLines(header) + "\n" +
        ExternalReferenceLine(header));
  Print(platform::FormatText("Software version: %s\n\n\n", kSoftwareVersion));
}

// Why a range gives no sweep (empty, reversed or not finite), naming its ends; empty when it is
// fine. The text follows "The " on the console and "Reason: the " in the FAILED block.
std::string RangeProblem(double start, double stop) {
  if (std::isfinite(start) && std::isfinite(stop) && start < stop) return {};
  return platform::FormatText("frequency range %.3f ... %.3f MHz is empty, reversed or not finite!",
                              start / 1e6, stop / 1e6);
}

bool AnInstrumentStoppedAnswering() {
  return GetAnalyzer().StoppedAnswering() || GetGenerator().StoppedAnswering();
}

// Ends the run with a text: the finishing step, then the text in the window's error box.
void EndWith(RunState& run, const char* text) {
  GetAcquisitionState().verdict.failure = text;
  FinishAcquisition(run.node, run.window);
  output::PostStatus(run.window, text, output::WM_SHOW_ERROR);
}

// Both instruments must answer at their addresses.
bool InstrumentsReachable(StatusSink* window) {
  const bool analyzer = GetAnalyzer().CheckConnection();
  if (!analyzer) Print("Couldn't connect to analyzer!\n", ConsoleColor::Error);
  const bool generator = GetGenerator().CheckConnection();
  if (!generator) Print("Couldn't connect to generator!\n", ConsoleColor::Error);
  if (analyzer && generator) return true;

  Print("\n\n");
  output::PostStatus(window, ConnectionFailureText(analyzer, generator).c_str(),
                     output::WM_SHOW_ERROR);
  return false;
}

// The level error at the cal frequency of path 0, its report section and table.
bool CalFrequencyStep(RunState& run) {
  CheckedVector<double>& errors = run.data->CalFrequencyErrors(0, 0);
  const bool passed = MeasureCalFrequencyLevelError(run.window, 0) == 1 &&
                      ReadBackCalFrequencyLevelErrors(run.window, &errors, 0, 0) == 1;
  WriteCalibrationTable(errors, CalibrationTable::CalFrequency, passed, 0, 0);
  PrintCalibrationTable(errors, CalibrationTable::CalFrequency, passed, 0, 0);
  return passed;
}

// The reference oscillator and the TCXO tune value.
bool ReferenceOscillatorStep(RunState& run) {
  bool passed = CalibrateReferenceOscillator(run.window) == 1;
  if (passed) passed = ReadTcxoDacValue(run.window, &run.dacValue) == 1;
  if (passed) GetAcquisitionState().facts.tcxoDacValue = run.dacValue;
  if (passed && (run.dacValue < 50 || run.dacValue > 200)) passed = false;
  output::WriteResultReport(TcxoTuneDacText(run.dacValue, passed));
  Print(
      platform::FormatText("\nDAC tune value for TCXO frequency (0...255): %d\n\n", run.dacValue));
  return passed;
}

// The cal signal's level errors; path 0 is read into a copy kept beside the model.
bool CalSignalStep(RunState& run, CheckedVector<double>* path0Errors) {
  *path0Errors = run.data->CalSignalErrors(0);
  bool passed = MeasureCalSignalLevelError(run.window) == 1 &&
                ReadBackCalSignalLevelErrors(run.window, path0Errors, 0, 0) == 1;
  WriteCalibrationTable(*path0Errors, CalibrationTable::CalSignal, passed, 0, 0);
  PrintCalibrationTable(*path0Errors, CalibrationTable::CalSignal, passed, 0, 0);
  if (GetAnalyzer().HasPreselector()) {
    constexpr std::uint32_t kOtherPaths[] = {2, 1, 3};
    for (std::uint32_t path : kOtherPaths) {
      // A level error that is no finite number fails the step on every path.
      passed = ReadBackCalSignalLevelErrors(run.window, &run.data->CalSignalErrors(path), 0,
                                            path) == 1 &&
               passed;
    }
    for (std::uint32_t path : kOtherPaths) {
      WriteCalibrationTable(run.data->CalSignalErrors(path), CalibrationTable::CalSignal, passed, 0,
                            path);
    }
    for (std::uint32_t path : kOtherPaths) {
      PrintCalibrationTable(run.data->CalSignalErrors(path), CalibrationTable::CalSignal, passed, 0,
                            path);
    }
  }
  return passed;
}

// The tracking generator; the text to end with, or null.
const char* TrackingGeneratorStep(RunState& run) {
  const RunOptions& options = GetRunOptions();
  GetAcquisitionState().trackingGeneratorOption = HasTrackingGeneratorOption();
  if (GetAcquisitionState().trackingGeneratorOption == 0 || options.calibrateTg == 0) {
    if (!StopAndReset(run.window)) return "Couldn't finish correction data acquisition!";
    return nullptr;
  }
  if (!MeasureTrackingGeneratorLevelError(run.window)) {
    return "Getting the level error of the internal connection\nbetween TG output and RF input "
           "failed!";
  }
  run.tgLevelPassed = ReadBackTrackingGeneratorLevelError(run.window, &run.tgLevelError) == 1;
  GetAcquisitionState().facts.tgPathAttenuation = run.tgLevelError;
  output::WriteResultReport(TgCalPathAttenuationText(run.tgLevelError, run.tgLevelPassed));
  Print(platform::FormatText(
      "Level error of the internal connection between TG and RF input: %+2.2f dB\n",
      run.tgLevelError));
  if (options.AutoStopOn() && !run.tgLevelPassed) {
    return "Level error of the internal connection\nbetween TG output and RF input out of range!";
  }
  if (!StopAndReset(run.window)) return "Couldn't finish correction data acquisition!";
  if (!CalibrateTrackingGenerator() || !CopyCalToUncal(run.window)) {
    return "TG calibration failed!";
  }
  return nullptr;
}

// "%+2.2f dB, " per value, with a line break after every 7th.
std::string SummaryValues(const CheckedVector<double>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += platform::FormatText("%+2.2f dB, ", values[i]);
    if ((i + 1) % 7 == 0) text += "\n";
  }
  return text;
}

// The summary box.
void SendSummary(RunState& run, const CheckedVector<double>& calSignalErrors) {
  if (run.window == nullptr) return;
  const std::string dac =
      platform::FormatText("DAC tune value for TCXO frequency (0...255): %d", run.dacValue);
  std::string text =
      platform::FormatText("%s\n\nCal signal level correction data: \n", dac.c_str());
  text += SummaryValues(calSignalErrors);
  text += "\n\nLevel correction data at cal frequency: \n";
  text += SummaryValues(run.data->CalFrequencyErrors(0, 0));
  if (GetAcquisitionState().trackingGeneratorOption != 0 && GetRunOptions().calibrateTg != 0) {
    text += platform::FormatText(
        "\n\nCorrection data for the internal connection between TG output and RF input: "
        "%+2.2f dB",
        run.tgLevelError);
  }
  output::PostStatus(run.window, text.c_str(), output::WM_SHOW_MESSAGE);
}

// Stop and Exit after the sweep end the run at the next step boundary, as the sweep does after a
// point: ABORTED, and nothing saved.
bool EndedByUser(RunState& run) {
  if (GetAcquisitionState().continueAcquisition != 0) return false;
  AbortRun(run);
  return true;
}

// Once the save has begun the data are the analyzer's: a Stop can only be told that it came late.
void TellIfStopCameTooLate(StatusSink* window) {
  if (GetAcquisitionState().continueAcquisition != 0) return;
  constexpr const char* kTooLate =
      "Too late to stop: the correction data were already being saved to the EEPROMs.";
  Print(std::string(kTooLate) + "\n", ConsoleColor::Warning);
  if (window != nullptr) {
    output::ShowMessageBox(window, kTooLate, "Attention!", output::MessageBoxIcon::Warning);
  }
}

// Nothing thrown during a run may leave the analyzer at service level or the files open: the run
// ends FAILED with its finishing step, unless that step itself threw.
void EndAfterInternalError(RunState& run, const char* what) {
  const std::string text = platform::FormatText("Internal error: %s", what);
  Print("\n\n" + text + "\n", ConsoleColor::Error);
  AcquisitionState& state = GetAcquisitionState();
  if (state.runFinished) {
    output::CloseResultReport();
    output::CloseTranscript();
  } else {
    state.failureReason = "Reason: " + text;
    try {
      FinishAcquisition(run.node, run.window);
    } catch (...) {
      output::CloseResultReport();
      output::CloseTranscript();
    }
  }
  output::PostStatus(run.window, text.c_str(), output::WM_SHOW_ERROR);
}

void PrintStartBanner() {
  Print("=====================================================\n");
  Print(platform::FormatText("Starting correction data acquisition - time: %s\n",
                             LocalTimeText().c_str()));
  Print("=====================================================\n\n");
}

void PrintFinishBanner() {
  Print("\n\n");
  Print("======================================================\n");
  Print(platform::FormatText("Finishing correction data acquisition - time: %s\n",
                             LocalTimeText().c_str()));
  Print("======================================================\n\n\n");
}

// Ends the run with the message; false, for a phase to return.
bool Ended(RunState& run, const char* message) {
  EndWith(run, message);
  return false;
}

// Everything before the first measurement: the service password, the model and its correction
// data, the range, the powermeter, the relay, the generator's level, the time-outs, the report's
// head and the instruments' starting state. False when the run has ended.
bool PrepareRun(RunState& run) {
  RunOptions& options = GetRunOptions();
  instruments::ConnectInstruments();
  Print("Sending password for service routines ...\n");
  SendToAnalyzer("SYST:PASS '" + GetAnalyzer().GetServicePasswords().first + "'");
  // A wrong password is refused with a command or execution error; every service function after
  // it would fail without saying why.
  const bool passwordRefused = GetAnalyzer().LastCommandRefused();
  PrepareAcquisition(0);
  GetAnalyzer().ConfigureModel(GetAnalyzer().GetIdentification());
  run.data = std::make_unique<CorrectionData>(GetAnalyzer());
  if (passwordRefused) {
    Print("The analyzer refused the service password!\n", ConsoleColor::Error);
    GetAcquisitionState().failureReason = "Reason: the analyzer refused the service password!";
    return Ended(run, "The analyzer refused the service password!");
  }
  // The range depends on the instruments' limits, known only now; a sweep over nothing would still
  // save the EEPROMs.
  if (const std::string problem = RangeProblem(GetStartFrequency(), GetStopFrequency());
      !problem.empty()) {
    Print("The " + problem + "\n", ConsoleColor::Error);
    GetAcquisitionState().failureReason = "Reason: the " + problem;
    return Ended(run, ("The " + problem).c_str());
  }

  if (!EnablePowermeter(run.window)) return Ended(run, "Couldn't enable powermeter!");
  SwitchRelais("S1R23456");
  GetAnalyzer().ResetPreselectorBand();
  if (!CheckGeneratorLevel(run.window)) {
    // The check has told its failure; the run still leaves the service level and closes its files.
    GetAcquisitionState().verdict.failure = "the generator level check failed";
    FinishAcquisition(run.node, run.window);
    return false;
  }
  if (CheckExternalReference()) {
    Print("Please disconnect the external reference!\n\n\n", ConsoleColor::Error);
  }
  GetAcquisitionRange(&run.start, &run.stop);
  run.frequency = run.start;
  if (run.window != nullptr) run.window->SetChartFrequencyAxis(run.start, run.stop);
  GetAcquisitionState().continueAcquisition = 1;
  bus::BusSetTimeout(GetAnalyzer().GetHandle(), bus::kTimeout30s);
  bus::BusSetTimeout(GetGenerator().GetHandle(), bus::kTimeout10s);

  if (GetAnalyzer().HasPreselector()) {
    // Set before DEVICE_SETTINGS, so that the report shows the limits every point is judged by.
    options.maxGradient = 160.0;  // for the rest of the process, whatever was given
    options.minGradient = -160.0;
  }
  PrintStartBanner();
  WriteStartTime();
  WriteDeviceSettings();
  Print("Resetting devices ...\n");
  GetGenerator().Reset();
  if (options.useExtRefOnGenerator != 0) GetGenerator().SelectExternalReference();
  if (options.DisplayUpdateOn()) {
    Print("Display update on ...\n");
    SendToAnalyzer("SYST:DISP:UPD ON");
  } else {
    Print("Display update off ...\n");
    SendToAnalyzer("SYST:DISP:UPD OFF");
  }
  return true;
}

// The calibrations the sweep relies on: the reference oscillator, the measurement's set-up, the
// level error at the cal frequency, the IF frequency response, and the generator's sweep level.
// False when the run has ended.
bool CalibrateBeforeSweep(RunState& run) {
  run.tcxoPassed = ReferenceOscillatorStep(run);
  if (!run.tcxoPassed) return Ended(run, "TCXO / OCXO-calibration failed!");
  if (!SetUpMeasurement(run.window)) {
    return Ended(run, "Couldn't initialize correction data acquisition!");
  }
  if (!CalFrequencyStep(run)) {
    return Ended(run, "Getting correction data at cal frequency failed!");
  }
  const bool ifResponsePassed = AlignIfFrequencyResponse(run.window) == 1;
  GetAcquisitionState().facts.ifResponsePassed = ifResponsePassed;
  if (!ifResponsePassed) return Ended(run, "Alignment of IF frequency response failed!");
  run.calFrequencyPassed = CalFrequencyStep(run);  // marks the sections, ends nothing

  run.generatorLevel = GetAnalyzer().HasPreselector() ? -25.0 : -20.0;
  GetGenerator().SetLevel(run.generatorLevel);
  GetGenerator().SendLevel();
  GetGenerator().SendMinimumFrequency();
  return true;
}

// The sweep over every signal path, and what the analyzer keeps beside its tables afterwards.
// False when the run has ended, by the sweep or by the user.
bool MeasureSweep(RunState& run) {
  Print("==========================================================================\n\n");
  WriteCorrectionTableHeader(true);
  run.sweep = std::make_unique<instruments::FrequencySweep>(GetAnalyzer());
  run.sweep->SetStart(run.start);
  run.sweep->SetStop(run.stop);
  if (SweepSignalPaths(run) == SweepOutcome::kEnded || EndedByUser(run)) return false;

  GetAnalyzer().ResetPreselectorBand();
  if (GetAnalyzer().HasPreselector()) {
    QueryAnalyzer(platform::FormatText("diag:serv:sfun? '2.0.5.20.%s'",
                                       GetAnalyzer().GetFrontendSerial().c_str()));
    WriteTemperatureCoefficients(platform::ProgramDirectory() + platform::kPathSeparator +
                                 "TempCoeff.csv");
  }
  if (GetAnalyzer().HasExtensionBoard() || GetAnalyzer().HasFmFrontend()) {
    QueryAnalyzer("diag:serv:sfun? '2.0.5.21'");
  }
  if (GetRunOptions().ReadBackOn()) {
    output::WriteResultReport(TableEndText(SettingCount(0, 0)));
  }
  return !EndedByUser(run);
}

// The cal signal's level errors and the tracking generator, after the sweep. False when the run
// has ended.
bool MeasureAfterSweep(RunState& run, CheckedVector<double>& calSignalErrors) {
  run.calSignalPassed = CalSignalStep(run, &calSignalErrors);
  if (!run.calSignalPassed) {
    return Ended(run, "Getting the level error of the cal signal failed!");
  }
  if (EndedByUser(run)) return false;
  if (const char* failure = TrackingGeneratorStep(run)) return Ended(run, failure);
  return !EndedByUser(run);
}

// Saves the correction data to the analyzer's EEPROMs and closes the run with its summary.
void SaveAndFinish(RunState& run, const CheckedVector<double>& calSignalErrors) {
  // Correction data that an instrument fault may have spoilt is never saved.
  if (AnInstrumentStoppedAnswering() || !SaveToEeproms()) {
    // A refused save fails the run in the report too; a silent instrument is named by its own
    // reason.
    if (!AnInstrumentStoppedAnswering()) {
      GetAcquisitionState().failureReason =
          "Reason: the analyzer did not save the correction data to its EEPROMs!";
    }
    return EndWith(run, "Couldn't save correction data to EEPROM!");
  }
  TellIfStopCameTooLate(run.window);
  GetAcquisitionState().verdict.saved = true;

  PrintFinishBanner();
  WriteStopTime();
  SendSummary(run, calSignalErrors);
  FinishAcquisition(run.node, run.window);
}

// The run once both instruments answer: prepare, calibrate, sweep, measure what follows the
// sweep, save. A phase that ends the run has finished it (files closed, verdict set).
void Acquire(RunState& run) {
  if (!PrepareRun(run) || !CalibrateBeforeSweep(run) || !MeasureSweep(run)) return;
  CheckedVector<double> calSignalErrors;
  if (!MeasureAfterSweep(run, calSignalErrors)) return;
  SaveAndFinish(run, calSignalErrors);
}

}  // namespace

std::string ConnectionFailureText(bool analyzerAnswered, bool generatorAnswered) {
  if (analyzerAnswered && generatorAnswered) return {};
  std::string text = "Couldn't connect to ";
  if (!analyzerAnswered) text += "analyzer";
  if (!analyzerAnswered && !generatorAnswered) text += " and ";
  if (!generatorAnswered) text += "generator!";
  return text;
}

int PrepareAcquisition(int quiet) {
  if (!quiet) instruments::AnalyzerControl::PrintScanBanner(1);
  if (!GetGenerator().Identify()) Print("generator unknown\n");
  if (!GetAnalyzer().Identify(quiet != 0)) Print("analyzer unknown\n");
  GetAnalyzer().SendCommand("*OPT?");
  if (bus::GetStatusWords().iberr != 0) return 0;
  GetAcquisitionState().analyzerOptions = GetAnalyzer().ReadResponse(kResponseSize, true);

  if (GetGenerator().GetMaxFrequency() < GetAnalyzer().GetMaxFrequency()) {
    std::string warning = platform::FormatText(
        "Warning! max. f (gen) = %.2f MHz < %.2f MHz max. f (analyzer)\n",
        GetGenerator().GetMaxFrequency() / 1e6, GetAnalyzer().GetMaxFrequency() / 1e6);
    if (GetGenerator().GetMinFrequency() <= 30e6) warning += "\n";
    Print(warning, ConsoleColor::Warning);
  }
  if (GetGenerator().GetMinFrequency() > 30e6) {
    Print(platform::FormatText("Warning! min. f (gen) = %.2f MHz > 30 MHz\n\n",
                               GetGenerator().GetMinFrequency() / 1e6),
          ConsoleColor::Warning);
  }
  // No files while the analyzer is unknown: they would be named after nobody.
  if (!quiet && !GetAnalyzer().GetSerialNumber().empty()) {
    const std::string base = ResultFileBase(GetAnalyzer().GetSerialNumber());
    KeepEarlierRecord(base);
    output::OpenResultReport(base, "rep");
    output::OpenTranscript(base, "log");
    PrintHeader();
    WriteHeaderBlock();
    if (RunRecorder* recorder = GetRunRecorder()) recorder->RunStarted();
  }
  return 1;
}

void AcquireCorrectionData(output::CorrectionPoint* list, StatusSink* window) {
  RunState run;
  run.window = window;
  run.node = list;
  platform::ResetRunState();
  // A range given in full is judged before anything is sent, so a wrong one never reaches the
  // service level.
  const RunOptions& options = GetRunOptions();
  if (options.startFrequencyGiven != 0 && options.stopFrequencyGiven != 0) {
    const std::string problem = RangeProblem(options.startFrequency, options.stopFrequency);
    if (!problem.empty()) {
      Print("The " + problem + "\n", ConsoleColor::Error);
      output::PostStatus(window, ("The " + problem).c_str(), output::WM_SHOW_ERROR);
      return;
    }
  }
  if (!InstrumentsReachable(window)) return;
  try {
    Acquire(run);
  } catch (const std::exception& error) {
    GetAcquisitionState().verdict.failure = std::string("internal error: ") + error.what();
    EndAfterInternalError(run, error.what());
  } catch (...) {
    GetAcquisitionState().verdict.failure = "internal error: unknown exception";
    EndAfterInternalError(run, "unknown exception");
  }
}

void AbortAcquisition() { GetAcquisitionState().continueAcquisition = 0; }

}  // namespace acquisition
