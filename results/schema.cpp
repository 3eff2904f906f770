#include "results/schema.h"

#include "platform/number_text.h"

namespace results {
namespace {

// The dialects differ in the run id's type and in the name of the 8-byte floating-point type.
std::string InDialect(std::string sql, SqlDialect dialect) {
  const bool postgres = dialect == SqlDialect::Postgres;
  const struct {
    const char* word;
    const char* sqlite;
    const char* postgres;
  } words[] = {{"{ID}", "INTEGER PRIMARY KEY", "BIGSERIAL PRIMARY KEY"},
               {"{INT}", "INTEGER", "BIGINT"},
               {"{REAL}", "REAL", "DOUBLE PRECISION"}};
  for (const auto& word : words) {
    for (std::size_t at = sql.find(word.word); at != std::string::npos; at = sql.find(word.word)) {
      sql.replace(at, std::string(word.word).size(), postgres ? word.postgres : word.sqlite);
    }
  }
  return sql;
}

// Version 1: the runs and their points. A point's slots are one text each: the values in
// shortest exact form separated by ';' (an empty field is the missing mark), and one digit per
// slot for its verdicts (1 value within the limits + 2 gradient within its limits + 4 within the
// tolerance mask). One row per point keeps a run's 500 points at 500 rows.
const char* const kVersion1[] = {
    R"(CREATE TABLE runs (
  id {ID},
  analyzer_identification TEXT NOT NULL,
  serial_number TEXT NOT NULL,
  model TEXT NOT NULL,
  firmware_version TEXT NOT NULL,
  frontend_serial TEXT NOT NULL,
  analyzer_options TEXT NOT NULL,
  generator_identification TEXT NOT NULL,
  host_name TEXT NOT NULL,
  user_name TEXT NOT NULL,
  start_time {INT} NOT NULL,
  run_options TEXT NOT NULL,
  outcome TEXT NOT NULL,
  stop_time {INT},
  failure_reason TEXT NOT NULL DEFAULT '',
  failure_frequency {REAL},
  tcxo_dac_value {INT},
  if_response_passed {INT},
  calibration_tables TEXT NOT NULL DEFAULT '',
  tg_path_attenuation {REAL},
  value_file_header TEXT NOT NULL DEFAULT '')
)",
    R"(CREATE TABLE points (
  run_id {INT} NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
  seq {INT} NOT NULL,
  path {INT} NOT NULL,
  range_index {INT} NOT NULL,
  frequency {REAL} NOT NULL,
  slot_values TEXT NOT NULL,
  verdicts TEXT NOT NULL,
  PRIMARY KEY (run_id, seq))
)",
};

// Version 2: `compare SERIAL` and `list SERIAL` find an analyzer's runs through an index instead of
// reading the whole history; an imported file that our writer would not reproduce byte for byte
// keeps its text.
const char* const kVersion2[] = {
    "CREATE INDEX runs_by_serial ON runs (serial_number, outcome, start_time)",
    "ALTER TABLE runs ADD COLUMN value_file_text TEXT NOT NULL DEFAULT ''",
};

template <std::size_t N>
Migration Step(int version, const char* const (&statements)[N], SqlDialect dialect) {
  Migration migration{version, {}};
  for (const char* statement : statements) {
    migration.statements.push_back(InDialect(statement, dialect));
  }
  return migration;
}

Result<int> StoredVersion(Database& database) {
  Result<SqlRows> rows = database.Execute("SELECT max(version) FROM schema_version");
  if (!rows) return Result<int>::Failure(rows.error());
  if (rows->empty() || rows->front().empty()) return 0;
  return static_cast<int>(IntegerOf(rows->front().front(), 0));
}

Result<Done> ApplyMissingSteps(Database& database) {
  Result<SqlRows> created =
      database.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  if (!created) return Result<Done>::Failure(created.error());
  const Result<int> stored = StoredVersion(database);
  if (!stored) return Result<Done>::Failure(stored.error());
  if (*stored > CurrentSchemaVersion()) {
    return Result<Done>::Failure(platform::FormatText(
        "its schema version %d is newer than this program's %d; use a newer dxq-results", *stored,
        CurrentSchemaVersion()));
  }
  for (const Migration& step : SchemaMigrations(database.Dialect())) {
    if (step.version <= *stored) continue;
    for (const std::string& statement : step.statements) {
      Result<SqlRows> done = database.Execute(statement);
      if (!done) return Result<Done>::Failure(done.error());
    }
    Result<SqlRows> cleared = database.Execute("DELETE FROM schema_version");
    if (!cleared) return Result<Done>::Failure(cleared.error());
    Result<SqlRows> noted = database.Execute("INSERT INTO schema_version (version) VALUES ($1)",
                                             {std::int64_t{step.version}});
    if (!noted) return Result<Done>::Failure(noted.error());
  }
  return Done{};
}

}  // namespace

std::vector<Migration> SchemaMigrations(SqlDialect dialect) {
  return {Step(1, kVersion1, dialect), Step(2, kVersion2, dialect)};
}

int CurrentSchemaVersion() { return 2; }

Result<Done> UpgradeSchema(Database& database) {
  Result<Done> begun = database.BeginExclusive();
  if (!begun) return begun;
  Result<Done> applied = ApplyMissingSteps(database);
  if (!applied) {
    database.Execute("ROLLBACK");
    return applied;
  }
  Result<SqlRows> committed = database.Execute("COMMIT");
  if (!committed) return Result<Done>::Failure(committed.error());
  return Done{};
}

}  // namespace results
