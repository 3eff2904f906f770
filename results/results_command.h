// The companion program dxq-results: the run history of the store on the command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "instruments/analyzer_control.h"
#include "output/correction_point.h"

namespace results {

// Exit codes of dxq-results.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program's name). Results go to `out`, errors and the usage
// to `err`. The store is --store's location, else $DXQ_RESULTS, else the default SQLite file.
// `binaryOut`, when given, is called once before "export" writes a value file's bytes to `out`:
// the program makes its standard output binary there (platform::BinaryStandardOutput), so that the
// file keeps its line ends on Windows while the other commands' text keeps the system's.
int RunResultsCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err, void (*binaryOut)() = nullptr);

// Draws the points of the list that `list` heads, with the setting grids of `analyzer`, into a
// PNG file; false, with the reason in `error`, when none was written. The companion program
// registers the chart's code; without a registration "plot" fails and says so.
using Plotter = bool (*)(const std::string& fileName, const output::CorrectionPoint* list,
                         const instruments::AnalyzerControl& analyzer, std::string* error);
void RegisterPlotter(Plotter plotter);

}  // namespace results
