// Both instruments at once.
#pragma once

namespace instruments {

// Opens the generator's connection, then the analyzer's; results are not looked at.
void ConnectInstruments();
// Closes the generator's connection, then the analyzer's.
void DisconnectInstruments();

}  // namespace instruments
