// The program without the window and without the run history: the build for systems that have
// neither Qt nor a database library for it (the Windows cross build). Console mode runs as it does
// in the full program; asked for graphical mode, it says that the window is not available.
#include <string>

#include "app/entry.h"

int main(int argc, char** argv) {
  // The command line as one text, the arguments joined by single blanks.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return app::ProcessEntry(std::move(commandLine));
}
