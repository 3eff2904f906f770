// The companion program dxq-results: the run history of the store on the command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace results {

// Exit codes of dxq-results.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program's name). Results go to `out`, errors and the usage
// to `err`. The store is --store's location, else $DXQ_RESULTS, else the default SQLite file.
int RunResultsCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err);

}  // namespace results
