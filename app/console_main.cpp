// The program without the window and without the run history: the build for systems that have
// neither Qt nor a database library for it (the Windows cross build). Console mode runs as it does
// in the full program; asked for graphical mode, it says that the window is not available.
#include "app/entry.h"

int main(int argc, char** argv) { return app::ProcessEntry(app::JoinArguments(argc, argv)); }
