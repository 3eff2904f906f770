// What the results store costs a run, and a history big enough to time dxq-results on.
//
//   results_bench record LOCATION [RUNS]   records RUNS (default 50) runs of 512 points each the
//                                          way a run does (OpenRun at its start, FinishRun at its
//                                          end) and prints the time per run
//   results_bench fill LOCATION RUNS       fills the store with RUNS complete runs of 512 points
//                                          over 20 analyzers, two days apart per analyzer
//   results_bench acquire LOCATION [ROUNDS]
//                                          what recording costs a whole run: a preselector-fm
//                                          acquisition (512 points) in process against the
//                                          simulated bench, its fixed waits skipped, ROUNDS
//                                          (default 9) times without and with the recorder in
//                                          turn, each leaving its picture as the program's runs
//                                          do; prints both medians and the difference
//
// LOCATION is an SQLite file or a postgresql:// URI. Run by hand from a Release build.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquire.h"
#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "acquisition/run_record.h"
#include "bench/bench_run.h"
#include "bench/quiet_env.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "results/result_store.h"
#include "results/run_recorder.h"
#include "sim/simulated_bench.h"
#include "ui/plot_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using results::Outcome;
using results::PointResult;
using results::ResultStore;
using results::RunEnd;
using results::RunStart;

constexpr int kPoints = 512;
constexpr int kAnalyzers = 20;

RunStart StartOf(int run) {
  RunStart start;
  const std::string serial = std::to_string(100000 + run % kAnalyzers);
  start.analyzerIdentification = "Kalvenhoff,DXQ-6," + serial + ",2.40";
  start.serialNumber = serial;
  start.model = "DXQ-6";
  start.firmwareVersion = "2.40";
  start.analyzerOptions = "B4";
  start.generatorIdentification = "Kalvenhoff,GVX61KA,200117,3.10";
  start.hostName = "bench-" + std::to_string(run % 4);
  start.startTime = 1600000000 + static_cast<std::int64_t>(run) * 172800 / kAnalyzers;
  start.options = {{"startfrequency", "10000000"}, {"stopfrequency", "6000000000"}};
  return start;
}

// 512 points over four paths of two ranges, 18 settings each, values to the millidecibel as the
// analyzer gives them, a little different from run to run.
RunEnd EndOf(int run, std::int64_t stopTime) {
  RunEnd end;
  end.stopTime = stopTime;
  end.outcome = Outcome::Complete;
  end.tcxoDacValue = 2000 + run % 97;
  end.ifResponsePassed = true;
  end.tgPathAttenuation = 0.0;
  end.valueFileHeader =
      "v2\nKalvenhoff,DXQ-6,100000,2.40;B4\nKalvenhoff,GVX61KA,200117,3.10\n"
      "10000000.00;6000000000.00;0.00\n";
  end.points.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const std::uint32_t path = static_cast<std::uint32_t>(i / (kPoints / 4));
    const int step = i % (kPoints / 4);
    PointResult point{path, step < kPoints / 8 ? 0u : 1u, 10e6 + 46.875e6 * step, {}};
    for (int setting = 0; setting < 18; ++setting) {
      const double value = 3.0 + std::sin(step / 9.0 + setting) + 0.001 * ((run * 7 + i) % 23);
      point.settings.push_back({std::round(value * 1000) / 1000, true, true, true});
    }
    end.points.push_back(std::move(point));
  }
  return end;
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

int Record(ResultStore& store, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const RunStart start = StartOf(run);
    const RunEnd end = EndOf(run, start.startTime + 600);
    const Clock::time_point begun = Clock::now();
    results::Result<results::RunId> id = store.OpenRun(start);
    const Clock::time_point opened = Clock::now();
    results::Result<results::Done> finished =
        id ? store.FinishRun(*id, end) : results::Result<results::Done>::Failure(id.error());
    if (!finished) {
      std::fprintf(stderr, "%s\n", finished.error().c_str());
      return 1;
    }
    times.push_back(Milliseconds(Clock::now() - opened));
    if (run == 0) std::printf("OpenRun: %.2f ms\n", Milliseconds(opened - begun));
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double time : times) sum += time;
  std::printf(
      "FinishRun of %d points, %d runs: median %.2f ms, mean %.2f ms, min %.2f ms, "
      "max %.2f ms\n",
      kPoints, runs, times[times.size() / 2], sum / static_cast<double>(times.size()),
      times.front(), times.back());
  return 0;
}

