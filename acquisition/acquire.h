// One complete acquisition of the analyzer's level-correction data.
#pragma once

#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

// Runs one acquisition. Appends a point behind `list` for every measured frequency when a list is
// given; reports to `window` when one is given (graphical mode). Success and failure are reported
// only on the console, in the result log and in the window's message boxes.
void AcquireCorrectionData(output::CorrectionPoint* list, output::StatusSink* window);

}  // namespace acquisition
