// The files a run leaves, seen as a whole: an earlier run's set is kept before a new run takes its
// names, and the run's verdict names what it did and where its files are.
#pragma once

#include <string>

#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

// Draws the points of the list that `list` heads into a picture file; false, with the reason in
// `error`, when none was written. The GUI part of the program registers it; without a
// registration (the core's tests) a run leaves no picture.
using PlotWriter = bool (*)(const std::string& fileName, const output::CorrectionPoint* list,
                            std::string* error);
void RegisterPlotWriter(PlotWriter writer);

// Writes base.png by the registered writer; a picture that cannot be written gets a warning line.
void WriteRunPlot(const std::string& base, const output::CorrectionPoint* list);

// Keeps each run in a history beyond its files (the results store registers one; without it the
// files are the only record). The calls come on the run's thread: RunStarted once the run's files
// are open and both instruments are known; RunEnded in the finishing step after the value file is
// written, and AwaitRunEnd after the run's picture is drawn (the history keeps the run meanwhile)
// and before the transcript closes, so that what it prints goes there too. None may hold the run
// up for long.
class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  virtual void RunStarted() = 0;
  // `list` heads the run's points (null without); `failure` is why the run failed, as its verdict
  // says it (empty when it did not fail); AcquisitionState::verdict and ::facts tell the rest.
  virtual void RunEnded(const output::CorrectionPoint* list, const std::string& failure) = 0;
  // Waits, bounded, until the run's end is kept, and says so when it was not.
  virtual void AwaitRunEnd() = 0;
};
void RegisterRunRecorder(RunRecorder* recorder);
RunRecorder* GetRunRecorder();

// Why the run failed, in one line, as its verdict says it: the text the run ended with, then the
// reason of its FAILED block (`reason`). Empty when the run did not fail; an aborted run did not.
std::string VerdictFailureText(const std::string& reason);

// Before a run writes base.rep, base.log, base.csv and base.png: an earlier set of those files is
// renamed to base_YYYYMMDD-HHMMSS.* with the time it was last written (a number added when that
// name is taken), and the console says so. The new run's files keep their plain names.
void KeepEarlierRecord(const std::string& base);

// The run's last lines on the console, after its files are closed (so never in the transcript):
// "Verdict: COMPLETE", "FAILED (why)" or "ABORTED", the points measured and those NOT OK, whether
// the EEPROMs were written, and the paths of the run's files that exist. `reason` is the finishing
// step's reason of a failure that no step's own text tells; `base` is empty without files. With a
// window, the verdict's first line goes to it too.
void PrintVerdict(const std::string& reason, const std::string& base, output::StatusSink* window);

}  // namespace acquisition
