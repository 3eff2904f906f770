// Two further steps of the acquisition for analyzers with a preselector: the temperature
// coefficients from a file, and the calibration of the FM frontend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/status.h"

namespace acquisition {

// One row of the coefficient file.
struct TemperatureCoefficientRow {
  std::int32_t number = 0;
  bool preamp = false;  // a row for the settings with the preamplifier on
  float coefficients[7] = {};
};

// The rows of a coefficient file's text: a header word, then up to 18 rows
// "number;c1;c2;c3;c4;c5;c6;c7;flag". Reading stops at the end, after 18 rows or at the first row
// that does not parse. A coefficient that is NaN, infinite or of a magnitude beyond 1000 also ends
// it, and `problem` (when given) names it; otherwise `problem` is left empty.
std::vector<TemperatureCoefficientRow> ParseTemperatureCoefficients(const std::string& text,
                                                                    std::string* problem = nullptr);

// The text of a coefficient file, read line by line: nothing for a file that cannot be opened, and
// nothing with `problem` set for one of more than 64 KiB or with a line of more than 1024
// characters (a large file is refused by its size before it is read).
std::optional<std::string> ReadTemperatureCoefficientText(const std::string& fileName,
                                                          std::string* problem);

// Writes one coefficient per setting of every path and range into the analyzer. A file that is
// missing, too large, holds a coefficient that is no sane finite number, lacks the rows of either
// preamplifier state, or has too few rows for a setting is reported FAILED (with the reason where
// it is more than a missing file) and nothing is written.
void WriteTemperatureCoefficients(const std::string& fileName);

int SetUpFmMeasurement(output::StatusSink* window);
int ResetFmMeasurement(output::StatusSink* window);
// 0 without FM frontend and extension board; else the result of the final reset.
int CalibrateFmFrontend(std::uint32_t path, output::StatusSink* window);

}  // namespace acquisition
