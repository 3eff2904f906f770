// What the acquisition keeps for the whole process, beside the run options.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace acquisition {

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
    std::string failure;  // the text the run ended with (empty: it did not fail)
  } verdict;
};

// The process's one acquisition state.
AcquisitionState& GetAcquisitionState();
// Back to the state at process start (tests).
void ResetAcquisitionState();

}  // namespace acquisition
