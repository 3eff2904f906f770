// The files that every acquisition leaves: the transcript of the console.
#pragma once

#include <string_view>

namespace output {

// Opens (creates anew) the transcript named base + "." + extension in the working folder; a
// transcript already open is closed first. Returns whether it is open.
bool OpenTranscript(std::string_view base, std::string_view extension);
// Closes the transcript if one is open; later texts reach the console only.
void CloseTranscript();
// Appends the text unchanged and flushes it. True when a transcript is open and took all of it.
bool WriteTranscript(std::string_view text);

// Back to the state at process start (tests): no file open.
void ResetResultLog();

}  // namespace output
