// The options of a run: written by the command line, the settings and the parameters dialog,
// read by the acquisition.
#pragma once

#include <cstdint>

namespace acquisition {

struct RunOptions {
  std::uint32_t guiMode = 1;  // 1 graphical mode, 0 console mode ("-nogui")
  std::uint32_t expertMode = 0;
  std::uint32_t autoStop = 1;
  std::uint32_t noAutoStop = 0;
  std::uint32_t displayUpdate = 0;
  std::uint32_t noDisplayUpdate = 0;
  std::uint32_t factoryMode = 0;
  std::uint32_t readBack = 1;
  std::uint32_t noReadBack = 0;
  std::uint32_t calibrateTg = 1;
  double tgAttenuation = 0.0;   // dB
  double startFrequency = 0.0;  // Hz
  std::uint32_t startFrequencyGiven = 0;
  double stopFrequency = 0.0;  // Hz
  std::uint32_t stopFrequencyGiven = 0;
  double minGradient = -40.0;  // dB/GHz
  double maxGradient = 40.0;   // dB/GHz
  double minAbs = -10.0;       // dB
  double maxAbs = 30.0;        // dB
  std::uint32_t useExtRefOnGenerator = 0;

  // Each of these is on when its option is set and its "no" option (the command line's) is not.
  // Every stored value read back and judged, point by point.
  bool ReadBackOn() const { return readBack != 0 && noReadBack == 0; }
  // The run stops at the first point that fails.
  bool AutoStopOn() const { return autoStop != 0 && noAutoStop == 0; }
  // The analyzer's display follows the measurement.
  bool DisplayUpdateOn() const { return displayUpdate != 0 && noDisplayUpdate == 0; }
};

// The process's one set of run options.
RunOptions& GetRunOptions();
// Back to the defaults (tests).
void ResetRunOptions();

// The effective start frequency of a run, in Hz: the given one when it was set, otherwise the
// larger of the analyzer's and the generator's lower limits, the range that both can cover.
double GetStartFrequency();
// The effective stop frequency, in Hz: the given one, otherwise the smaller of the upper limits.
double GetStopFrequency();

}  // namespace acquisition
