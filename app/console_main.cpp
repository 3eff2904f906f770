// The program without the window: the build for systems that have no Qt for it (the Windows cross
// build). Console mode runs as it does in the full program, its runs recorded in the run history;
// asked for graphical mode, it says that the window is not available.
#include "acquisition/run_record.h"
#include "app/entry.h"
#include "results/run_recorder.h"

int main(int argc, char** argv) {
  // Every run goes into the run history; the recorder's end waits for the last record.
  results::StoreRecorder recorder;
  acquisition::RegisterRunRecorder(&recorder);

  const int code = app::ProcessEntry(app::JoinArguments(argc, argv));
  acquisition::RegisterRunRecorder(nullptr);
  return code;
}
