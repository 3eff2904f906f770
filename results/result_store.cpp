/*
 * Maps outcomes to their stored words and back through one table, and picks the store's location
 * from $DXQ_RESULTS or the default SQLite file. OpenResultStore chooses the back end by the
 * location's URI scheme, then hands the opened database to the SQL store, turning every failure
 * into an error text.
 */
#include "results/result_store.h"

#include <cstdlib>

#include "platform/host.h"
#include "results/postgres_database.h"
#include "results/sql_store.h"
#include "results/sqlite_database.h"

namespace results {
namespace {

// One table serves both directions, so a word and its outcome cannot drift apart.
constexpr struct {
  Outcome outcome;
  const char* word;
} kOutcomeWords[] = {{Outcome::Incomplete, "incomplete"},
                     {Outcome::Complete, "complete"},
                     {Outcome::Failed, "failed"},
                     {Outcome::Aborted, "aborted"},
                     {Outcome::Imported, "imported"}};

}  // namespace

const char* OutcomeWord(Outcome outcome) {
  for (const auto& entry : kOutcomeWords) {
    if (entry.outcome == outcome) return entry.word;
  }
  // Reached only by a value outside the table.
  return "incomplete";
}

std::optional<Outcome> OutcomeFromWord(const std::string& word) {
  for (const auto& entry : kOutcomeWords) {
    if (word == entry.word) return entry.outcome;
  }
  // Matching is exact and case-sensitive: "Complete" is no outcome.
  return std::nullopt;
}

bool IsPostgresLocation(const std::string& location) {
  // rfind at position 0 only tests a prefix; any other location, such as "runs.sqlite", is taken
  // as an SQLite file.
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string DefaultSqliteLocation() {
  return platform::UserDataFolder() + "/Kalvenhoff/DXQ/results.sqlite";
}

std::string LocationFromEnvironment() {
  const char* location = std::getenv("DXQ_RESULTS");
  if (location == nullptr || *location == '\0') return DefaultSqliteLocation();
  return location;
}

Result<std::unique_ptr<ResultStore>> OpenResultStore(const std::string& location,
                                                     const StoreTimeouts& timeouts) {
  using Opened = Result<std::unique_ptr<ResultStore>>;
  // Nothing below may escape as an exception: a store that cannot be opened is an error text.
  if (location.empty()) return Opened::Failure("No results store given (an empty location)");
  try {
    Result<std::unique_ptr<Database>> database = IsPostgresLocation(location)
                                                     ? OpenPostgresDatabase(location, timeouts)
                                                     : OpenSqliteDatabase(location, timeouts.busy);
    if (!database) return Opened::Failure(database.error());
    // The store takes ownership of the database from here.
    return OpenSqlStore(std::move(*database));
  } catch (const std::exception& error) {
    return Opened::Failure("Couldn't open the results store " + location + ": " + error.what());
  }
}

}  // namespace results
