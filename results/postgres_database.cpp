#include "results/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/host.h"
#include "platform/number_text.h"

namespace results {
namespace {

using Clock = std::chrono::steady_clock;
using platform::FormatText;

// Type numbers of pg_type that come back as numbers.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;

// Beyond the statement time-out the server gives to cancel a statement and tell us so.
constexpr std::chrono::milliseconds kAnswerMargin{2000};

// Frees the result on every way out.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

std::string WithoutTrailingLineFeed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A double as the shortest text that reads back as the same number.
std::string ExactText(double value) {
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

SqlValue Cell(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return {};
  const char* text = PQgetvalue(result, row, column);
  const int length = PQgetlength(result, row, column);
  switch (PQftype(result, column)) {
    case kInt2:
    case kInt4:
    case kInt8: {
      std::int64_t value = 0;
      std::from_chars(text, text + length, value);
      return value;
    }
    case kFloat4:
    case kFloat8: {
      double value = 0.0;
      // "NaN", "Infinity" and "-Infinity" are the server's words for what from_chars spells
      // otherwise.
      const std::string word(text, static_cast<std::size_t>(length));
      if (word == "NaN") return std::nan("");
      if (word == "Infinity") return HUGE_VAL;
      if (word == "-Infinity") return -HUGE_VAL;
      std::from_chars(text, text + length, value);
      return value;
    }
    default: return std::string(text, static_cast<std::size_t>(length));
  }
}

class PostgresDatabase : public Database {
 public:
  PostgresDatabase(std::string uri, StoreTimeouts timeouts)
      : uri_(std::move(uri)), timeouts_(timeouts) {}
  ~PostgresDatabase() override { Drop(); }

  std::string Describe() const override { return "PostgreSQL " + Where(); }
  SqlDialect Dialect() const override { return SqlDialect::Postgres; }

  Result<Done> Connect() {
    Drop();
    const std::string connectTimeout = std::to_string(timeouts_.connect.count());
    const std::string application = "dxq@" + platform::HostName();
    // Keywords before "dbname" are overridden by what the URI says; those after it override it.
    const char* const keywords[] = {"connect_timeout", "dbname", "application_name", nullptr};
    const char* const values[] = {connectTimeout.c_str(), uri_.c_str(), application.c_str(),
                                  nullptr};
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
      const std::string reason = connection_ != nullptr
                                     ? WithoutTrailingLineFeed(PQerrorMessage(connection_))
                                     : "out of memory";
      Drop();
      return Result<Done>::Failure("Couldn't connect to " + Describe() + ": " + reason);
    }
    // The server's notices ("terminating connection ...") are not for the operator's console.
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
    // Sends never block: a full socket buffer is waited on with the answer, under its deadline.
    PQsetnonblocking(connection_, 1);
    where_ = std::string(PQhost(connection_)) + ":" + PQport(connection_) + "/" + PQdb(connection_);
    // Numbers in full precision: a value file is rebuilt from them.
    const std::string session = FormatText(
        "SET statement_timeout = %lld; SET extra_float_digits = 3; SET client_min_messages = "
        "warning",
        static_cast<long long>(timeouts_.statement.count()));
    Result<SqlRows> set = Send(session, {});
    if (!set) return Result<Done>::Failure(set.error());
    return Done{};
  }

  Result<SqlRows> Execute(const std::string& sql,
                          const std::vector<SqlValue>& parameters) override {
    // A connection lost between two transactions is made again; inside one, the transaction is
    // lost with it and the statement fails.
    if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
      if (inTransaction_) {
        // The server ended the transaction with the connection: rolled back already.
        if (sql == "ROLLBACK") {
          inTransaction_ = false;
          return SqlRows{};
        }
        return Result<SqlRows>::Failure(StatementName(sql) + ": " + lost_);
      }
      if (Result<Done> connected = Connect(); !connected) {
        return Result<SqlRows>::Failure(connected.error());
      }
    }
    Result<SqlRows> rows = Send(sql, parameters);
    if (sql == "COMMIT" || sql == "ROLLBACK") inTransaction_ = false;
    return rows;
  }

  Result<Done> BeginWrite() override { return Begin("BEGIN"); }

  // One advisory lock of the store's own number serializes schema upgrades of all benches.
  Result<Done> BeginExclusive() override {
    Result<Done> begun = Begin("BEGIN");
    if (!begun) return begun;
    Result<SqlRows> locked = Execute("SELECT pg_advisory_xact_lock(4242001)", {});
    if (!locked) return Result<Done>::Failure(locked.error());
    return Done{};
  }

