/*
 * Runs the dxq-results command line over the stored history of acquisition runs. RunResultsCommand
 * first looks for help, then parses the words into Options and rejects unknown commands. It
 * handles plot itself, then opens the results store and hands it to a Command, which dispatches
 * list, show, compare, export or import. Each command writes text or JSON to the out stream and
 * its errors to the err stream. Usage problems are thrown as UsageError and end with the usage
 * text and kExitUsage, while store, file and write failures return kExitFailure. Pictures are
 * drawn through a plotter function set by RegisterPlotter, and plot reports that pictures are
 * unavailable while none is set.
 */
#include "results/results_command.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "acquisition/report_sections.h"
#include "platform/number_text.h"
#include "results/compare.h"
#include "results/result_store.h"
#include "results/value_file_record.h"

namespace results {
namespace {

using platform::FormatText;

// The whole text is printed on the out stream for --help, and after every usage error on the err
// stream; the --store wording is chosen per platform at compile time.
constexpr const char* kUsage =
    "Usage: dxq-results [--store LOCATION] [--json] COMMAND [ARGUMENTS]\n"
    "\n"
    "The history of the correction data acquisitions.\n"
    "\n"
    "Commands:\n"
    "  list [SERIAL]                the runs, newest first (of one analyzer with SERIAL)\n"
    "  show RUN                     one run's summary\n"
    "  compare SERIAL [RUN_A RUN_B] the analyzer's last complete run against the one before\n"
    "                               (or RUN_B against RUN_A): per path and setting the largest\n"
    "                               and the mean difference, and the change of the steepest\n"
    "                               gradient\n"
    "  export RUN [FILE]            the run's value file, as the run wrote it (to standard\n"
    "                               output without FILE)\n"
    "  import FILE...               value files of earlier runs into the history (a file\n"
    "                               already there is not entered again)\n"
    "  plot FILE.csv|RUN [PNG]      the correction curves of a value file or a stored run as\n"
    "                               a picture (default: the file's name with .png, or\n"
    "                               run_RUN.png)\n"
    "\n"
    "Options:\n"
#if defined(_WIN32)
    "  --store LOCATION   the results store: an SQLite file (this build has no\n"
    "                     PostgreSQL back end)\n"
    "                     (default: %DXQ_RESULTS%, else\n"
    "                     %LOCALAPPDATA%\\Kalvenhoff\\DXQ\\results.sqlite)\n"
#else
    "  --store LOCATION   the results store: an SQLite file or a postgresql:// URI\n"
    "                     (default: $DXQ_RESULTS, else\n"
    "                     ~/.local/share/Kalvenhoff/DXQ/results.sqlite)\n"
#endif
    "  --json             machine-readable output (list, show, compare, import, plot)\n"
    "  --threshold DB     compare: flag differences beyond DB dB (default 1.0)\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// The parsed command line. Options may stand anywhere among the words; the first word that is not
// an option becomes the command and all later ones its arguments.
struct Options {
  // Empty when no --store was given, or when --store= had nothing after it; OpenCommandStore then
  // falls back to the environment.
  std::string store;
  bool json = false;
  double threshold = kDefaultCompareThreshold;
  std::string command;
  std::vector<std::string> arguments;
};

// Thrown only inside this file, for a command line that is not understood.
struct UsageError {
  std::string text;
};

// Accepts only a whole, finite, non-negative number: "1.5" gives 1.5 and "0" is allowed, while "",
// "1.5dB" (parsing stops at the 'd'), "-1" and "inf" are usage errors.
double ThresholdOf(const std::string& text) {
  const char* end = nullptr;
  const double threshold = platform::TextToDouble(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(threshold) || threshold < 0) {
    throw UsageError{"--threshold needs a number of dB, not \"" + text + "\""};
  }
  return threshold;
}

// Scans left to right with no end-of-options marker; a lone "-" is not taken as an option, so it
// can be the command or an argument.
Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--json") {
      options.json = true;
    } else if (argument == "--store" || argument == "--threshold") {
      // Checked before ++i, so a trailing --store or --threshold with no word after it is a usage
      // error instead of a read past the end.
      if (!hasValue) throw UsageError{argument + " needs a value"};
      if (argument == "--store") {
        options.store = arguments[++i];
      } else {
        options.threshold = ThresholdOf(arguments[++i]);
      }
    } else if (argument.rfind("--store=", 0) == 0) {
      // 8 is the length of "--store=", so "--store=runs.sqlite" yields "runs.sqlite".
      options.store = argument.substr(8);
    } else if (argument.rfind("--threshold=", 0) == 0) {
      // 12 is the length of "--threshold=".
      options.threshold = ThresholdOf(argument.substr(12));
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw UsageError{"unknown option " + argument};
    } else if (options.command.empty()) {
      options.command = argument;
    } else {
      options.arguments.push_back(argument);
    }
  }
  return options;
}

