#include "acquisition/run_options.h"

namespace acquisition {

RunOptions& GetRunOptions() {
  static RunOptions options;
  return options;
}

void ResetRunOptions() { GetRunOptions() = RunOptions(); }

}  // namespace acquisition
