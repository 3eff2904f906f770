#include "acquisition/run_record.h"
#include "app/entry.h"
#include "results/run_recorder.h"
#include "ui/gui_startup.h"

int main(int argc, char** argv) {
  // Graphical mode's window and settings store; Qt starts only when the window is opened.
  ui::RegisterGui(argc, argv);
  // Every run goes into the run history as well; the recorder's end waits for the last record.
  results::StoreRecorder recorder;
  acquisition::RegisterRunRecorder(&recorder);

  const int code = app::ProcessEntry(app::JoinArguments(argc, argv));
  acquisition::RegisterRunRecorder(nullptr);
  return code;
}
