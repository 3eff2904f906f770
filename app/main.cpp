#include <string>

#include "app/entry.h"
#include "ui/graphical_mode.h"

int main(int argc, char** argv) {
  // Graphical mode's window and settings store; Qt starts only when the window is opened.
  ui::RegisterGraphicalMode(argc, argv);

  // The command line as one text, the arguments joined by single blanks.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return app::ProcessEntry(std::move(commandLine));
}
