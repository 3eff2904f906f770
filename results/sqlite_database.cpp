/*
 * Wraps one SQLite connection as a Database. Each distinct statement text is compiled once and
 * cached until the connection closes; parameters are bound by position, and result rows are copied
 * into SqlValues by each column's storage type. Both write begins issue BEGIN IMMEDIATE, which
 * takes the write lock at once, so a second writer waits out the busy time-out at the begin rather
 * than partway through a transaction. OpenSqliteDatabase creates the folder, opens or creates the
 * file, and sets the time-out, WAL and foreign keys.
 */
#include "results/sqlite_database.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <system_error>

namespace results {
namespace {

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(sqlite3* connection, std::string file)
      : connection_(connection), file_(std::move(file)) {}
  ~SqliteDatabase() override {
    // Every cached statement is finalized before the connection is closed.
    for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
    sqlite3_close_v2(connection_);
  }

  std::string Describe() const override { return "SQLite " + file_; }
  SqlDialect Dialect() const override { return SqlDialect::Sqlite; }

  Result<SqlRows> Execute(const std::string& sql,
                          const std::vector<SqlValue>& parameters) override {
    sqlite3_stmt* statement = Prepared(sql);
    if (statement == nullptr) return Error(sql);
    // Ready for the next use, however this one ends.
    struct Reset {
      sqlite3_stmt* statement;
      ~Reset() {
        sqlite3_reset(statement);
        // Without clearing, a later call that binds fewer parameters would run with the previous
        // call's values.
        sqlite3_clear_bindings(statement);
      }
    } reset{statement};
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      // Parameters are bound by index from 1, in the order of the vector.
      if (Bind(statement, static_cast<int>(i + 1), parameters[i]) != SQLITE_OK) return Error(sql);
    }
    SqlRows rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) rows.push_back(Row(statement));
    // Any other step code, such as busy after the time-out or a constraint failure, becomes an
    // error. Its message is read before the Reset destructor runs.
    if (step != SQLITE_DONE) return Error(sql);
    return rows;
  }

  // Compiling a statement costs more than running it on one row: a point is one row, so the
  // insert of points is compiled once per connection.
  std::size_t RowsPerInsert() const override { return 1; }

  Result<Done> BeginWrite() override { return Begin(); }
  // One file has one writer at a time: the write lock excludes every other process.
  Result<Done> BeginExclusive() override { return Begin(); }

 private:
  Result<Done> Begin() {
    Result<SqlRows> begun = Execute("BEGIN IMMEDIATE", {});
    if (!begun) return Result<Done>::Failure(begun.error());
    return Done{};
  }

  // The compiled statement of the text, compiled on first use; null when it does not compile.
  sqlite3_stmt* Prepared(const std::string& sql) {
    // The cache key is the exact text, and nothing is evicted. A text that fails to compile is not
    // cached, so it is compiled again on each call.
    if (const auto found = prepared_.find(sql); found != prepared_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection_, sql.c_str(), static_cast<int>(sql.size()), &statement,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    prepared_.emplace(sql, statement);
    return statement;
  }

  static int Bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      return sqlite3_bind_int64(statement, index, *integer);
    }
    if (const auto* number = std::get_if<double>(&value)) {
      return sqlite3_bind_double(statement, index, *number);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time. The length is passed, so text
      // with zero bytes is bound whole.
      return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                               SQLITE_TRANSIENT);
    }
    return sqlite3_bind_null(statement, index);
  }

  static SqlRow Row(sqlite3_stmt* statement) {
    SqlRow row;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
      // The type is taken per row, so one column can come back as different alternatives in
      // different rows; blobs take the default branch and are read as text.
      switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
          break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, column)); break;
        case SQLITE_NULL: row.emplace_back(); break;
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
          // This is read after sqlite3_column_text, the order in which the byte count matches that
          // text, and the count keeps any zero bytes inside the value.
          const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
          row.emplace_back(std::string(text != nullptr ? text : "", length));
        }
      }
    }
    return row;
  }

  Result<SqlRows> Error(const std::string& sql) const {
    return Result<SqlRows>::Failure(StatementName(sql) + ": " + sqlite3_errmsg(connection_));
  }

  sqlite3* connection_;
  std::string file_;
  std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace

Result<std::unique_ptr<Database>> OpenSqliteDatabase(const std::string& file,
                                                     std::chrono::milliseconds busyTimeout) {
  using Opened = Result<std::unique_ptr<Database>>;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::error_code error;
  // A bare file name has no parent, so nothing is created and error stays clear; a path that goes
  // through a plain file fails here.
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error) {
    return Opened::Failure("Couldn't create the folder " + folder.string() + ": " +
                           error.message());
  }
  sqlite3* connection = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &connection,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The connection owns its handle from here, even one that failed to open.
  auto database = std::make_unique<SqliteDatabase>(connection, file);
  if (opened != SQLITE_OK) {
    return Opened::Failure(
        "Couldn't open the results store SQLite " + file + ": " +
        (connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(opened)));
  }
  // Lock waits on this connection are bounded by this time-out, given in milliseconds.
  sqlite3_busy_timeout(connection, static_cast<int>(busyTimeout.count()));
  // WAL lets dxq-results read while a run writes; foreign keys keep points with their run.
  for (const char* setting : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    // sqlite3_open_v2 does not read the file, so a file that is not a database is first reported
    // by these statements.
    Result<SqlRows> set = database->Execute(setting, {});
    if (!set) {
      return Opened::Failure("Couldn't open the results store SQLite " + file + ": " + set.error());
    }
  }
  return std::unique_ptr<Database>(std::move(database));
}

}  // namespace results
