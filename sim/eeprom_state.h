// The simulated analyzer's EEPROMs as kept across runs (--state DIR): one JSON file per analyzer,
// named after its serial number, holding what each module's EEPROM was told to save.
//
//   { "serialNumber": "101234/003",
//     "frontend":    { "corrections": { "22006": { "1": 1.234, ... } }, "calFrequencyErrors":
//     {...},
//                      "calSignalErrors": {...}, "temperatureCoefficients": {...},
//                      "tcxoDac": 128, "tgLevelError": -1.6 },
//     "preselector": { "corrections": {...}, ... },
//     "fmFrontend":  { "fmCalibration": { "2.0.5.30": { "7000": 0.12 } } },
//     "extensionBoard": { ... } }
//
// Only the modules saved so far appear. A save writes a temporary file beside the state file and
// renames it over the old one, so that a reader never sees half a file.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace sim {

// The correction data of the analyzer, or of one of its EEPROMs.
struct CorrectionStore {
  std::map<int, std::map<int, double>> corrections;  // table -> point -> dB
  std::map<int, double> calFrequencyErrors;          // table -> dB
  std::map<int, double> calSignalErrors;             // table -> dB
  std::map<int, double> temperatureCoefficients;     // table -> coefficient
  std::optional<int> tcxoDac;
  std::optional<double> tgLevelError;  // dB
  // Service function -> frequency in 10 kHz units -> dB.
  std::map<std::string, std::map<long, double>> fmCalibration;

  bool operator==(const CorrectionStore&) const = default;
};

// Module name ("frontend", "preselector", "fmFrontend", "extensionBoard") -> its EEPROM.
using EepromImage = std::map<std::string, CorrectionStore>;

// "101234/003" -> "101234_003.json": every character but letters, digits, '.', '-' and '_'
// becomes '_'.
std::string StateFileName(const std::string& serialNumber);

// Reads DIR/<serial>.json. A missing file is an empty image and no error; an unreadable or
// malformed one gives false and a message.
bool LoadEepromImage(const std::string& directory, const std::string& serialNumber,
                     EepromImage* image, std::string* error);
// Writes the image atomically; false and a message when the directory or the file cannot be
// written.
bool SaveEepromImage(const std::string& directory, const std::string& serialNumber,
                     const EepromImage& image, std::string* error);

}  // namespace sim
