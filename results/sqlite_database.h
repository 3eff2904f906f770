// The embedded back end: one SQLite file on the bench, in WAL mode so that a reader (dxq-results)
// never blocks the run that writes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "results/database.h"

namespace results {

// Opens (or creates) the file, creating its folders; the busy time-out bounds every wait for
// another process's write lock.
Result<std::unique_ptr<Database>> OpenSqliteDatabase(const std::string& file,
                                                     std::chrono::milliseconds busyTimeout);

}  // namespace results
