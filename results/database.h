// The little a store needs of an SQL database: statements with positional parameters ($1, $2, ...
// in the order of their first use, which both SQLite and PostgreSQL accept), typed values both
// ways, and the dialect's own statements for the schema and for an exclusive transaction.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "results/result_store.h"

namespace results {

// NULL, an integer, a floating-point number or text. Numbers travel as numbers so that a double
// comes back bit for bit: the value files are rebuilt from them.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;
using SqlRows = std::vector<SqlRow>;

enum class SqlDialect { Sqlite, Postgres };

class Database {
 public:
  virtual ~Database() = default;
  virtual std::string Describe() const = 0;
  // Runs one statement and returns its rows (none for most). An error text names the statement's
  // first words and the database's reason.
  virtual Result<SqlRows> Execute(const std::string& sql,
                                  const std::vector<SqlValue>& parameters) = 0;
  // Starts a transaction that writes: SQLite takes the write lock at once (waiting up to the busy
  // time-out), so that two writers never deadlock on a lock upgrade.
  virtual Result<Done> BeginWrite() = 0;
  // Starts a transaction that no other process of this store enters until it ends: the schema's
  // upgrade.
  virtual Result<Done> BeginExclusive() = 0;
  virtual SqlDialect Dialect() const = 0;
  // How many rows one INSERT of a store should carry: many where each statement is a round trip
  // to a server, one where statements are compiled and kept by the database.
  virtual std::size_t RowsPerInsert() const { return 200; }

  Result<SqlRows> Execute(const std::string& sql) { return Execute(sql, {}); }
};

// Reading a cell: the types a store expects, with NULL as the given default.
std::int64_t IntegerOf(const SqlValue& value, std::int64_t absent = 0);
double NumberOf(const SqlValue& value, double absent = 0.0);
std::string TextOf(const SqlValue& value);
bool IsNull(const SqlValue& value);

// The first words of a statement, to name it in an error text.
std::string StatementName(const std::string& sql);

}  // namespace results
