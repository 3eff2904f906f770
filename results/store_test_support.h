// What the store's tests share: a scratch folder, a store of either back end, sample runs.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "results/result_store.h"
#if !defined(_WIN32)
#include "results/postgres_test_server.h"
#endif
#include "tests/support/work_folder.h"

namespace results::testing {

enum class Backend { Sqlite, Postgres };

// The back ends that the store's tests run on. The Windows build has no PostgreSQL back end
// (Debian has no libpq for mingw-w64; postgres_database_none.cpp), so its tests run on SQLite only.
inline auto Backends() {
#if defined(_WIN32)
  return ::testing::Values(Backend::Sqlite);
#else
  return ::testing::Values(Backend::Sqlite, Backend::Postgres);
#endif
}

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}
// The back end by name in test lists and messages.
inline void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A new, empty store of the back end: an SQLite file in the folder, or a database of its own on
// the shared PostgreSQL server. Empty with a test failure when there is none.
inline std::string NewStoreLocation(Backend backend, const testing_support::WorkFolder& folder) {
  if (backend == Backend::Sqlite) return (folder / "results.sqlite").string();
#if defined(_WIN32)
  ADD_FAILURE() << "no PostgreSQL back end in this build";
  return {};
#else
  std::string error;
  const std::string uri = FreshPostgresDatabase(&error);
  if (uri.empty()) ADD_FAILURE() << "no PostgreSQL server for the test: " << error;
  return uri;
#endif
}

inline RunStart SampleStart(const std::string& serial, std::int64_t startTime) {
  RunStart start;
  start.analyzerIdentification = "Kalvenhoff,DXQ-6," + serial + ",2.40";
  start.serialNumber = serial;
  start.model = "DXQ-6";
  start.firmwareVersion = "2.40";
  start.frontendSerial = "F12345";
  start.analyzerOptions = "B4,B9";
  start.generatorIdentification = "Kalvenhoff,GVX61KA,200117,3.10";
  start.hostName = "bench-7";
  start.userName = "operator";
  start.startTime = startTime;
  start.options = {{"startfrequency", "10000000"}, {"nogui", "TRUE"}};
  return start;
}

// A point of `settings` settings whose value k is base + k / 10 dB.
inline PointResult SamplePoint(std::uint32_t path, std::uint32_t range, double frequency,
                               double base, std::size_t settings = 6) {
  PointResult point{path, range, frequency, {}};
  for (std::size_t k = 0; k < settings; ++k) {
    point.settings.push_back({base + static_cast<double>(k) / 10.0, true, true, true});
  }
  return point;
}

// A complete run over two paths of `perPath` points each, values `offset` dB above a smooth curve.
inline RunEnd SampleEnd(std::int64_t stopTime, std::size_t perPath = 20, double offset = 0.0) {
  RunEnd end;
  end.stopTime = stopTime;
  end.outcome = Outcome::Complete;
  end.tcxoDacValue = 2048;
  end.ifResponsePassed = true;
  end.tgPathAttenuation = 0.0;
  end.valueFileHeader =
      "v2\nKalvenhoff,DXQ-6,100001,2.40;B4\nKalvenhoff,GVX61KA,200117,3.10\n"
      "10000000.00;3000000000.00;0.00\n";
  for (std::uint32_t path = 0; path < 2; ++path) {
    for (std::size_t i = 0; i < perPath; ++i) {
      const double frequency = 10e6 + 50e6 * static_cast<double>(i);
      end.points.push_back(SamplePoint(path, i < perPath / 2 ? 0 : 1, frequency,
                                       3.0 + std::sin(static_cast<double>(i) / 3.0) + offset));
    }
  }
  return end;
}

}  // namespace results::testing
