// dxq-results: the run history of the correction data acquisitions.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "results/results_command.h"
#include "ui/plot_file.h"

int main(int argc, char** argv) {
  // `dxq-results list | head` ends quietly instead of by the signal.
  platform::IgnoreBrokenPipe();
  std::ios::sync_with_stdio(false);
  // "plot" draws with the window's chart code, on Qt's offscreen platform.
  results::RegisterPlotter(&ui::WritePlotFile);
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return results::RunResultsCommand(arguments, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "dxq-results: " << error.what() << "\n";
    return results::kExitFailure;
  }
}
