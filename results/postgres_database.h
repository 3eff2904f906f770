// The shared back end: a PostgreSQL database that a line of benches writes to at once, reached
// through libpq. Every wait is bounded: connecting by connect_timeout, every statement by the
// server's statement_timeout and, for a server that stops answering altogether, by our own wait
// for its answer, after which the connection is dropped (the next call connects again).
#pragma once

#include <memory>
#include <string>

#include "results/database.h"
#include "results/result_store.h"

namespace results {

// Whether the location names a PostgreSQL database ("postgresql://" or "postgres://"); every
// build knows the form, with libpq or without (defined in result_store.cpp).
bool IsPostgresLocation(const std::string& location);

// Connects to the database of the URI. A connect_timeout given in the URI wins over ours. The
// bench's host name goes to the server as the connection's application_name ("dxq@HOST").
// A build without libpq (postgres_database_none.cpp) refuses every URI and says why.
Result<std::unique_ptr<Database>> OpenPostgresDatabase(const std::string& uri,
                                                       const StoreTimeouts& timeouts);

}  // namespace results
