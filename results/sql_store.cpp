/*
 * Stores each run as one row of the runs table and its measured points as rows of the points
 * table, keyed by run id and a sequence number. Every write runs inside a Transaction guard that
 * rolls back on any early return. OpenRun inserts an Incomplete row, FinishRun later writes its
 * end and points once, and RecordRun does both in one transaction. Reads map columns back field by
 * field, with run options and point slots kept as text in the encodings below. OpenSqlStore
 * upgrades the schema before building the store, so every statement here assumes the current
 * schema.
 */
#include "results/sql_store.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/host.h"
#include "platform/number_text.h"
#include "results/schema.h"

namespace results {
namespace {

using platform::FormatText;

// The positions here are the row indices RunFromRow reads: id is 0, serial_number 2, run_options
// 11, outcome 12 and value_file_text 21, so a column that is added or moved must change both.
constexpr const char* kRunColumns =
    "id, analyzer_identification, serial_number, model, firmware_version, frontend_serial, "
    "analyzer_options, generator_identification, host_name, user_name, start_time, run_options, "
    "outcome, stop_time, failure_reason, failure_frequency, tcxo_dac_value, if_response_passed, "
    "calibration_tables, tg_path_attenuation, value_file_header, value_file_text";

// Puts the caller's context before the database's message, as in "Couldn't record the run: "
// followed by the error.
template <typename T>
Result<T> Failed(const std::string& what, const std::string& error) {
  return Result<T>::Failure(what + ": " + error);
}

// An absent value becomes SQL NULL; integers are widened to 64 bits and a flag is stored as 0 or
// 1, the forms that the Optional readers below turn back.
SqlValue Optional(const std::optional<double>& value) {
  return value ? SqlValue(*value) : SqlValue();
}
SqlValue Optional(const std::optional<int>& value) {
  return value ? SqlValue(std::int64_t{*value}) : SqlValue();
}
SqlValue Optional(const std::optional<bool>& value) {
  return value ? SqlValue(std::int64_t{*value ? 1 : 0}) : SqlValue();
}

// The run options as lines "name=value"; a line feed inside a value would split it, so it is
// kept as the two characters "\n" (and a backslash as "\\").
std::string OptionsText(const std::vector<std::pair<std::string, std::string>>& options) {
  // For a name a and a value x, line feed, y, the text is a=x, backslash, n, y and then a line
  // feed; names are written without escaping.
  std::string text;
  for (const auto& [name, value] : options) {
    text += name + "=";
    for (char c : value) {
      if (c == '\\') {
        text += "\\\\";
      } else if (c == '\n') {
        text += "\\n";
      } else {
        text += c;
      }
    }
    text += "\n";
  }
  return text;
}

// Each line is split at its first '='. A backslash takes the next character literally, except that
// backslash n gives a line feed. The final line feed ends the last entry without making an empty
// one, because the loop stops once start passes the text.
std::vector<std::pair<std::string, std::string>> OptionsFromText(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> options;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    std::string value;
    // The value starts after the '=', or at the line's end when there is none, so such a line
    // reads with an empty value.
    for (std::size_t i = equals == std::string::npos ? line.size() : equals + 1; i < line.size();
         ++i) {
      // A backslash that ends the line has nothing to escape and is kept as it stands.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[i + 1] == 'n' ? '\n' : line[i + 1];
        ++i;
      } else {
        value += line[i];
      }
    }
    // With no '=', equals is npos, and substr then takes the whole line as the name.
    options.emplace_back(line.substr(0, equals), value);
  }
  return options;
}

// In each of these readers NULL comes back as nullopt; OptionalInteger narrows the stored 64-bit
// value to int, and OptionalFlag reads any nonzero value as true.
std::optional<double> OptionalNumber(const SqlValue& value) {
  if (IsNull(value)) return std::nullopt;
  return NumberOf(value);
}

std::optional<int> OptionalInteger(const SqlValue& value) {
  if (IsNull(value)) return std::nullopt;
  return static_cast<int>(IntegerOf(value));
}

std::optional<bool> OptionalFlag(const SqlValue& value) {
  if (IsNull(value)) return std::nullopt;
  return IntegerOf(value) != 0;
}

