// The command line: one text of options, each cut out when it is recognised; what is left over is
// an error.
#pragma once

#include <string>

namespace app {

// Looks for `option` anywhere in `commandLine` (case-sensitive, the first occurrence) and copies
// what follows it up to the next blank into `value`. Cuts the option and its value out of the line
// together with one neighbour: the blank after them or, when they end the line, the character
// before the option. Returns 1 when found, 0 when not or when an argument is missing.
int FindOption(std::string* commandLine, const char* option, std::string* value);

// Applies every option of the line to the run options and the instruments. Returns 1 when the
// program may run, 0 when it must stop: "-help" was given (the help text is printed) or text was
// left over (the "Unknown parameter: " message is printed).
int ParseCommandLine(std::string* commandLine);

}  // namespace app
