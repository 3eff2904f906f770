// dxq-results: the run history of the correction data acquisitions.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "results/results_command.h"
#if defined(DXQ_RESULTS_PLOTS)
#include "ui/plot_file.h"
#endif

int main(int argc, char** argv) {
  // `dxq-results list | head` ends quietly instead of by the signal.
  platform::IgnoreBrokenPipe();
  std::ios::sync_with_stdio(false);
#if defined(DXQ_RESULTS_PLOTS)
  // "plot" draws with the window's chart code, on Qt's offscreen platform. A build without Qt
  // (Windows) registers nothing, and "plot" says that pictures are not available.
  results::RegisterPlotter(&ui::WritePlotFile);
#endif
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return results::RunResultsCommand(arguments, std::cout, std::cerr,
                                      &platform::BinaryStandardOutput);
  } catch (const std::exception& error) {
    std::cerr << "dxq-results: " << error.what() << "\n";
    return results::kExitFailure;
  }
}
