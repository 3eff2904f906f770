// The run history: every acquisition as one record in a results store, an SQLite file on the bench
// (the default) or a PostgreSQL database that a line of benches shares.
//
// How a caller records a run:
//
//   Result<std::unique_ptr<ResultStore>> store = OpenResultStore(LocationFromEnvironment());
//   // Without a store the run goes on; the console says why it is not kept.
//   RunStart start;  // once both instruments are identified: identifications, serial, options
//   start.serialNumber = analyzer.GetSerialNumber(); ...; start.startTime = std::time(nullptr);
//   Result<RunId> id = (*store)->OpenRun(start);  // listed as "incomplete" from now on
//   ... the acquisition ...
//   RunEnd end;  // in the finishing step, once the value file is written
//   end.outcome = Outcome::Complete;
//   end.points = PointsOfList(head);  // value_file_record.h; then the value and gradient verdicts
//                                     // from the correction data's violations
//   end.valueFileHeader = acquisition::ValueFileHeaderText(header); ...
//   Result<Done> finished = (*store)->FinishRun(*id, end);  // one transaction: all or nothing
//
// A failed call only means the history misses the run; the run's files are its record.
// A store's calls never throw and never end the process: each returns a value or an error text.
// A call is bounded in time (the SQLite busy time-out, the PostgreSQL connect and statement
// time-outs), so a run that records itself never waits long on its store. One store object serves
// one thread at a time; several processes may write to one store at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace results {

// A value or the text of the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: a value converts implicitly
  static Result Failure(std::string error) { return Result(ErrorText{std::move(error)}); }

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return std::get<T>(state_); }
  T& operator*() { return std::get<T>(state_); }
  const T* operator->() const { return &std::get<T>(state_); }
  T* operator->() { return &std::get<T>(state_); }
  // Empty when there is a value.
  std::string error() const { return ok() ? std::string() : std::get<ErrorText>(state_).text; }

 private:
  struct ErrorText {
    std::string text;
  };
  explicit Result(ErrorText error) : state_(std::move(error)) {}
  std::variant<T, ErrorText> state_;
};

// The value of a call that returns nothing but may fail.
struct Done {};

using RunId = std::int64_t;

// How a run ended. A run that was opened and never finished stays Incomplete; Imported runs came
// from value files written before the store kept them.
enum class Outcome { Incomplete, Complete, Failed, Aborted, Imported };
// "incomplete", "complete", "failed", "aborted", "imported": the store's and the program's word.
const char* OutcomeWord(Outcome outcome);
std::optional<Outcome> OutcomeFromWord(const std::string& word);

// One setting (one value slot) of a point: the correction value or the missing mark, and the three
// verdicts the acquisition gave it.
struct SettingResult {
  std::optional<double> value;  // dB; none where the value file holds the missing mark
  bool valueOk = true;          // within the absolute limits
  bool gradientOk = true;       // the gradient to the range's previous point within its limits
  bool inTolerance = true;      // within the tolerance mask
  bool operator==(const SettingResult&) const = default;
};

// One frequency point of one path and range, with its settings in setting order (at most 18, the
// slots of a value file line).
struct PointResult {
  std::uint32_t path = 0;
  std::uint32_t range = 0;
  double frequency = 0.0;  // Hz
  std::vector<SettingResult> settings;
  bool operator==(const PointResult&) const = default;
};

// What is known when a run starts: the bench, the instruments and the run's options.
struct RunStart {
  std::string analyzerIdentification;  // the "*IDN?" answer
  std::string serialNumber;
  std::string model;
  std::string firmwareVersion;
  std::string frontendSerial;
  std::string analyzerOptions;  // the "*OPT?" answer
  std::string generatorIdentification;
  // The bench: filled by the store with this machine's host name and the user when left empty.
  std::string hostName;
  std::string userName;
  std::int64_t startTime = 0;  // seconds since 1970 (UTC)
  // The run options as name and value text, in the caller's order.
  std::vector<std::pair<std::string, std::string>> options;
  bool operator==(const RunStart&) const = default;
};

// What a run leaves at its end.
struct RunEnd {
  std::int64_t stopTime = 0;  // seconds since 1970 (UTC)
  Outcome outcome = Outcome::Incomplete;
  std::string failureReason;               // Failed only
  std::optional<double> failureFrequency;  // Hz, where a failure happened at a point
  std::optional<int> tcxoDacValue;
  std::optional<bool> ifResponsePassed;     // the IF frequency response alignment's verdict
  std::string calibrationTables;            // as the report shows them
  std::optional<double> tgPathAttenuation;  // dB
  // Lines 1 to 4 of the run's value file, each with its line feed (ValueFileHeaderText): with the
  // points they give the value file again, byte for byte.
  std::string valueFileHeader;
  // The whole value file as read, kept only where header and points do not give it back byte for
  // byte (an imported file that another writer formatted); empty otherwise.
  std::string valueFileText;
  std::vector<PointResult> points;  // in the order of the value file
  bool operator==(const RunEnd&) const = default;
};

// One run as the store keeps it.
struct RunRecord {
  RunId id = 0;
  RunStart start;
  RunEnd end;  // outcome Incomplete and no points while the run was not finished
  bool operator==(const RunRecord&) const = default;
};

// One line of the history.
struct RunSummary {
  RunId id = 0;
  std::int64_t startTime = 0;
  std::string serialNumber;
  std::string model;
  Outcome outcome = Outcome::Incomplete;
  std::string hostName;
};

class ResultStore {
 public:
  virtual ~ResultStore() = default;
  // "SQLite FILE" or "PostgreSQL HOST/DATABASE", for messages.
  virtual std::string Describe() const = 0;

  // Records the start of a run, listed as incomplete until FinishRun.
  virtual Result<RunId> OpenRun(const RunStart& start) = 0;
  // Records the end of an open run in one transaction: its outcome and figures and every point.
  // An error leaves the run as it was (incomplete); a run already finished is refused.
  virtual Result<Done> FinishRun(RunId id, const RunEnd& end) = 0;
  // A whole run at once, in one transaction (imports, tools).
  virtual Result<RunId> RecordRun(const RunStart& start, const RunEnd& end) = 0;
  // The runs, newest first (by start time, then id); only those of the serial number when given.
  virtual Result<std::vector<RunSummary>> ListRuns(const std::string& serialNumber = {}) = 0;
  // The newest `count` runs of the serial number with one of the outcomes, newest first.
  virtual Result<std::vector<RunId>> LatestRuns(const std::string& serialNumber,
                                                const std::vector<Outcome>& outcomes,
                                                int count) = 0;
  // One run with all its points; an error when there is no such run.
  virtual Result<RunRecord> GetRun(RunId id) = 0;
};

// How long a store may wait.
struct StoreTimeouts {
  std::chrono::seconds connect{5};             // PostgreSQL: connect_timeout
  std::chrono::milliseconds statement{15000};  // PostgreSQL: statement_timeout and our wait
  std::chrono::milliseconds busy{5000};        // SQLite: a file locked by another writer
};

// The store's location from $DXQ_RESULTS; when unset or empty, the SQLite file
// <data folder>/Kalvenhoff/DXQ/results.sqlite (platform::UserDataFolder).
std::string LocationFromEnvironment();
std::string DefaultSqliteLocation();

// Opens the store at the location: a "postgresql://" (or "postgres://") URI, else an SQLite file,
// whose folders are created. The schema is created or brought up to date on the way.
Result<std::unique_ptr<ResultStore>> OpenResultStore(const std::string& location,
                                                     const StoreTimeouts& timeouts = {});

}  // namespace results
