// The files that every acquisition leaves: the result report and the transcript of the console.
#pragma once

#include <string_view>

namespace output {

// Opens (creates anew) the result report named base + "." + extension in the working folder; a
// report already open is closed first. Returns whether it is open. A report that cannot be
// created is not reported: later writes are dropped.
bool OpenResultReport(std::string_view base, std::string_view extension);
// Closes the report if one is open; later writes do nothing.
void CloseResultReport();
// Appends the finished text unchanged (never interpreted as a format) and flushes it. False when
// no report is open or the file took less than the whole text (then nothing is flushed).
bool WriteResultReport(std::string_view text);

// Opens (creates anew) the transcript named base + "." + extension in the working folder; a
// transcript already open is closed first. Returns whether it is open.
bool OpenTranscript(std::string_view base, std::string_view extension);
// Closes the transcript if one is open; later texts reach the console only.
void CloseTranscript();
// Appends the text unchanged and flushes it. True when a transcript is open and took all of it.
bool WriteTranscript(std::string_view text);

// Back to the state at process start (tests): neither file open.
void ResetResultLog();

}  // namespace output