// Parsed as a double, so any spelling of a whole number from 1 to 9e15 passes: "12", "12.0" and
// "1.2e1" all give run 12, while "0", "12.5" and "12x" are usage errors. The bound stays below
// 2^53, where every whole number is still exact in a double, before the cast to RunId.
RunId RunIdOf(const std::string& text) {
  const char* end = nullptr;
  const double id = platform::TextToDouble(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || id < 1 || id != std::floor(id) || id > 9e15) {
    throw UsageError{"\"" + text + "\" is no run number"};
  }
  return static_cast<RunId>(id);
}

// Both bounds are inclusive, and the usage error names the command.
void ExpectArguments(const Options& options, std::size_t least, std::size_t most) {
  const std::size_t count = options.arguments.size();
  if (count < least || count > most) {
    throw UsageError{options.command + ": wrong number of arguments"};
  }
}

// Formats as year-month-day hour:minute:second in the machine's local zone, for text output; the
// 32-byte buffer holds the 19 characters with room to spare.
std::string LocalTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The same moment in UTC with the T separator and Z suffix, used in JSON output so the zone is
// explicit.
std::string UtcTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string Json(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      quoted += FormatText("\\u%04x", c);
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

// JSON has no NaN or infinity, so those become null; finite values keep ten significant digits.
std::string JsonNumber(double value) {
  return std::isfinite(value) ? FormatText("%.10g", value) : "null";
}

// A path number with no label is shown as, for example, "path 7".
std::string PathName(std::uint32_t path) {
  const std::string label = acquisition::PathLabel(path);
  return label.empty() ? FormatText("path %u", path) : label;
}

// The points with at least one value outside the tolerance mask.
int PointsNotOk(const RunRecord& run) {
  int notOk = 0;
  for (const PointResult& point : run.end.points) {
    for (const SettingResult& setting : point.settings) {
      if (setting.value && (!setting.inTolerance || !setting.valueOk || !setting.gradientOk)) {
        ++notOk;
        break;
      }
    }
  }
  return notOk;
}

// Runs one store-backed subcommand. It keeps only references, so the options, the store and both
// streams must outlive it.
class Command {
 public:
  Command(const Options& options, ResultStore& store, std::ostream& out, std::ostream& err,
          void (*binaryOut)())
      : options_(options), store_(store), out_(out), err_(err), binaryOut_(binaryOut) {}

  // Only "import" reaches the last line, because RunResultsCommand has already rejected unknown
  // words and handled "plot" before it constructs a Command.
  int Run() {
    const std::string& command = options_.command;
    if (command == "list") return List();
    if (command == "show") return Show();
    if (command == "compare") return Compare();
    if (command == "export") return Export();
    return Import();
  }

 private:
  // Runtime failures are reported this way and give kExitFailure, unlike usage errors, which are
  // thrown.
  int Fail(const std::string& text) {
    err_ << "dxq-results: " << text << "\n";
    return kExitFailure;
  }

  // Without a serial, an empty text is passed to ListRuns. JSON output is an array of objects with
  // UTC times; text output is a fixed-width table with local times.
  int List() {
    ExpectArguments(options_, 0, 1);
    const std::string serial = options_.arguments.empty() ? "" : options_.arguments[0];
    Result<std::vector<RunSummary>> runs = store_.ListRuns(serial);
    if (!runs) return Fail(runs.error());
    if (options_.json) {
      out_ << "[";
      for (std::size_t i = 0; i < runs->size(); ++i) {
        const RunSummary& run = (*runs)[i];
        // The first object is preceded only by a newline and each later one by a comma, so the
        // array never has a trailing comma.
        out_ << (i == 0 ? "\n" : ",\n")
             << FormatText("  {\"id\": %lld, \"start_time\": ", static_cast<long long>(run.id))
             << Json(UtcTime(run.startTime)) << ", \"serial\": " << Json(run.serialNumber)
             << ", \"model\": " << Json(run.model)
             << ", \"outcome\": " << Json(OutcomeWord(run.outcome))
             << ", \"host\": " << Json(run.hostName) << "}";
      }
      // An empty history prints "[]".
      out_ << (runs->empty() ? "]\n" : "\n]\n");
      return kExitOk;
    }
    out_ << FormatText("%6s  %-19s  %-12s  %-8s  %-10s  %s\n", "RUN", "STARTED", "SERIAL", "MODEL",
                       "OUTCOME", "BENCH");
    for (const RunSummary& run : *runs) {
      out_ << FormatText("%6lld  %-19s  %-12s  %-8s  %-10s  %s\n", static_cast<long long>(run.id),
                         LocalTime(run.startTime).c_str(), run.serialNumber.c_str(),
                         run.model.c_str(), OutcomeWord(run.outcome), run.hostName.c_str());
    }
    return kExitOk;
  }

  int Show() {
    ExpectArguments(options_, 1, 1);
    // A malformed run number throws a usage error here, before the store is asked.
    Result<RunRecord> run = store_.GetRun(RunIdOf(options_.arguments[0]));
    if (!run) return Fail(run.error());
    if (options_.json) {
      ShowJson(*run);
    } else {
      ShowText(*run);
    }
    return kExitOk;
  }

  // Prints the outcome line, then one labelled line per field padded to 13 columns, then one line
  // per run option in stored order; absent optional values show as "-".
  void ShowText(const RunRecord& run) {
    const RunStart& start = run.start;
    const RunEnd& end = run.end;
    out_ << FormatText("Run %lld: %s", static_cast<long long>(run.id), OutcomeWord(end.outcome));
    // The reason, and the frequency in whole hertz when one was recorded, are shown only for
    // failed runs.
    if (end.outcome == Outcome::Failed) {
      out_ << " (" << end.failureReason;
      if (end.failureFrequency) out_ << FormatText(" at %.0f Hz", *end.failureFrequency);
      out_ << ")";
    }
    out_ << "\n";
    const std::pair<const char*, std::string> lines[] = {
        {"Analyzer", start.analyzerIdentification},
        {"Serial", start.serialNumber},
        {"Model", start.model},
        {"Firmware", start.firmwareVersion},
        {"Frontend", start.frontendSerial},
        {"Options", start.analyzerOptions},
        {"Generator", start.generatorIdentification},
        {"Bench", start.hostName + " (" + start.userName + ")"},
        {"Started", LocalTime(start.startTime)},
        {"Stopped", end.stopTime != 0 ? LocalTime(end.stopTime) : "-"},
        {"TCXO DAC", end.tcxoDacValue ? std::to_string(*end.tcxoDacValue) : "-"},
        {"IF response", end.ifResponsePassed ? (*end.ifResponsePassed ? "PASSED" : "FAILED") : "-"},
        {"TG path att.",
         end.tgPathAttenuation ? FormatText("%.2f dB", *end.tgPathAttenuation) : "-"},
        {"Points", FormatText("%zu, %d NOT OK", end.points.size(), PointsNotOk(run))},
    };
    for (const auto& [label, value] : lines) out_ << FormatText("%-13s", label) << value << "\n";
    for (const auto& [name, value] : start.options) {
      out_ << FormatText("%-13s", "Run option") << name << " = " << value << "\n";
    }
  }

  // Writes the same fields as ShowText as one JSON object. Absent optional values become null,
  // failure_reason is written for every outcome, and the run options become an object in stored
  // order.
  void ShowJson(const RunRecord& run) {
    const RunStart& start = run.start;
    const RunEnd& end = run.end;
    out_ << "{\n"
         << FormatText("  \"id\": %lld,\n", static_cast<long long>(run.id))
         << "  \"outcome\": " << Json(OutcomeWord(end.outcome)) << ",\n"
         << "  \"failure_reason\": " << Json(end.failureReason) << ",\n"
         << "  \"failure_frequency\": "
         << (end.failureFrequency ? JsonNumber(*end.failureFrequency) : "null") << ",\n"
         << "  \"analyzer\": " << Json(start.analyzerIdentification) << ",\n"
         << "  \"serial\": " << Json(start.serialNumber) << ",\n"
         << "  \"model\": " << Json(start.model) << ",\n"
         << "  \"firmware\": " << Json(start.firmwareVersion) << ",\n"
         << "  \"frontend_serial\": " << Json(start.frontendSerial) << ",\n"
         << "  \"options\": " << Json(start.analyzerOptions) << ",\n"
         << "  \"generator\": " << Json(start.generatorIdentification) << ",\n"
         << "  \"host\": " << Json(start.hostName) << ",\n"
         << "  \"user\": " << Json(start.userName) << ",\n"
         << "  \"start_time\": " << Json(UtcTime(start.startTime)) << ",\n"
         << "  \"stop_time\": " << (end.stopTime != 0 ? Json(UtcTime(end.stopTime)) : "null")
         << ",\n"
         << "  \"tcxo_dac_value\": "
         << (end.tcxoDacValue ? std::to_string(*end.tcxoDacValue) : "null") << ",\n"
         << "  \"if_response_passed\": "
         << (end.ifResponsePassed ? (*end.ifResponsePassed ? "true" : "false") : "null") << ",\n"
         << "  \"tg_path_attenuation\": "
         << (end.tgPathAttenuation ? JsonNumber(*end.tgPathAttenuation) : "null") << ",\n"
         << "  \"points\": " << end.points.size() << ",\n"
         << "  \"points_not_ok\": " << PointsNotOk(run) << ",\n"
         << "  \"run_options\": {";
    for (std::size_t i = 0; i < start.options.size(); ++i) {
      out_ << (i == 0 ? "" : ", ") << Json(start.options[i].first) << ": "
           << Json(start.options[i].second);
    }
    out_ << "}\n}\n";
  }

  // The two runs to compare, older first: given, or the analyzer's last two complete ones.
  Result<std::pair<RunRecord, RunRecord>> RunsToCompare(const std::string& serial) {
    using Pair = Result<std::pair<RunRecord, RunRecord>>;
    // With three arguments, RUN_A becomes the first (older) record and RUN_B the second. Otherwise
    // the store supplies the latest two runs whose outcome is Complete or Imported.
    std::vector<RunId> ids;
    if (options_.arguments.size() == 3) {
      ids = {RunIdOf(options_.arguments[1]), RunIdOf(options_.arguments[2])};
    } else {
      Result<std::vector<RunId>> latest =
          store_.LatestRuns(serial, {Outcome::Complete, Outcome::Imported}, 2);
      if (!latest) return Pair::Failure(latest.error());
      if (latest->size() < 2) {
        return Pair::Failure("analyzer " + serial + " has fewer than two complete runs");
      }
      // Index 1 goes first and index 0 second, which gives older-first order when LatestRuns lists
      // the newest first.
      ids = {(*latest)[1], (*latest)[0]};
    }
    std::vector<RunRecord> runs;
    for (RunId id : ids) {
      Result<RunRecord> run = store_.GetRun(id);
      if (!run) return Pair::Failure(run.error());
      // Also applies to run numbers given by hand, so naming runs of two different analyzers fails
      // instead of producing numbers.
      if (run->start.serialNumber != serial) {
        return Pair::Failure(FormatText("run %lld is of analyzer %s, not %s",
                                        static_cast<long long>(id), run->start.serialNumber.c_str(),
                                        serial.c_str()));
      }
      runs.push_back(std::move(*run));
    }
    // Both records are present here, since every failure returned earlier.
    return std::make_pair(std::move(runs[0]), std::move(runs[1]));
  }

  int Compare() {
    // Two arguments are a usage error, as are none or more than three.
    if (options_.arguments.size() != 1 && options_.arguments.size() != 3) {
      throw UsageError{"compare: give SERIAL, or SERIAL RUN_A RUN_B"};
    }
    const std::string& serial = options_.arguments[0];
    Result<std::pair<RunRecord, RunRecord>> runs = RunsToCompare(serial);
    if (!runs) return Fail(runs.error());
    // The threshold from --threshold, else kDefaultCompareThreshold, is passed on for CompareRuns
    // to flag settings against.
    const RunComparison comparison = CompareRuns(runs->first, runs->second, options_.threshold);
    if (options_.json) {
      CompareJson(serial, comparison);
    } else {
      CompareText(serial, *runs, comparison);
    }
    return kExitOk;
  }

  void CompareText(const std::string& serial, const std::pair<RunRecord, RunRecord>& runs,
                   const RunComparison& comparison) {
    // The first record's start time is printed next to comparison.older and the second's next to
    // comparison.newer.
    out_ << FormatText(
        "Analyzer %s: run %lld (%s) against run %lld (%s)\n", serial.c_str(),
        static_cast<long long>(comparison.newer), LocalTime(runs.second.start.startTime).c_str(),
        static_cast<long long>(comparison.older), LocalTime(runs.first.start.startTime).c_str());
    out_ << FormatText(
        "%zu points matched, %zu only in run %lld, %zu only in run %lld; "
        "threshold %.2f dB\n\n",
        comparison.matchedPoints, comparison.onlyNewer, static_cast<long long>(comparison.newer),
        comparison.onlyOlder, static_cast<long long>(comparison.older), comparison.threshold);
    out_ << FormatText("%-7s %7s %6s %12s %12s %9s %23s\n", "PATH", "SETTING", "POINTS",
                       "LARGEST dB", "AT MHz", "MEAN dB", "GRADIENT dB/GHz");
    // One row per path and setting, in the comparison's order. The place of the largest difference
    // is shown in MHz, so a largestAt of 2400000000 Hz prints as 2400.000.
    for (const SettingComparison& setting : comparison.settings) {
      // Where nothing moved, no place is named.
      const std::string at = setting.largestDifference != 0.0
                                 ? FormatText("%12.3f", setting.largestAt / 1e6)
                                 : FormatText("%12s", "-");
      // The gradient columns read older -> newer, followed by the signed change.
      out_ << FormatText("%-7s %7zu %6zu %+12.3f %s %+9.3f %7.2f -> %7.2f %+7.2f%s\n",
                         PathName(setting.path).c_str(), setting.setting, setting.points,
                         setting.largestDifference, at.c_str(), setting.meanDifference,
                         setting.olderGradient, setting.newerGradient, setting.gradientChange,
                         setting.exceeds ? "  EXCEEDS" : "");
    }
    std::size_t exceeding = 0;
    // exceeds is a bool, so adding it counts the flagged settings.
    for (const SettingComparison& setting : comparison.settings) exceeding += setting.exceeds;
    out_ << FormatText("\n%zu of %zu settings differ by more than %.2f dB\n", exceeding,
                       comparison.settings.size(), comparison.threshold);
  }

  // Unlike the text form, largest_at_hz stays in hertz and is written even when nothing moved; the
  // top-level exceeds comes from AnyExceeds.
  void CompareJson(const std::string& serial, const RunComparison& comparison) {
    out_ << "{\n  \"serial\": " << Json(serial) << ",\n"
         << FormatText("  \"older\": %lld,\n  \"newer\": %lld,\n",
                       static_cast<long long>(comparison.older),
                       static_cast<long long>(comparison.newer))
         << "  \"threshold_db\": " << JsonNumber(comparison.threshold) << ",\n"
         << "  \"matched_points\": " << comparison.matchedPoints << ",\n"
         << "  \"only_older\": " << comparison.onlyOlder << ",\n"
         << "  \"only_newer\": " << comparison.onlyNewer << ",\n"
         << "  \"exceeds\": " << (comparison.AnyExceeds() ? "true" : "false") << ",\n"
         << "  \"settings\": [";
    for (std::size_t i = 0; i < comparison.settings.size(); ++i) {
      const SettingComparison& setting = comparison.settings[i];
      out_ << (i == 0 ? "\n" : ",\n") << "    {\"path\": " << setting.path
           << ", \"path_label\": " << Json(PathName(setting.path))
           << ", \"setting\": " << setting.setting << ", \"points\": " << setting.points
           << ", \"largest_db\": " << JsonNumber(setting.largestDifference)
           << ", \"largest_at_hz\": " << JsonNumber(setting.largestAt)
           << ", \"mean_db\": " << JsonNumber(setting.meanDifference)
           << ", \"older_gradient_db_per_ghz\": " << JsonNumber(setting.olderGradient)
           << ", \"newer_gradient_db_per_ghz\": " << JsonNumber(setting.newerGradient)
           << ", \"gradient_change_db_per_ghz\": " << JsonNumber(setting.gradientChange)
           << ", \"exceeds\": " << (setting.exceeds ? "true" : "false") << "}";
    }
    out_ << (comparison.settings.empty() ? "]\n}\n" : "\n  ]\n}\n");
  }

  // Writes the stored value file text byte for byte to standard output or to FILE; a run without
  // value file text fails.
  int Export() {
    ExpectArguments(options_, 1, 2);
    const RunId id = RunIdOf(options_.arguments[0]);
    Result<RunRecord> run = store_.GetRun(id);
    if (!run) return Fail(run.error());
    const std::string text = ValueFileText(*run);
    if (text.empty()) {
      return Fail(FormatText("run %lld has no value file", static_cast<long long>(id)));
    }
    if (options_.arguments.size() == 1) {
      // Flushing before binaryOut_ runs ensures that text already buffered goes out first, and
      // only then is the value file written; binaryOut_ may be null.
      out_.flush();
      if (binaryOut_ != nullptr) binaryOut_();
      out_ << text;
      out_.flush();
      // The stream state after the final flush shows whether any part of the write failed.
      return out_ ? kExitOk : Fail("Couldn't write to standard output");
    }
    const std::string& fileName = options_.arguments[1];
    // Opened in binary mode and truncated, so an existing file is replaced and line endings are
    // written as stored.
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    // Checked after close, so an error while writing the last buffered bytes also counts.
    if (!file) return Fail("Couldn't write file " + fileName);
    return kExitOk;
  }

  // The run of the analyzer whose value file is this text, if the history has one: a file
  // imported twice, or the file of a run that recorded itself, is one run, not two.
  Result<std::optional<RunId>> RunWithValueFile(const RunRecord& file) {
    using Found = Result<std::optional<RunId>>;
    // Every run of the same serial is loaded and its value file text compared in full with the
    // file's, so the cost grows with that analyzer's history; the first equal run is returned.
    Result<std::vector<RunSummary>> runs = store_.ListRuns(file.start.serialNumber);
    if (!runs) return Found::Failure(runs.error());
    const std::string text = ValueFileText(file);
    for (const RunSummary& summary : *runs) {
      Result<RunRecord> run = store_.GetRun(summary.id);
      if (!run) return Found::Failure(run.error());
      if (ValueFileText(*run) == text) return std::optional<RunId>(summary.id);
    }
    return std::optional<RunId>();
  }

  // The run the file became or already was; an error text when it is neither.
  Result<std::pair<RunId, bool>> ImportOne(const RunRecord& file) {
    using Imported = Result<std::pair<RunId, bool>>;
    // The bool is true only when a new run was recorded, and false when an equal value file was
    // already stored.
    Result<std::optional<RunId>> known = RunWithValueFile(file);
    if (!known) return Imported::Failure(known.error());
    if (*known) return std::make_pair(**known, false);
    Result<RunId> id = store_.RecordRun(file.start, file.end);
    if (!id) return Imported::Failure(id.error());
    return std::make_pair(*id, true);
  }

  int Import() {
    // There is no upper bound on the number of files. A file that cannot be read or stored is
    // reported on err, and the remaining files are still processed. The exit status is
    // kExitFailure if any file failed, and the JSON array then lists only the files that
    // succeeded.
    ExpectArguments(options_, 1, static_cast<std::size_t>(-1));
    int status = kExitOk;
    if (options_.json) out_ << "[";
    bool first = true;
    for (const std::string& fileName : options_.arguments) {
      Result<RunRecord> run = ReadValueFileRun(fileName);
      // A read failure is carried into the same Result, so both kinds of failure take the one
      // error path below.
      Result<std::pair<RunId, bool>> imported =
          run ? ImportOne(*run) : Result<std::pair<RunId, bool>>::Failure(run.error());
      if (!imported) {
        status = Fail(imported.error());
        continue;
      }
      // run holds a record here, because imported can only succeed when the read did.
      const auto [id, added] = *imported;
      if (options_.json) {
        out_ << (first ? "\n" : ",\n") << "  {\"file\": " << Json(fileName)
             << FormatText(", \"id\": %lld", static_cast<long long>(id))
             << ", \"serial\": " << Json(run->start.serialNumber)
             << ", \"points\": " << run->end.points.size()
             << ", \"added\": " << (added ? "true" : "false") << "}";
      } else if (added) {
        out_ << FormatText("%s: run %lld (analyzer %s, %zu points)\n", fileName.c_str(),
                           static_cast<long long>(id), run->start.serialNumber.c_str(),
                           run->end.points.size());
      } else {
        out_ << FormatText("%s: already in the history as run %lld\n", fileName.c_str(),
                           static_cast<long long>(id));
      }
      first = false;
    }
    if (options_.json) out_ << (first ? "]\n" : "\n]\n");
    return status;
  }

  const Options& options_;
  ResultStore& store_;
  std::ostream& out_;
  std::ostream& err_;
  void (*binaryOut_)();
};

// Shared by RegisterPlotter and Plot; it stays null until a plotter is registered, and Plot treats
// null as a build without chart code.
Plotter& RegisteredPlotter() {
  static Plotter plotter = nullptr;
  return plotter;
}

// The store at --store's location, else $DXQ_RESULTS's, else the default.
Result<std::unique_ptr<ResultStore>> OpenCommandStore(const Options& options) {
  return OpenResultStore(options.store.empty() ? LocationFromEnvironment() : options.store);
}

// plot FILE.csv|RUN [PNG]: a value file is drawn without the store; a run is read from it.
int Plot(const Options& options, std::ostream& out, std::ostream& err) {
  // The lambda reports errors the same way Command::Fail does, since Plot runs without a Command.
  ExpectArguments(options, 1, 2);
  const auto fail = [&err](const std::string& text) {
    err << "dxq-results: " << text << "\n";
    return kExitFailure;
  };
  const std::string& what = options.arguments[0];
  std::unique_ptr<ValueFileList> points;
  std::string picture;
  std::error_code error;
  // Together with the existence check, this decides the source. An existing path is always read as
  // a value file, and a name of digits only that does not exist is a run number. Any other name is
  // read as a file, so its own read error is reported. "17" with no such file draws run 17 into
  // run_17.png; "data.csv" draws into data.png.
  const bool runNumber = !what.empty() && what.find_first_not_of("0123456789") == std::string::npos;
  if (std::filesystem::exists(what, error) || !runNumber) {
    Result<std::unique_ptr<ValueFileList>> read = ValueFileList::Read(what);
    if (!read) return fail(read.error());
    points = std::move(*read);
    picture = std::filesystem::path(what).replace_extension(".png").string();
  } else {
    Result<std::unique_ptr<ResultStore>> store = OpenCommandStore(options);
    if (!store) return fail(store.error());
    // A digit string such as "0" still fails RunIdOf and ends as a usage error.
    Result<RunRecord> run = (*store)->GetRun(RunIdOf(what));
    if (!run) return fail(run.error());
    points = ValueFileList::OfRun(*run);
    picture = "run_" + what + ".png";
  }
  // A PNG name given as the second argument replaces either default.
  if (options.arguments.size() == 2) picture = options.arguments[1];
  // A null list means the source held no points to draw.
  if (points->list() == nullptr) return fail(what + " holds no points to draw");
  // Checked last, so that what is wrong with the input is told in every build.
  if (RegisteredPlotter() == nullptr) {
    return fail("pictures are not available in this build of dxq-results (it has no chart code)");
  }
  std::string problem;
  // problem is passed for the plotter to describe a failure, and its text is appended to the
  // message.
  if (!RegisteredPlotter()(picture, points->list(), points->analyzer(), &problem)) {
    return fail("Couldn't write the picture " + picture + ": " + problem);
  }
  std::size_t count = 0;
  // The points form a singly linked list; the count walks it from first until next is null.
  for (const output::CorrectionPoint* p = points->list()->first; p != nullptr; p = p->next) ++count;
  if (options.json) {
    out << "{\"picture\": " << Json(picture) << ", \"points\": " << count << "}\n";
  } else {
    out << picture << "\n";
  }
  return kExitOk;
}

// Accepts exactly these six words; any other first non-option word is a usage error.
bool IsCommand(const std::string& word) {
  for (const char* command : {"list", "show", "compare", "export", "import", "plot"}) {
    if (word == command) return true;
  }
  return false;
}

// The problem line is followed by a blank line and the full usage text, and the status is
// kExitUsage.
int Usage(std::ostream& err, const std::string& problem) {
  err << "dxq-results: " << problem << "\n\n" << kUsage;
  return kExitUsage;
}

}  // namespace

// Sets the function Plot calls; registering null makes plot report that pictures are unavailable.
void RegisterPlotter(Plotter plotter) { RegisteredPlotter() = plotter; }

int RunResultsCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err, void (*binaryOut)()) {
  // All words are searched for help before parsing, so help wins even over a malformed or unknown
  // option, and even where it stands as the value of --store.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      out << kUsage;
      return kExitOk;
    }
  }
  try {
    const Options options = ParseOptions(arguments);
    // Checking the command word first means a misspelt command never opens the store.
    if (options.command.empty()) return Usage(err, "no command given");
    if (!IsCommand(options.command)) return Usage(err, "unknown command " + options.command);
    // plot is handled before the store is opened, since drawing a value file needs no store; Plot
    // opens the store itself for a run number.
    if (options.command == "plot") return Plot(options, out, err);
    Result<std::unique_ptr<ResultStore>> store = OpenCommandStore(options);
    if (!store) {
      err << "dxq-results: " << store.error() << "\n";
      return kExitFailure;
    }
    // The store object lives in this scope and is passed by reference, so it stays open until the
    // command returns.
    return Command(options, **store, out, err, binaryOut).Run();
  } catch (const UsageError& error) {
    return Usage(err, error.text);
  }
}

}  // namespace results
