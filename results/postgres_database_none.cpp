// The PostgreSQL back end of a build without libpq (the Windows build: Debian has no PostgreSQL
// client library for mingw-w64). A postgresql:// location is still recognised as one, so that it is
// refused with the reason instead of being taken for the name of an SQLite file.
#include "results/postgres_database.h"

namespace results {

Result<std::unique_ptr<Database>> OpenPostgresDatabase(const std::string& /*uri*/,
                                                       const StoreTimeouts& /*timeouts*/) {
  // The URI is not repeated: it may hold a password.
  return Result<std::unique_ptr<Database>>::Failure(
      "This build has no PostgreSQL back end (no PostgreSQL client library for this system): "
      "the results store must be an SQLite file");
}

}  // namespace results
