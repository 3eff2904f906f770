// What the acquisition keeps for the whole process, beside the run options.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace acquisition {

// One judged setting of a point: its value (kMissingValue where none was read) and the three
// verdicts.
struct JudgedSetting {
  double value = 0.0;
  bool inTolerance = false;
  bool valueOk = false;     // within the absolute limits, and read at all
  bool gradientOk = false;  // to the range's previous point
};
struct JudgedPoint {
  double frequency = 0.0;  // Hz
  std::uint32_t path = 0;
  std::uint32_t range = 0;
  std::vector<JudgedSetting> settings;  // in setting order
};

// What the run history keeps of a run beyond its files, gathered as the run goes.
struct RunFacts {
  std::optional<int> tcxoDacValue;
  std::optional<bool> ifResponsePassed;
  std::string calibrationTables;            // the report's calibration tables, in the order written
  std::optional<double> tgPathAttenuation;  // dB: the level error between TG and RF input
  std::optional<double> failureFrequency;   // Hz, of the point the run failed at
  std::vector<JudgedPoint> points;
};

struct AcquisitionState {
  // The analyzer's answer to "*OPT?" (line feed removed), read by the preparation of a run: the
  // option list that the option look-up searches and that every value file repeats.
  std::string analyzerOptions;
  // 1 while a run may go on; the window's Stop clears it, the sweep reads it after every point and
  // the sequence between its steps after the sweep.
  std::atomic<std::uint32_t> continueAcquisition{0};
  // Whether the analyzer has the tracking generator (option "B9"), found during the run.
  std::uint32_t trackingGeneratorOption = 0;
  // Why the run in progress failed, where no step's own text tells it (a refused password, an
  // internal error): the reason line of the FAILED block that the finishing step writes.
  std::string failureReason;
  // The finishing step has run for the run in progress.
  bool runFinished = false;
  // What the run's verdict tells: the points measured and those NOT OK, how it ended.
  struct Verdict {
    int points = 0;
    int notOk = 0;
    bool aborted = false;
    bool saved = false;          // the analyzer stored the correction data
    bool valuesWritten = false;  // the run's value file holds its points
    std::string failure;         // the text the run ended with (empty: it did not fail)
  } verdict;
  RunFacts facts;
};

// The process's one acquisition state.
AcquisitionState& GetAcquisitionState();
// Back to the state at process start (tests).
void ResetAcquisitionState();

}  // namespace acquisition
