// One complete acquisition of the analyzer's level-correction data, from the connection check to
// the saving of the new data in the analyzer's EEPROMs.
#pragma once

#include <string>

#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

// Runs one acquisition. Appends a point behind `list` for every evaluated frequency when a list is
// given; reports to `window` when one is given (graphical mode). Success and failure are told only
// by the console, the result report and, with a window, its message boxes.
void AcquireCorrectionData(output::CorrectionPoint* list, output::StatusSink* window);

// Identifies both instruments, keeps the analyzer's option list and, unless quiet, opens the
// result report and the transcript and writes their header. 1 when the bus reported no error
// after the option query.
int PrepareAcquisition(int quiet);

// What the run and the scan tell when an instrument did not answer, e.g. "Couldn't connect to
// analyzer and generator!". Empty when both answered.
std::string ConnectionFailureText(bool analyzerAnswered, bool generatorAnswered);

// The user's abort: the run ends ABORTED after the point or the step in progress; once the save
// to the EEPROMs has begun it is only told to have come too late.
void AbortAcquisition();

}  // namespace acquisition
