// The store's tables, as a list of steps from an empty database to the current version. A store
// opened on an older version is brought up to date step by step; each step keeps what is stored.
#pragma once

#include <string>
#include <vector>

#include "results/database.h"

namespace results {

// One schema step: applied in one transaction together with its new version number.
struct Migration {
  int version = 0;
  std::vector<std::string> statements;
};

// The steps in order; the last one's version is the current version.
std::vector<Migration> SchemaMigrations(SqlDialect dialect);
int CurrentSchemaVersion();

// Creates the schema or brings it up to date in one exclusive transaction, so that processes
// opening one store at once do it once. Refuses a store whose version is newer than ours.
Result<Done> UpgradeSchema(Database& database);

}  // namespace results
