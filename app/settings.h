// The settings that graphical mode keeps between runs.
#pragma once

namespace app {

// Loads the stored settings into the run options and the instruments. Returns 0, or the error
// code of the store when it cannot be opened (nothing changes then).
int LoadSettings();

}  // namespace app
