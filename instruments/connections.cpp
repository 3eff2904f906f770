/*
 * Opens or closes both instruments' bus connections with one call, for callers that always use
 * them together.
 */
#include "instruments/connections.h"

#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"

namespace instruments {

void ConnectInstruments() {
  GetGenerator().Connect();
  GetAnalyzer().Connect();
}

void DisconnectInstruments() {
  GetGenerator().Disconnect();
  GetAnalyzer().Disconnect();
}

}  // namespace instruments
