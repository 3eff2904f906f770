// Between the store and the value files: a run's file rebuilt from the store byte for byte, the
// points of the acquisition's list as the store keeps them, and files written before the store
// existed entered into the history.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acquisition/value_file.h"
#include "output/correction_point.h"
#include "results/result_store.h"

namespace results {

// The run's value file exactly as the run wrote it: the kept text where there is one, else the
// header lines and one line per point (acquisition::PointLineText; the last line without line
// feed). Empty for a run that never wrote its file.
std::string ValueFileText(const RunRecord& run);

// The points of the list that `head` belongs to, in list order, each with as many settings as
// the point's slots reach up to its last value (later slots are all the missing mark). The list
// knows only the tolerance verdict; the value and gradient verdicts are true unless the caller
// sets them from the correction data's violations.
std::vector<PointResult> PointsOfList(const output::CorrectionPoint* head);

// A value file as a run for the store: the header's analyzer identification gives serial number,
// model and firmware; outcome Imported; start and stop time the file's time of last writing. The
// header lines are kept as they are, and so is the whole text where the points would not give it
// back byte for byte. An error text for a file that cannot be read or is no value file (v2).
Result<RunRecord> ReadValueFileRun(const std::string& fileName);

// A value file read as the window's Open reads it: its points as a list, and the analyzer that
// wrote it configured from its header (the setting grids its curves are drawn with).
class ValueFileList {
 public:
  // An error text for a file that cannot be read or is no value file.
  static Result<std::unique_ptr<ValueFileList>> Read(const std::string& fileName);
  // A stored run's points, as its value file would be read.
  static std::unique_ptr<ValueFileList> OfRun(const RunRecord& run);
  ~ValueFileList();
  ValueFileList(const ValueFileList&) = delete;
  ValueFileList& operator=(const ValueFileList&) = delete;
  // The list's head; null when the file holds no point.
  const output::CorrectionPoint* list() const { return head_.first != nullptr ? &head_ : nullptr; }
  const instruments::AnalyzerControl& analyzer() const { return origin_.analyzer; }
  const acquisition::ValueFileHeader& header() const { return origin_.header; }

 private:
  ValueFileList() = default;
  output::CorrectionPoint head_;  // fresh: the file's first point fills it
  acquisition::ValueFileOrigin origin_;
};

}  // namespace results
