#include "acquisition/acquire.h"

#include "output/console_output.h"

namespace acquisition {

// The sequence itself arrives with the instrument control and the acquisition steps. Until then
// the run says plainly that it cannot measure, so that nobody mistakes an empty run for a result.
void AcquireCorrectionData(output::CorrectionPoint* /*list*/, output::StatusSink* /*window*/) {
  output::PrintMessage("The correction data acquisition is not available in this build.\n",
                       output::ConsoleColor::Warning);
}

}  // namespace acquisition