// Ends a transaction that was not committed, whatever way the function leaves.
class Transaction {
 public:
  explicit Transaction(Database& database) : database_(database) {}
  // Rolls back only when Begin succeeded and Commit was not reached, so an early return from a
  // write undoes its partial work; the ROLLBACK's own result is ignored.
  ~Transaction() {
    if (open_) database_.Execute("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<Done> Begin() {
    Result<Done> begun = database_.BeginWrite();
    open_ = begun.ok();
    return begun;
  }
  Result<Done> Commit() {
    Result<SqlRows> committed = database_.Execute("COMMIT");
    // Cleared even when COMMIT fails, so the destructor sends no ROLLBACK after a failed commit.
    open_ = false;
    if (!committed) return Result<Done>::Failure(committed.error());
    return Done{};
  }

 private:
  Database& database_;
  bool open_ = false;
};

// Owns the connection and runs every statement on it. Each write method keeps one Transaction on
// the stack, so a failure at any step leaves the database as it was before the call.
class SqlStore : public ResultStore {
 public:
  explicit SqlStore(std::unique_ptr<Database> database) : database_(std::move(database)) {}

  std::string Describe() const override { return database_->Describe(); }

  Result<RunId> OpenRun(const RunStart& start) override {
    Transaction transaction(*database_);
    if (Result<Done> begun = transaction.Begin(); !begun) {
      return Failed<RunId>("Couldn't record the run's start", begun.error());
    }
    // The row starts as Incomplete with no stop time, which is the state WriteEnd requires before
    // it accepts an end for this id.
    Result<RunId> id = InsertRun(start, Outcome::Incomplete);
    if (!id) return Failed<RunId>("Couldn't record the run's start", id.error());
    if (Result<Done> committed = transaction.Commit(); !committed) {
      return Failed<RunId>("Couldn't record the run's start", committed.error());
    }
    return id;
  }

  // The end's update and the point inserts share one transaction, so if a point fails to insert
  // the end is rolled back too and the run stays Incomplete, ready for another FinishRun.
  Result<Done> FinishRun(RunId id, const RunEnd& end) override {
    Transaction transaction(*database_);
    const std::string what = FormatText("Couldn't record the end of run %lld", (long long)id);
    if (Result<Done> begun = transaction.Begin(); !begun) return Failed<Done>(what, begun.error());
    if (Result<Done> written = WriteEnd(id, end); !written) {
      return Failed<Done>(what, written.error());
    }
    if (Result<Done> committed = transaction.Commit(); !committed) {
      return Failed<Done>(what, committed.error());
    }
    return Done{};
  }

  // Unlike OpenRun followed by FinishRun, no Incomplete row is ever visible here, and a failure
  // leaves no row at all.
  Result<RunId> RecordRun(const RunStart& start, const RunEnd& end) override {
    Transaction transaction(*database_);
    const std::string what = "Couldn't record the run";
    if (Result<Done> begun = transaction.Begin(); !begun) return Failed<RunId>(what, begun.error());
    Result<RunId> id = InsertRun(start, Outcome::Incomplete);
    if (!id) return Failed<RunId>(what, id.error());
    if (Result<Done> written = WriteEnd(*id, end); !written) {
      return Failed<RunId>(what, written.error());
    }
    if (Result<Done> committed = transaction.Commit(); !committed) {
      return Failed<RunId>(what, committed.error());
    }
    return id;
  }

  // An empty serial number lists every run. The newest start comes first, and among equal start
  // times the larger id; an outcome word that OutcomeFromWord rejects shows as Incomplete.
  Result<std::vector<RunSummary>> ListRuns(const std::string& serialNumber) override {
    const std::string columns =
        "SELECT id, start_time, serial_number, model, outcome, host_name FROM runs ";
    const std::string order = " ORDER BY start_time DESC, id DESC";
    Result<SqlRows> rows =
        serialNumber.empty()
            ? database_->Execute(columns + order)
            : database_->Execute(columns + "WHERE serial_number = $1" + order, {serialNumber});
    if (!rows) return Failed<std::vector<RunSummary>>("Couldn't list the runs", rows.error());
    std::vector<RunSummary> runs;
    runs.reserve(rows->size());
    for (const SqlRow& row : *rows) {
      RunSummary run;
      run.id = IntegerOf(row[0]);
      run.startTime = IntegerOf(row[1]);
      run.serialNumber = TextOf(row[2]);
      run.model = TextOf(row[3]);
      run.outcome = OutcomeFromWord(TextOf(row[4])).value_or(Outcome::Incomplete);
      run.hostName = TextOf(row[5]);
      runs.push_back(std::move(run));
    }
    return runs;
  }

