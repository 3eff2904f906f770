#include "bus/bus_libraries.h"

namespace bus {

// The binding itself comes with the GPIB and VISA layer; until then neither library is bound and
// only start-up's calls exist.
void LoadBusLibraries(const char* /*visaLibraryName*/) {}

void UnloadBusLibraries() {}

}  // namespace bus
