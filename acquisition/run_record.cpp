/*
 * Handles the files a run leaves under one base name (rep, log, csv, png). Before a run,
 * KeepEarlierRecord moves an existing set aside under a name stamped with its time. After the run,
 * PrintVerdict prints the outcome and lists the files that exist. The plot writer and the run
 * recorder are process-wide registrations, held in function-local statics and read through
 * accessors. WriteRunPlot calls the writer only when one is registered and the list has a first
 * point. VerdictFailureText joins the acquisition state's failure text with the finishing step's
 * reason, and PrintVerdict uses it to choose FAILED.
 */
#include "acquisition/run_record.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "acquisition/acquisition_state.h"
#include "acquisition/step_support.h"
#include "platform/file_system.h"
#include "platform/number_text.h"
#include "platform/process.h"

namespace acquisition {
namespace {

namespace fs = std::filesystem;
using output::ConsoleColor;

// One run's set of extensions. KeepEarlierRecord and AnyExists search for these four; PrintVerdict
// keeps its own table of the same four.
constexpr const char* kExtensions[] = {"rep", "log", "csv", "png"};

PlotWriter& RegisteredPlotWriter() {
  static PlotWriter writer = nullptr;
  return writer;
}

// Goes from the file clock through the system clock to local time. localtime_r fills a
// caller-owned tm, so no shared static buffer is involved. The 32-byte buffer holds the
// 15-character stamp.
std::string WrittenAt(fs::file_time_type time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// An error from fs::exists counts as "absent", so an unreadable candidate name is treated as free.
bool AnyExists(const std::string& base) {
  std::error_code error;
  for (const char* extension : kExtensions) {
    if (fs::exists(base + "." + extension, error)) return true;
  }
  return false;
}

// Line feeds become spaces, so a multi-line failure text fits inside the verdict's single line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

RunRecorder*& RegisteredRecorder() {
  static RunRecorder* recorder = nullptr;
  return recorder;
}

}  // namespace

void RegisterRunRecorder(RunRecorder* recorder) { RegisteredRecorder() = recorder; }

RunRecorder* GetRunRecorder() { return RegisteredRecorder(); }

void RegisterPlotWriter(PlotWriter writer) { RegisteredPlotWriter() = writer; }

void WriteRunPlot(const std::string& base, const output::CorrectionPoint* list) {
  // Returns silently when there is no writer, no list, or a head whose first link is null.
  if (RegisteredPlotWriter() == nullptr || list == nullptr || list->first == nullptr) return;
  const std::string fileName = base + ".png";
  std::string error;
  if (!RegisteredPlotWriter()(fileName, list, &error)) {
    Print(
        platform::FormatText("Couldn't write the plot %s: %s!\n", fileName.c_str(), error.c_str()),
        ConsoleColor::Warning);
  }
}

void KeepEarlierRecord(const std::string& base) {
  std::error_code error;
  // The newest write time among the existing files names the kept set. A set written over several
  // seconds therefore gets the time of its last file. A file whose time cannot be read does not
  // take part.
  fs::file_time_type newest = fs::file_time_type::min();
  bool found = false;
  for (const char* extension : kExtensions) {
    const fs::path file = base + "." + extension;
    if (!fs::exists(file, error)) continue;
    found = true;
    const fs::file_time_type written = fs::last_write_time(file, error);
    if (!error && written > newest) newest = written;
  }
  if (!found) return;
  const std::string stamped = base + "_" + WrittenAt(newest);
  std::string kept = stamped;
  // Numbers from 2 upward until no file of the candidate exists. For example, if base_X is taken,
  // try base_X-2, then base_X-3.
  for (int number = 2; AnyExists(kept); ++number) kept = stamped + "-" + std::to_string(number);
  bool allKept = true;
  for (const char* extension : kExtensions) {
    const std::string file = base + "." + extension;
    if (!fs::exists(file, error)) continue;
    // A failed rename leaves that file under its plain name, where the new run will write over it.
    // The remaining files are still moved.
    fs::rename(file, kept + "." + extension, error);
    if (error) {
      allKept = false;
      Print(platform::FormatText("Couldn't keep %s as %s.%s: %s! The new run replaces it.\n",
                                 file.c_str(), kept.c_str(), extension, error.message().c_str()),
            ConsoleColor::Error);
    }
  }
  // The summary line appears only when every existing file was moved; otherwise only the error
  // lines are printed.
  if (allKept) Print("The files of the previous run are kept as " + kept + ".*\n");
}

std::string VerdictFailureText(const std::string& reason) {
  const AcquisitionState::Verdict& verdict = GetAcquisitionState().verdict;
  // An aborted run gives empty text, as does a run with neither a noted failure nor a reason.
  if (verdict.aborted || (verdict.failure.empty() && reason.empty())) return {};
  std::string why = OneLine(!verdict.failure.empty() ? verdict.failure : reason);
  // When both are present, the state's failure comes first and the reason follows after "; ".
  if (!verdict.failure.empty() && !reason.empty()) why += "; " + OneLine(reason);
  return why;
}

void PrintVerdict(const std::string& reason, const std::string& base, output::StatusSink* window) {
  const AcquisitionState::Verdict& verdict = GetAcquisitionState().verdict;
  std::string outcome;
  ConsoleColor color = ConsoleColor::Error;
  if (verdict.aborted) {
    outcome = "ABORTED";
  } else if (const std::string why = VerdictFailureText(reason); !why.empty()) {
    outcome = "FAILED (" + why + ")";
  } else {
    outcome = "COMPLETE";
    // A complete run is shown in the success colour only when no point was NOT OK; otherwise it is
    // shown as a warning.
    color = verdict.notOk == 0 ? ConsoleColor::Success : ConsoleColor::Warning;
  }
  const std::string notOk =
      verdict.notOk == 0 ? "none NOT OK" : platform::FormatText("%d NOT OK", verdict.notOk);
  const std::string points = verdict.points == 1
                                 ? std::string("1 point")
                                 : platform::FormatText("%d points", verdict.points);
  const std::string line = platform::FormatText(
      "Verdict: %s: %s, %s; %s", outcome.c_str(), points.c_str(), notOk.c_str(),
      verdict.saved ? "the correction data are saved in the analyzer's EEPROMs."
                    : "nothing was saved to the analyzer's EEPROMs.");
  Print("\n" + line + "\n", color);
  std::string files;
  if (!base.empty()) {
    // Each listed path is the current directory, the separator, then base.ext. Only files that
    // exist at this moment are listed.
    const std::string folder = platform::CurrentDirectory() + platform::kPathSeparator;
    const struct {
      const char* label;
      const char* extension;
    } kinds[] = {{"Report:     ", "rep"},
                 {"Transcript: ", "log"},
                 {"Values:     ", "csv"},
                 {"Plot:       ", "png"}};
    std::error_code error;
    for (const auto& kind : kinds) {
      const std::string name = base + "." + kind.extension;
      if (fs::exists(name, error)) files += kind.label + folder + name + "\n";
    }
  }
  Print(files);
  // The window receives the same verdict line and the same file list as the console.
  if (window != nullptr) window->ShowVerdict(line, files);
}

}  // namespace acquisition
