/*
 * Carries out the steps of a correction data acquisition against the process's analyzer and
 * generator. The steps cover set-up, oscillator and level calibrations through the analyzer's
 * diagnostic service functions, read-backs of stored values, EEPROM saves and the finishing step.
 * Each step returns 1 or 0 and prints its own progress line and verdict. Most steps also send a
 * failure text to the window's error box. A service function answer is judged by its first
 * character. FinishAcquisition ends every run: it takes the analyzer off the service level, writes
 * the value file and picture, informs the registered recorder, closes the report and transcript,
 * then prints the verdict.
 */
#include "acquisition/steps.h"

#include <cmath>
#include <limits>

#include "acquisition/acquisition_state.h"
#include "acquisition/report_sections.h"
#include "acquisition/run_options.h"
#include "acquisition/run_record.h"
#include "acquisition/step_support.h"
#include "acquisition/value_file.h"
#include "bus/bus.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/number_text.h"
#include "platform/process.h"

namespace acquisition {
namespace {

using output::ConsoleColor;
using output::StatusSink;

void Wait(std::uint32_t milliseconds) { platform::GetEnv().Sleep(milliseconds); }

// A number read as the C library's atof reads it, truncated toward zero into an int (clamped).
int TruncatedInteger(const std::string& answer) {
  // NaN fails the >= test and maps to the int minimum, like any value below range. For example,
  // "-3.7" gives -3 and "1e12" gives the int maximum.
  const double value = std::trunc(platform::TextToDouble(answer.c_str()));
  if (!(value >= std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

// Reads one stored number per setting of (range, path) with the query built for its table. Returns
// the failure text of the first answer that is NaN or an infinity (empty when there is none): such
// a level error would pass every limit it is judged by.
template <typename MakeQuery>
std::string ReadBackPerSetting(CheckedVector<double>* errors, std::uint32_t range,
                               std::uint32_t path, MakeQuery makeQuery) {
  // With no settings list or no output vector, nothing is read and no failure is reported.
  const instruments::SettingList* settings = GetAnalyzer().GetSettings(range, path);
  if (settings == nullptr || errors == nullptr) return {};
  std::string failure;
  // errors receives one entry per setting, at the setting's position in the list.
  for (std::size_t i = 0; i < settings->size(); ++i) {
    const std::string query = makeQuery((*settings)[i].tableId);
    const std::string answer = QueryAnalyzer(query);
    (*errors)[i] = platform::TextToDouble(answer.c_str());
    // Only the first non-finite answer is quoted, yet every later setting is still read and
    // stored.
    if (failure.empty() && !std::isfinite((*errors)[i])) {
      failure = "\n\nRead back failed.\n" + query + " -> " + QuotedAnswer(answer) +
                " (not a finite number)";
    }
  }
  return failure;
}

// The verdict of a read-back step: its failure text, if any, then PASSED or FAILED.
int ReadBackVerdict(const std::string& failure, int tabs) {
  if (failure.empty()) {
    PrintPassed(tabs);
    return 1;
  }
  Print(failure);
  PrintFailed(tabs);
  return 0;
}

struct CalFrequencyLevels {
  double first;
  const char* firstQuery;
  double second;
  const char* secondQuery;
};

// Paths 1 to 3 have their own level pair in dBm and their own queries. Any other path, 0 included,
// takes the default pair.
CalFrequencyLevels CalFrequencyLevelsOf(std::uint32_t path) {
  switch (path) {
    case 1: return {-30, "diag:serv:sfun? '2.0.5.1.4'", -5, "diag:serv:sfun? '2.0.5.1.5'"};
    case 2: return {-19, "diag:serv:sfun? '2.0.5.1.2'", 11, "diag:serv:sfun? '2.0.5.1.3'"};
    case 3: return {-24, "diag:serv:sfun? '2.0.5.1.6'", 1, "diag:serv:sfun? '2.0.5.1.7'"};
    default: return {-25, "diag:serv:sfun? '2.0.5.1.0'", 5, "diag:serv:sfun? '2.0.5.1.1'"};
  }
}

std::uint8_t SerialPollAnalyzer() {
  std::uint8_t statusByte = 0;
  // statusByte starts at 0, so a poll that writes nothing reports no status bits, that is, no
  // queued error.
  bus::BusSerialPoll(GetAnalyzer().GetHandle(), &statusByte);
  return statusByte;
}

}  // namespace

int ReadTcxoDacValue(StatusSink* /*window*/, int* dacValue) {
  Print("Read TCXO DAC value... ");
  *dacValue = TruncatedInteger(QueryAnalyzer("diag:serv:sfun? '3.0.8.22004.1'"));
  PrintPassed(7);
  return 1;
}

int SetUpMeasurement(StatusSink* window) {
  Print("Generator: RF off ...\n");
  // RF stays off while the analyzer sets up. It goes back on only on success, so a failure leaves
  // it off.
  GetGenerator().RfOff();
  Print("\nSet calibration state to off ...");
  SendToAnalyzer("cal:state off");
  Print("\nSet up measurement ... ");
  const std::string answer = QueryAnalyzer("diag:serv:sfun? '2.0.5.0'");
  if (Succeeded(answer)) {
    SendToAnalyzer("CAL:PMET:ZERO:AUTO ONCE");  // zero the analyzer's power meter
    PrintPassed(7);
    Print("Generator: RF on ...\n");
    GetGenerator().RfOn();
    return 1;
  }
  // An answer starting with '2' gets its own instruction text. Any other answer that is not a
  // success gets the generic text with that character.
  const std::string text =
      FirstCharacter(answer) == '2'
          ? "\n\nLO3 offset level correction missing!\nPlease follow the instructions from Service "
            "Circular:\n\"Some instruments produce a step in the resolution filter curve\""
          : FailureText("\n\nService function 2.0.5.0 failed.\ndiag:serv:sfun? '2.0.5.0' -> %c",
                        FirstCharacter(answer));
  ReportFailure(window, text);
  PrintFailed(7);
  return 0;
}

int MeasureCalFrequencyLevelError(StatusSink* window, std::uint32_t path) {
  Print(platform::FormatText("Setting RF generator to 65.8333333 MHz @ %.3f dBm ...\n",
                             GetGenerator().GetLevel()));
  // Given in Hz: 65833333.3 Hz is the 65.8333333 MHz announced above.
  GetGenerator().SetFrequency(65833333.3);
  GetGenerator().SendFrequency();

  // Without a preselector, the generator's stored level is sent unchanged and a single service
  // query judges the step.
  if (!GetAnalyzer().HasPreselector()) {
    GetGenerator().SendLevel();
    return RunJudgedStep(window,
                         {"Level error at cal frequency ... ", "diag:serv:sfun? '2.0.5.1'", 5,
                          "\n\nService function 2.0.5.1 failed.\ndiag:serv:sfun? "
                          "'2.0.5.1' -> %c"});
  }

  // With a preselector, two levels are measured in turn, each with its own query. For example,
  // path 2 measures at -19 dBm, then at 11 dBm.
  const CalFrequencyLevels levels = CalFrequencyLevelsOf(path);
  SetAndSendLevel(levels.first);
  Print("Level error at cal frequency ... ");
  std::string answer = QueryAnalyzer(levels.firstQuery);
  if (!Succeeded(answer)) {
    ReportFailure(window, FailureText("\n\nService function 2.0.5.1... failed.\ndiag:serv:sfun? "
                                      "'2.0.5.1' -> %c",
                                      FirstCharacter(answer)));
    PrintFailed(5);
    return 0;
  }
  SetAndSendLevel(levels.second);
  answer = QueryAnalyzer(levels.secondQuery);
  SetAndSendLevel(levels.first);  // always back, before judging
  if (!Succeeded(answer)) {
    ReportFailure(window, FailureText("\n\nService function 2.0.5.1 failed.\ndiag:serv:sfun? "
                                      "'2.0.5.1' -> %c",
                                      FirstCharacter(answer)));
    PrintFailed(5);
    return 0;
  }
  PrintPassed(5);
  return 1;
}

int MeasureCalSignalLevelError(StatusSink* window) {
  // The generator is off during the query. On success it is switched back on; on failure it stays
  // off.
  return RunJudgedStep(
      window,
      {"Level error (cal signal) ... ", "diag:serv:sfun? '2.0.5.3'", 6,
       "\n\nService function 2.0.5.3 failed.\ndiag:serv:sfun? '2.0.5.3' -> %c"},
      [] { GetGenerator().RfOff(); }, [] { GetGenerator().RfOn(); });
}

int AlignIfFrequencyResponse(StatusSink* window) {
  Print("Alignment of IF frequency response");
  GetGenerator().RfOff();
  // Read with room for 2048 characters rather than the default.
  std::string answer = QueryAnalyzer("diag:serv:sfun? '0.7.1'", 2048);
  // The report's header is written before judging, so either outcome writes its result text after
  // it.
  output::WriteResultReport(IfFrequencyResponseHeaderText());
  if (!Succeeded(answer)) {
    ReportFailure(window, FailureText("\n\nService function 0.7.1 failed.\ndiag:serv:sfun? "
                                      "'0.7.1' -> %c",
                                      FirstCharacter(answer)));
    PrintFailed(6, "\n\n");
    output::WriteResultReport(IfFrequencyResponseResultText(false));
    return 0;
  }
  PrintPassed(5, "\n\n");
  output::WriteResultReport(IfFrequencyResponseResultText(true));
  // Only after the first alignment passes: calibration is switched off and a second service
  // sequence runs. RF is on again before that answer is judged.
  SendToAnalyzer("cal:state off");
  SendToAnalyzer("diag:serv:sfun '2.0.24.0.1'");
  answer = QueryAnalyzer("diag:serv:sfun? '2.0.5.0.1'", 2048);
  GetGenerator().RfOn();
  if (!Succeeded(answer)) {
    ReportFailure(window, FailureText("\n\nService function 2.0.5.0.1 failed.\ndiag:serv:sfun? "
                                      "'2.0.5.0.1' -> %c",
                                      FirstCharacter(answer)));
    PrintFailed(6, "\n\n");
    output::WriteResultReport(IfFrequencyResponseResultText(false));
    return 0;
  }
  return 1;
}

std::string SwitchProgramPath() {
  // The switch program is taken from the current directory, not from a search path.
  return platform::CurrentDirectory() + platform::kPathSeparator +
         platform::ProgramFileName("switch");
}

void SwitchRelais(const char* parameters) {
  const std::string program = SwitchProgramPath();
  Print(platform::FormatText("Switch relais (%s) ...\n", program.c_str()));
  platform::GetEnv().StartProgram(program, parameters);  // a missing program is not detected
}

int MeasureTrackingGeneratorLevelError(StatusSink* window) {
  SwitchRelais("R123456");
  // Waits 7.5 s after starting the switch program before prompting or measuring.
  Wait(7500);
  // With a window, the operator is always prompted. In console mode, only an analyzer with a
  // preselector pauses: for 20 s in factory mode, or at a message box otherwise. With neither a
  // window nor a preselector, there is no pause.
  if (window != nullptr) {
    output::ShowMessageBox(window,
                           "Please connect the power sensor to\nthe tracking generator output!",
                           "Attention!", output::MessageBoxIcon::Warning);
  } else if (GetAnalyzer().HasPreselector()) {
    if (GetRunOptions().factoryMode != 0) {
      Wait(20000);
    } else {
      output::ShowMessageBox(nullptr,
                             "Please change power senser\to calibrate the tracking generator "
                             "output!",
                             "Attention!", output::MessageBoxIcon::Warning);
    }
  }

  Print("Level error (tracking generator) ...");
  GetGenerator().RfOff();
  const double attenuation = GetRunOptions().tgAttenuation;
  // The attenuation completes the function id with three decimals. For example, 10 dB gives
  // '2.0.5.4.10.000'.
  const std::string answer =
      QueryAnalyzer(platform::FormatText("diag:serv:sfun? '2.0.5.4.%.3f'", attenuation));
  if (Succeeded(answer)) {
    GetGenerator().RfOn();
    PrintPassed(5);
    return 1;
  }
  // The text is cut by CString, so for an empty answer it ends where the '%c' stood.
  ReportFailure(window, CString(platform::FormatText(
                            "\n\nService function 2.0.5.4.%.3f failed.\ndiag:serv:sfun? "
                            "'2.0.5.4.%.3f' -> %c",
                            attenuation, attenuation, FirstCharacter(answer))));
  PrintFailed(5);
  return 0;
}

int ReadBackCalSignalLevelErrors(StatusSink* /*window*/, CheckedVector<double>* errors,
                                 std::uint32_t range, std::uint32_t path) {
  Print("Read back level error (cal signal) ... ");
  const std::string failure = ReadBackPerSetting(errors, range, path, [](int tableId) {
    // Asked anew for every setting, as the preselector decides the query.
    return platform::FormatText(GetAnalyzer().HasPreselector() ? "diag:serv:sfun? '3.0.8.%i.7'"
                                                               : "diag:serv:sfun? '3.0.8.%i.3'",
                                tableId);
  });
  return ReadBackVerdict(failure, 5);
}

int ReadBackCalFrequencyLevelErrors(StatusSink* /*window*/, CheckedVector<double>* errors,
                                    std::uint32_t range, std::uint32_t path) {
  Print("Read back level error at cal frequency ... ");
  const std::string failure = ReadBackPerSetting(errors, range, path, [](int tableId) {
    // The table id completes the function id. For example, table 12 gives '2.0.5.1.12'.
    return platform::FormatText("diag:serv:sfun? '2.0.5.1.%i'", tableId);
  });
  return ReadBackVerdict(failure, 4);
}

int StopAndReset(StatusSink* window) {
  return RunJudgedStep(window, {"Stop and reset ... ", "diag:serv:sfun? '2.0.5.5'", 7,
                                "\n\nService function 2.0.5.5 failed.\ndiag:serv:sfun? "
                                "'2.0.5.5' -> %c"});
}

int CopyCalToUncal(StatusSink* window) {
  return RunJudgedStep(window, {"Copy cal to uncal ... ", "diag:serv:sfun? '3.0.7'", 7,
                                "\n\nService function 3.0.7 failed.\ndiag:serv:sfun? '3.0.7' -> "
                                "%c"});
}

int EnablePowermeter(StatusSink* window) {
  return RunJudgedStep(window, {"Enable powermeter ... ", "diag:serv:sfun? '1.99.2.1.1'", 7,
                                "\n\nService function (Powermeter) failed.\n-> %c"});
}

int CalibrateTrackingGenerator() {
  Print("Calibrate tracking generator (CAL ALL) ... ");
  // RF is switched off for the calibration and not switched on again here, whichever way the step
  // ends.
  GetGenerator().RfOff();
  const std::string answer = QueryAnalyzer("*CAL?");
  // An empty answer fails: "*CAL?" succeeds with "0".
  if (!answer.empty() && answer[0] == '0') {
    PrintPassed(4);
    return 1;
  }
  PrintFailed(4);
  return 0;
}

int SaveToEeproms() {
  struct Save {
    const char* announcement;
    const char* function;
    bool fitted;
  };
  // The frontend is always saved. The other boards are saved only when the analyzer reports them
  // fitted, and in this order.
  const Save saves[] = {
      {"Save data to Frontend EEPROM ... ", "3.3.1", true},
      {"Save data to Preselector EEPROM ... ", "3.14.1", GetAnalyzer().HasPreselector()},
      {"Save data to FM-Frontend EEPROM ... ", "3.18.1", GetAnalyzer().HasFmFrontend()},
      {"Save data to Extension Board X744 EEPROM ... ", "3.19.1",
       GetAnalyzer().HasExtensionBoard()},
  };
  for (const Save& save : saves) {
    if (!save.fitted) continue;
    Print(save.announcement);
    const std::string answer =
        QueryAnalyzer(platform::FormatText("diag:serv:sfun? '%s'", save.function));
    // Every save answers "1" when the data are in the EEPROM; anything else kept nothing sure.
    if (!Succeeded(answer)) {
      // A failed save ends the loop, so later boards are not written. This failure text goes to
      // the console only.
      Print(CString(
          platform::FormatText("\n\nService function %s failed.\ndiag:serv:sfun? '%s' -> %c",
                               save.function, save.function, FirstCharacter(answer))));
      PrintFailed(6);
      return 0;
    }
  }
  // An analyzer that stopped answering has saved nothing sure.
  if (GetAnalyzer().StoppedAnswering()) {
    PrintFailed(6);
    return 0;
  }
  PrintPassed(6);
  return 1;
}

int ReadBackTrackingGeneratorLevelError(StatusSink* /*window*/, double* levelError) {
  // The stored error passes within 15 dB of the expected value. For example, with a preselector,
  // -20 passes (off by 13) and -25 fails (off by 18). NaN fails the comparison.
  const double expected = GetAnalyzer().HasPreselector() ? -7.0 : -2.0;
  Print("Read back level error (tracking generator) ... ");
  const std::string answer = QueryAnalyzer("diag:serv:sfun? '3.0.8.22005.1'");
  *levelError = platform::TextToDouble(answer.c_str());
  if (std::fabs(*levelError - expected) <= 15.0) {
    PrintPassed(4);
    return 1;
  }
  PrintFailed(4);
  return 0;
}

// Order of precedence: a reason already noted in the state, then analyzer silence, then generator
// silence, then the generator's first refused setting. The result is empty when none of these
// applies.
std::string RunFailureReason() {
  const std::string& noted = GetAcquisitionState().failureReason;
  if (!noted.empty()) return noted;
  if (GetAnalyzer().StoppedAnswering()) return "Reason: the analyzer stopped answering!";
  if (GetGenerator().StoppedAnswering()) return "Reason: the generator stopped answering!";
  if (!GetGenerator().FirstRefusal().empty()) {
    return "Reason: the generator refused a setting: " + GetGenerator().FirstRefusal();
  }
  return {};
}

// The console's and the report's last word on a run that a fault cut short.
void WriteRunFailed(const std::string& reason) {
  // One time value serves both the console block and the report, so the two agree.
  const std::string time = LocalTimeText();
  Print("\n\n", ConsoleColor::Error);
  PrintFailedBlock(time, reason, ConsoleColor::Error);
  output::WriteResultReport(RunFailedText(time, reason));
}

void FinishAcquisition(output::CorrectionPoint* node, StatusSink* window) {
  GetAcquisitionState().runFinished = true;
  // The reason is taken before TryOnceMore and the closing commands, so their outcome cannot
  // change it.
  const std::string failure = RunFailureReason();
  // An analyzer that stopped answering gets one more, bounded, chance to leave the service level.
  if (GetAnalyzer().StoppedAnswering()) GetAnalyzer().TryOnceMore();
  SendToAnalyzer("diag:serv:sfun '1.99.2.1.0'");  // power meter off
  SendToAnalyzer("diag:serv:sfun '2.0.24.0.2'");
  SendToAnalyzer("SYST:PASS:RESET");  // leaves the service level
  // The FAILED block goes into the report while it is still open.
  if (!failure.empty()) WriteRunFailed(failure);
  // Without a serial number there is no name to file the values under, nor a report to go with.
  const std::string serialNumber = GetAnalyzer().GetSerialNumber();
  AcquisitionState::Verdict& verdict = GetAcquisitionState().verdict;
  if (!serialNumber.empty()) {
    verdict.valuesWritten = WriteCsvFile(window, ResultFileBase(serialNumber) + ".csv", node);
    RunRecorder* recorder = GetRunRecorder();
    // RunEnded comes after the value file is written and receives the same one-line failure text
    // the verdict will show.
    if (recorder != nullptr) recorder->RunEnded(node, VerdictFailureText(failure));
    WriteRunPlot(ResultFileBase(serialNumber), node);  // while the history keeps the run
    if (recorder != nullptr) recorder->AwaitRunEnd();
  }
  output::CloseResultReport();
  output::CloseTranscript();
  // The console said so when it happened; the run's last word says it again, and the window too.
  const std::string lost = output::RecordFailure();
  if (!lost.empty()) {
    const std::string text = "The record of this run is incomplete: writing " + lost + ".";
    Print(text + "\n", ConsoleColor::Error);
    output::PostStatus(window, text.c_str(), output::WM_SHOW_ERROR);
  }
  // Without a serial number the base is empty, so PrintVerdict lists no files.
  PrintVerdict(failure, serialNumber.empty() ? std::string() : ResultFileBase(serialNumber),
               window);
}

// Checks each occurrence of the token in the analyzer's option string in turn; the first one not
// followed by a digit counts. For example, in "B91,B9" the first hit is followed by '1' and
// skipped, while the second ends the string, giving 1. An empty token gives 0.
int HasOption(const std::string& token) {
  const std::string& options = GetAcquisitionState().analyzerOptions;
  if (token.empty()) return 0;
  for (std::size_t found = options.find(token); found != std::string::npos;
       found = options.find(token, found + 1)) {
    const std::size_t behind = found + token.size();
    // B91 is not B9.
    if (behind >= options.size() || !std::isdigit(static_cast<unsigned char>(options[behind]))) {
      return 1;
    }
  }
  return 0;
}

int HasTrackingGeneratorOption() { return HasOption("B9"); }

void GetAcquisitionRange(double* start, double* stop) {
  *start = GetStartFrequency();
  *stop = GetStopFrequency();
}

int CheckExternalReference() {
  // The analyzer is reset, switched to the external reference, given 2 s, triggered once and asked
  // for its frequency condition. It is then set back to the internal reference and reset, whatever
  // the answer.
  SendToAnalyzer("*RST;*CLS");
  SendToAnalyzer("INIT:CONT OFF");
  SendToAnalyzer("ROSC:SOUR EXT");
  Wait(2000);
  SendToAnalyzer("INIT:IMM");
  SendToAnalyzer("STAT:QUES:FREQ:COND?");
  const std::string condition = GetAnalyzer().ReadResponse(kResponseSize, true);
  // Parsed before the restoring commands are sent. For example, condition 0 gives 1, while 256 or
  // 258 gives 0.
  const int value = platform::TextToInt(condition.c_str());
  SendToAnalyzer("ROSC:SOUR INT");
  SendToAnalyzer("*RST;*CLS");
  // No answer has shown no signal: an analyzer that stopped answering is no reason to ask the
  // operator to disconnect one.
  if (condition.empty()) return 0;
  // Bit 8 reports that the analyzer found no reference signal at its input.
  return (value & 256) == 0 ? 1 : 0;
}

int CheckGeneratorLevel(StatusSink* window) {
  Print("Checking generator level");
  GetAnalyzer().Write("*RST;*CLS");
  SendToAnalyzer("INIT:CONT OFF");
  SendToAnalyzer("FREQ:CENT 1GHz");
  // Both instruments are brought to 1 GHz, and the generator to -20 dBm with RF on, before
  // anything is measured.
  GetGenerator().Reset();
  GetGenerator().SetFrequency(1e9);
  GetGenerator().SendFrequency();
  SetAndSendLevel(-20);
  GetGenerator().RfOn();
  // A generator that does not take its commands would make every measurement a wrong one.
  if (!GetGenerator().FirstRefusal().empty()) {
    Print("\nThe generator refused a setting: " + GetGenerator().FirstRefusal());
    PrintFailed(3, "\n\n\n");
    const std::string text = "The generator refused a setting:\n" + GetGenerator().FirstRefusal();
    output::PostStatus(window, text.c_str(), output::WM_SHOW_ERROR);
    return 0;
  }

  // In factory mode a power meter still warming up is given up to 29 more tries.
  for (int retries = 0;;) {
    SendToAnalyzer("SENS:PMET:STAT ON");
    SendToAnalyzer("SENS:PMET:FREQ 1GHz");
    SendToAnalyzer("INIT:IMM");
    SendToAnalyzer("FETC:PMET?");
    if (GetRunOptions().useExtRefOnGenerator != 0) GetGenerator().SelectExternalReference();
    // The loop ends as soon as the status byte shows no queued error; the power meter's reading is
    // then read below.
    if ((SerialPollAnalyzer() & bus::kStatusErrorQueue) == 0) break;

    // Reads one entry of the analyzer's error queue. Outside factory mode, that entry is quoted on
    // the first failure.
    SendToAnalyzer("SYST:ERR?");
    const std::string error = GetAnalyzer().ReadResponse(kResponseSize, true);
    // retries counts the failed rounds. In factory mode the 30th failure gives up, which means at
    // most 29 waits of 2 s (58 s).
    if (GetRunOptions().factoryMode != 0 && ++retries < 30) {
      Wait(2000);
      SendToAnalyzer("INIT:IMM");
      continue;
    }
    Print(": FETC:PMET? -> ");
    Print(error);
    Print("\nIs there really a powermeter plugged into the DXQ?");
    PrintFailed(3, "\n\n\n");
    output::ShowMessageBox(window, "Is there really a powermeter plugged into the DXQ?", "Error",
                           output::MessageBoxIcon::Error);
    return 0;
  }

  // Reads the answer to the FETC:PMET? sent in the last round of the loop.
  const double level =
      platform::TextToDouble(GetAnalyzer().ReadResponse(kResponseSize, true).c_str());
  Print(platform::FormatText(" (%6.2f dBm)", level));
  // The test is strictly greater: -25 dBm passes, while -30 dBm fails.
  if (std::isfinite(level) && level > -30.0) {  // an infinite level is no measurement
    PrintPassed(5, "\n\n\n");
    return 1;
  }
  PrintFailed(5, "\n\n\n");
  const std::string text = platform::FormatText(
      "Generator level should be > -30 dBm,\nbut a measurement revealed only %.2f dBm!\n\nPlease "
      "check your device connections!",
      level);
  output::PostStatus(window, text.c_str(), output::WM_SHOW_ERROR);
  return 0;
}

int CalibrateReferenceOscillator(StatusSink* window) {
  // Decides only whether a second tuning follows; the first calibration query is the same either
  // way.
  const bool ovenControlled = HasOption("B4") == 1;
  Print(platform::FormatText("Setting RF generator to 1 GHz @ %.3f dBm ...\n",
                             GetGenerator().GetLevel()));
  GetGenerator().SetFrequency(1e9);
  GetGenerator().SendFrequency();
  GetGenerator().SendLevel();
  GetGenerator().RfOn();

  Print(ovenControlled ? "OCXO calibration ... " : "TCXO calibration ... ");
  std::string answer = QueryAnalyzer("diag:serv:sfun? '2.3.12'");
  if (!Succeeded(answer)) {
    ReportFailure(window, FailureText("\n\nService function 2.3.12 failed.\ndiag:serv:sfun? "
                                      "'2.3.12' -> %c",
                                      FirstCharacter(answer)));
    // The files stay open: the verdict and the DAC line still belong in them, and the finishing
    // step closes them.
    PrintFailed(7);
    return 0;
  }
  PrintPassed(7);
  if (!ovenControlled) return 1;

  // With an oven-controlled oscillator the TCXO is tuned as well.
  Print("TCXO calibration ... ");
  // The status is cleared so that the serial poll after the service call sees only errors queued
  // since.
  SendToAnalyzer("*CLS");
  Wait(1000);
  SendToAnalyzer("diag:serv:sfun '2.3.12.1.0'");
  Wait(1000);
  if (SerialPollAnalyzer() & bus::kStatusErrorQueue) {
    PrintFailed(7);
    return 1;  // the oscillator calibration above stands
  }
  answer = QueryAnalyzer("diag:serv:sfun? '2.3.12'");
  if (Succeeded(answer)) {
    SendToAnalyzer("diag:serv:sfun '2.3.12.1.1'");
    Wait(1000);
    SendToAnalyzer("diag:serv:sfun '2.3.12.3'");
    PrintPassed(7);
    return 1;
  }
  ReportFailure(window, FailureText("\n\nService function 2.3.12 (TCXO) failed.\ndiag:serv:sfun? "
                                    "'2.3.12' -> %c",
                                    FirstCharacter(answer)));
  PrintFailed(7);
  return 0;
}

}  // namespace acquisition
