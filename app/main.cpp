#include <string>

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

  // The command line as one text, the arguments joined by single blanks.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  const int code = app::ProcessEntry(std::move(commandLine));
  acquisition::RegisterRunRecorder(nullptr);
  return code;
}