int Fill(ResultStore& store, int runs) {
  const Clock::time_point begun = Clock::now();
  for (int run = 0; run < runs; ++run) {
    const RunStart start = StartOf(run);
    results::Result<results::RunId> id = store.RecordRun(start, EndOf(run, start.startTime + 600));
    if (!id) {
      std::fprintf(stderr, "%s\n", id.error().c_str());
      return 1;
    }
    if ((run + 1) % 1000 == 0) std::printf("%d runs\n", run + 1);
  }
  std::printf("%d runs of %d points in %.1f s\n", runs, kPoints,
              Milliseconds(Clock::now() - begun) / 1000);
  return 0;
}

}  // namespace

// The recorder with the time the run spends in its calls.
class TimedRecorder : public acquisition::RunRecorder {
 public:
  explicit TimedRecorder(acquisition::RunRecorder& recorder) : recorder_(recorder) {}
  void RunStarted() override {
    const Clock::time_point start = Clock::now();
    recorder_.RunStarted();
    spent.push_back(0.0);
    spent.back() += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  void RunEnded(const output::CorrectionPoint* list, const std::string& failure) override {
    const Clock::time_point start = Clock::now();
    recorder_.RunEnded(list, failure);
    spent.back() += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  void AwaitRunEnd() override {
    const Clock::time_point start = Clock::now();
    recorder_.AwaitRunEnd();
    spent.back() += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  std::vector<double> spent;  // ms per run

 private:
  acquisition::RunRecorder& recorder_;
};

// One whole preselector-fm acquisition; its wall time in ms. With `recorder` it is recorded.
double TimedAcquisition(acquisition::RunRecorder* recorder) {
  bench::BenchRun run("preselector-fm");
  if (!run.ok()) {
    std::fprintf(stderr, "the simulated bench did not start: %s\n", run.error().c_str());
    std::exit(1);
  }
  acquisition::RegisterRunRecorder(recorder);
  const double ms = run.Acquire();
  acquisition::RegisterRunRecorder(nullptr);
  return ms;
}

int Acquire(const std::string& location, int rounds) {
  bench::QuietEnv env;
  platform::ScopedEnv scoped(env);
  const auto folder =
      std::filesystem::temp_directory_path() / ("dxq_results_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  // The run's picture, drawn as the program draws it (the history keeps the run meanwhile).
  acquisition::RegisterPlotWriter(static_cast<acquisition::PlotWriter>(&ui::WritePlotFile));
  results::StoreRecorder store([location] { return location; });
  TimedRecorder recorder(store);
  std::vector<double> plain;
  std::vector<double> recorded;
  TimedAcquisition(nullptr);  // warms the caches and the store's file
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(TimedAcquisition(nullptr));
    recorded.push_back(TimedAcquisition(&recorder));
    if (!store.LastRunId()) {
      std::fprintf(stderr, "the run was not recorded\n");
      return 1;
    }
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  const double without = bench::Median(plain);
  const double with = bench::Median(recorded);
  std::printf(
      "preselector-fm acquisition, median of %d: %.1f ms without the recorder, %.1f ms "
      "with it (%s): %+.2f %% (target <= 2 %%)\n",
      rounds, without, with, location.c_str(), (with - without) / without * 100.0);
  std::printf("the run itself waited %.1f ms (median) in the recorder's calls\n",
              bench::Median(recorder.spent));
  return 0;
}

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "acquire" && argc >= 3) return Acquire(argv[2], argc > 3 ? std::atoi(argv[3]) : 9);
  if (argc < 3 || (command != "record" && command != "fill") || (command == "fill" && argc < 4)) {
    std::fprintf(stderr,
                 "usage: results_bench record LOCATION [RUNS] | fill LOCATION RUNS | "
                 "acquire LOCATION [ROUNDS]\n");
    return 2;
  }
  results::Result<std::unique_ptr<ResultStore>> store = results::OpenResultStore(argv[2]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 50;
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be a positive number\n");
    return 2;
  }
  return command == "record" ? Record(**store, runs) : Fill(**store, runs);
}
