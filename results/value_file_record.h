// Between the store and the value files: a run's file rebuilt from the store byte for byte, the
// points of the acquisition's list as the store keeps them, and files written before the store
// existed entered into the history.
#pragma once

#include <string>
#include <vector>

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

}  // namespace results