 private:
  Result<Done> Begin(const char* statement) {
    Result<SqlRows> begun = Execute(statement, {});
    if (!begun) return Result<Done>::Failure(begun.error());
    inTransaction_ = true;
    return Done{};
  }

  std::string Where() const {
    if (!where_.empty()) return where_;
    // Before the first connection: the URI without its password.
    std::string shown = uri_;
    const std::size_t scheme = shown.find("://");
    const std::size_t at = shown.find('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
      const std::size_t colon = shown.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) shown.replace(colon, at - colon, ":***");
    }
    return shown;
  }

  // Sends the statement and collects its rows, waiting at most the statement time-out and a
  // margin: past that the server is taken for gone and the connection is dropped.
  Result<SqlRows> Send(const std::string& sql, const std::vector<SqlValue>& parameters) {
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(parameters.size());
    for (const SqlValue& parameter : parameters) texts.push_back(ParameterText(parameter));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      values.push_back(IsNull(parameters[i]) ? nullptr : texts[i].c_str());
    }
    const bool sent =
        parameters.empty()
            ? PQsendQuery(connection_, sql.c_str()) == 1
            : PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0) == 1;
    if (!sent) return Lost(sql, WithoutTrailingLineFeed(PQerrorMessage(connection_)));

    const Clock::time_point deadline = Clock::now() + timeouts_.statement + kAnswerMargin;
    SqlRows rows;
    std::string failure;
    while (true) {
      if (std::string waited = AwaitAnswer(deadline); !waited.empty()) return Lost(sql, waited);
      PgResult result(PQgetResult(connection_));
      if (result == nullptr) break;
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result.get()); ++row) {
          SqlRow cells;
          for (int column = 0; column < PQnfields(result.get()); ++column) {
            cells.push_back(Cell(result.get(), row, column));
          }
          rows.push_back(std::move(cells));
        }
      } else if (status != PGRES_COMMAND_OK && failure.empty()) {
        failure = WithoutTrailingLineFeed(PQresultErrorMessage(result.get()));
      }
    }
    if (PQstatus(connection_) != CONNECTION_OK) {
      return Lost(sql, failure.empty() ? "the connection is lost" : failure);
    }
    if (!failure.empty()) return Result<SqlRows>::Failure(StatementName(sql) + ": " + failure);
    return rows;
  }

  // Waits until a whole result can be read without blocking; the reason when it cannot.
  std::string AwaitAnswer(Clock::time_point deadline) {
    while (true) {
      const int flushed = PQflush(connection_);
      if (flushed < 0) return WithoutTrailingLineFeed(PQerrorMessage(connection_));
      if (flushed == 0 && PQisBusy(connection_) == 0) return {};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return FormatText("no answer within %.1f s",
                          static_cast<double>((timeouts_.statement + kAnswerMargin).count()) / 1e3);
      }
      pollfd socket{PQsocket(connection_), static_cast<short>(POLLIN | (flushed ? POLLOUT : 0)), 0};
      const int ready = poll(&socket, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return "poll failed";
      if (ready > 0 && PQconsumeInput(connection_) == 0) {
        return WithoutTrailingLineFeed(PQerrorMessage(connection_));
      }
    }
  }

  Result<SqlRows> Lost(const std::string& sql, const std::string& reason) {
    lost_ = "the connection to " + Describe() + " was lost (" + reason + ")";
    Drop();
    return Result<SqlRows>::Failure(StatementName(sql) + ": " + lost_);
  }

  void Drop() {
    if (connection_ != nullptr) PQfinish(connection_);
    connection_ = nullptr;
  }

  static std::string ParameterText(const SqlValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    if (const auto* number = std::get_if<double>(&value)) {
      if (std::isnan(*number)) return "NaN";
      if (std::isinf(*number)) return *number > 0 ? "Infinity" : "-Infinity";
      return ExactText(*number);
    }
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
  }

  std::string uri_;
  StoreTimeouts timeouts_;
  PGconn* connection_ = nullptr;
  std::string where_;
  std::string lost_;
  bool inTransaction_ = false;
};

}  // namespace

Result<std::unique_ptr<Database>> OpenPostgresDatabase(const std::string& uri,
                                                       const StoreTimeouts& timeouts) {
  auto database = std::make_unique<PostgresDatabase>(uri, timeouts);
  if (Result<Done> connected = database->Connect(); !connected) {
    return Result<std::unique_ptr<Database>>::Failure(connected.error());
  }
  return std::unique_ptr<Database>(std::move(database));
}

}  // namespace results
