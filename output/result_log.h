// The files that every acquisition leaves: the result report and the transcript of the console.
#pragma once

#include <string>
#include <string_view>

namespace output {

// Opens (creates anew) the result report named base + "." + extension in the working folder; a
// report already open is closed first. Returns whether it is open. A report that cannot be
// created is not reported: later writes are dropped.
bool OpenResultReport(std::string_view base, std::string_view extension);
// Closes the report if one is open; later writes do nothing. False when the close lost what was
// still buffered.
bool CloseResultReport();
// Appends the finished text unchanged (never interpreted as a format) and flushes it. False when
// no report is open or the file took less than the whole text (then nothing is flushed).
bool WriteResultReport(std::string_view text);

// Opens (creates anew) the transcript named base + "." + extension in the working folder; a
// transcript already open is closed first. Returns whether it is open.
bool OpenTranscript(std::string_view base, std::string_view extension);
// Closes the transcript if one is open; later texts reach the console only. False as above.
bool CloseTranscript();
// Appends the text unchanged and flushes it. True when a transcript is open and took all of it.
bool WriteTranscript(std::string_view text);

// A write, flush or close of the report or the transcript that failed since they were opened:
// "wqt_1.rep failed: No space left on device" (both, comma-separated; empty: none). The first
// failure of each file is told on the console at once, in the error colour.
std::string RecordFailure();

// A new run: what an earlier run's files lost is no longer told.
void ForgetRecordFailure();

// Back to the state at process start (tests): neither file open.
void ResetResultLog();

}  // namespace output