  // $1 is the serial number, each outcome takes the next number, and the count takes the last: for
  // two outcomes the list reads "$2, $3" and the limit is $4. With no outcomes nothing can match,
  // so an empty list is returned without a query.
  Result<std::vector<RunId>> LatestRuns(const std::string& serialNumber,
                                        const std::vector<Outcome>& outcomes, int count) override {
    std::vector<SqlValue> parameters = {serialNumber};
    std::string among;
    for (Outcome outcome : outcomes) {
      parameters.emplace_back(std::string(OutcomeWord(outcome)));
      among += FormatText("%s$%zu", among.empty() ? "" : ", ", parameters.size());
    }
    if (among.empty()) return std::vector<RunId>{};
    parameters.emplace_back(std::int64_t{count});
    Result<SqlRows> rows = database_->Execute(
        "SELECT id FROM runs WHERE serial_number = $1 AND outcome IN (" + among +
            FormatText(") ORDER BY start_time DESC, id DESC LIMIT $%zu", parameters.size()),
        parameters);
    if (!rows) return Failed<std::vector<RunId>>("Couldn't find the runs", rows.error());
    std::vector<RunId> ids;
    for (const SqlRow& row : *rows) ids.push_back(IntegerOf(row[0]));
    return ids;
  }

  // Reads the run row, then its points in seq order, which is the order they were given to
  // WriteEnd. A missing run gets its own message, and a point whose slot texts do not parse fails
  // the whole read rather than yield a wrong point.
  Result<RunRecord> GetRun(RunId id) override {
    const std::string what = FormatText("Couldn't read run %lld", (long long)id);
    Result<SqlRows> rows =
        database_->Execute(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1", {id});
    if (!rows) return Failed<RunRecord>(what, rows.error());
    if (rows->empty()) {
      return Result<RunRecord>::Failure(FormatText("There is no run %lld", (long long)id));
    }
    RunRecord run = RunFromRow(rows->front());
    Result<SqlRows> points = database_->Execute(
        "SELECT path, range_index, frequency, slot_values, verdicts FROM points "
        "WHERE run_id = $1 ORDER BY seq",
        {id});
    if (!points) return Failed<RunRecord>(what, points.error());
    run.end.points.reserve(points->size());
    for (const SqlRow& row : *points) {
      PointResult point;
      point.path = static_cast<std::uint32_t>(IntegerOf(row[0]));
      point.range = static_cast<std::uint32_t>(IntegerOf(row[1]));
      point.frequency = NumberOf(row[2]);
      if (!SettingsFromText(TextOf(row[3]), TextOf(row[4]), &point.settings)) {
        return Result<RunRecord>::Failure(
            FormatText("%s: a point at %.0f Hz is damaged", what.c_str(), point.frequency));
      }
      run.end.points.push_back(std::move(point));
    }
    return run;
  }

 private:
  Result<RunId> InsertRun(const RunStart& start, Outcome outcome) {
    // An empty host or user name is filled from platform::HostName or platform::UserName.
    const std::string host = start.hostName.empty() ? platform::HostName() : start.hostName;
    const std::string user = start.userName.empty() ? platform::UserName() : start.userName;
    Result<SqlRows> rows = database_->Execute(
        "INSERT INTO runs (analyzer_identification, serial_number, model, firmware_version, "
        "frontend_serial, analyzer_options, generator_identification, host_name, user_name, "
        "start_time, run_options, outcome) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING id",
        {start.analyzerIdentification, start.serialNumber, start.model, start.firmwareVersion,
         start.frontendSerial, start.analyzerOptions, start.generatorIdentification, host, user,
         start.startTime, OptionsText(start.options), std::string(OutcomeWord(outcome))});
    if (!rows) return Result<RunId>::Failure(rows.error());
    if (rows->empty()) return Result<RunId>::Failure("the database gave the run no id");
    return IntegerOf(rows->front().front());
  }

  // The end of an open run and its points, inside the caller's transaction.
  Result<Done> WriteEnd(RunId id, const RunEnd& end) {
    // Only an incomplete run takes an end: a second FinishRun must not add its points again.
    Result<SqlRows> updated = database_->Execute(
        "UPDATE runs SET outcome = $1, stop_time = $2, failure_reason = $3, "
        "failure_frequency = $4, tcxo_dac_value = $5, if_response_passed = $6, "
        "calibration_tables = $7, tg_path_attenuation = $8, value_file_header = $9, "
        "value_file_text = $10 WHERE id = $11 AND outcome = $12 AND stop_time IS NULL "
        "RETURNING id",
        {std::string(OutcomeWord(end.outcome)), end.stopTime, end.failureReason,
         Optional(end.failureFrequency), Optional(end.tcxoDacValue), Optional(end.ifResponsePassed),
         end.calibrationTables, Optional(end.tgPathAttenuation), end.valueFileHeader,
         end.valueFileText, id, std::string(OutcomeWord(Outcome::Incomplete))});
    if (!updated) return Result<Done>::Failure(updated.error());
    // The update matches no row both for an unknown id and for a run that has already ended, so
    // one message covers both cases; the caller's transaction then rolls back.
    if (updated->empty()) {
      return Result<Done>::Failure("there is no such run, or it has already ended");
    }
    return InsertPoints(id, end.points);
  }

  Result<Done> InsertPoints(RunId id, const std::vector<PointResult>& points) {
    // 7 parameters a row: far below either database's limit on parameters per statement.
    const std::size_t perInsert = std::max<std::size_t>(1, database_->RowsPerInsert());
    // For 5 points at 2 per statement, the batches are points 0 to 1, 2 to 3 and 4. With no
    // points, no statement is sent.
    for (std::size_t first = 0; first < points.size(); first += perInsert) {
      const std::size_t last = std::min(points.size(), first + perInsert);
      std::string sql =
          "INSERT INTO points (run_id, seq, path, range_index, frequency, slot_values, verdicts) "
          "VALUES ";
      std::vector<SqlValue> parameters;
      parameters.reserve((last - first) * 7);
      for (std::size_t i = first; i < last; ++i) {
        // Placeholders restart at $1 in each statement: the row at position k of a batch takes
        // $(7k+1) to $(7k+7), so the second row uses $8 to $14.
        const std::size_t n = parameters.size();
        sql += FormatText("%s($%zu, $%zu, $%zu, $%zu, $%zu, $%zu, $%zu)", i == first ? "" : ", ",
                          n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7);
        const PointResult& point = points[i];
        parameters.insert(
            parameters.end(),
            {id, static_cast<std::int64_t>(i), std::int64_t{point.path}, std::int64_t{point.range},
             point.frequency, SlotValuesText(point.settings), VerdictsText(point.settings)});
      }
      Result<SqlRows> inserted = database_->Execute(sql, parameters);
      if (!inserted) return Result<Done>::Failure(inserted.error());
    }
    return Done{};
  }

  // The indices follow kRunColumns. An outcome word that does not parse reads as Incomplete, and
  // NULL optional columns come back as nullopt.
  static RunRecord RunFromRow(const SqlRow& row) {
    RunRecord run;
    run.id = IntegerOf(row[0]);
    RunStart& start = run.start;
    start.analyzerIdentification = TextOf(row[1]);
    start.serialNumber = TextOf(row[2]);
    start.model = TextOf(row[3]);
    start.firmwareVersion = TextOf(row[4]);
    start.frontendSerial = TextOf(row[5]);
    start.analyzerOptions = TextOf(row[6]);
    start.generatorIdentification = TextOf(row[7]);
    start.hostName = TextOf(row[8]);
    start.userName = TextOf(row[9]);
    start.startTime = IntegerOf(row[10]);
    start.options = OptionsFromText(TextOf(row[11]));
    RunEnd& end = run.end;
    end.outcome = OutcomeFromWord(TextOf(row[12])).value_or(Outcome::Incomplete);
    end.stopTime = IntegerOf(row[13]);
    end.failureReason = TextOf(row[14]);
    end.failureFrequency = OptionalNumber(row[15]);
    end.tcxoDacValue = OptionalInteger(row[16]);
    end.ifResponsePassed = OptionalFlag(row[17]);
    end.calibrationTables = TextOf(row[18]);
    end.tgPathAttenuation = OptionalNumber(row[19]);
    end.valueFileHeader = TextOf(row[20]);
    end.valueFileText = TextOf(row[21]);
    return run;
  }

  std::unique_ptr<Database> database_;
};

// The shortest text that reads back as the same double (std::to_chars is locale-free).
std::string ExactText(double value) {
  // 64 characters hold the shortest form of any double with its sign and exponent. Infinities come
  // out as inf and -inf, and NaN as nan or -nan, which from_chars reads back.
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

// A missing value is an empty field, so 1.5, missing, -2 gives "1.5;;-2". Zero slots and one
// missing slot both give an empty text; only the verdict text tells them apart.
std::string SlotValuesText(const std::vector<SettingResult>& settings) {
  std::string text;
  for (std::size_t slot = 0; slot < settings.size(); ++slot) {
    if (slot > 0) text += ';';
    if (settings[slot].value) text += ExactText(*settings[slot].value);
  }
  return text;
}

std::string VerdictsText(const std::vector<SettingResult>& settings) {
  std::string text;
  for (const SettingResult& setting : settings) {
    // Bit 1 is valueOk, bit 2 gradientOk and bit 4 inTolerance, so a setting with valueOk and
    // inTolerance gives '5'.
    text += static_cast<char>('0' + (setting.valueOk ? 1 : 0) + (setting.gradientOk ? 2 : 0) +
                              (setting.inTolerance ? 4 : 0));
  }
  return text;
}

bool SettingsFromText(const std::string& values, const std::string& verdicts,
                      std::vector<SettingResult>* settings) {
  settings->clear();
  // No verdicts means no slots, which is valid only when there are no values either.
  if (verdicts.empty()) return values.empty();
  std::size_t start = 0;
  // Each verdict digit consumes one value field. For "1.5;" with "77", the second field is empty
  // and reads as missing, and start ends at 5, one past the text. For "1.5" with "77", start is 4
  // before the second digit, which is beyond the 3 characters, so it is refused.
  for (char verdict : verdicts) {
    if (verdict < '0' || verdict > '7' || start > values.size()) return false;
    std::size_t end = values.find(';', start);
    if (end == std::string::npos) end = values.size();
    SettingResult setting;
    if (end > start) {
      double value = 0.0;
      const std::from_chars_result read =
          std::from_chars(values.data() + start, values.data() + end, value);
      // The number must fill its whole field, so "1.5x", a leading blank, a decimal comma or a
      // value beyond a double's range such as 1e999 is refused.
      if (read.ec != std::errc() || read.ptr != values.data() + end) return false;
      setting.value = value;
    }
    const int flags = verdict - '0';
    setting.valueOk = (flags & 1) != 0;
    setting.gradientOk = (flags & 2) != 0;
    setting.inTolerance = (flags & 4) != 0;
    settings->push_back(setting);
    // end + 1 skips the ';'. After the last field it is one past the text, which is what the final
    // check expects.
    start = end + 1;
  }
  // Every value field used, none left over.
  return start == values.size() + 1;
}

Result<std::unique_ptr<ResultStore>> OpenSqlStore(std::unique_ptr<Database> database) {
  // The schema is brought up to date before a store exists, so no SqlStore runs against an older
  // schema; on failure the database is destroyed along with its unique_ptr.
  if (Result<Done> upgraded = UpgradeSchema(*database); !upgraded) {
    return Result<std::unique_ptr<ResultStore>>::Failure(
        "Couldn't prepare the results store " + database->Describe() + ": " + upgraded.error());
  }
  return std::unique_ptr<ResultStore>(std::make_unique<SqlStore>(std::move(database)));
}

}  // namespace results
