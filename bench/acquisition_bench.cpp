// What a complete acquisition costs: a DXQ-3N run over its whole span, in process, against the
// simulated bench on loopback, with the sequence's fixed waits skipped. The floor is the number of
// calls the instruments served (and the service requests they sent on their interrupt channels)
// times one plain loopback round trip, measured right before and after each run (the lower counts);
// the ratio says what the program adds. A warm-up run, then five; each is printed, then the median
// and the spread.
//
// Run by hand from a Release build with the tests (see bench/bus_bench.cpp), on one core:
// taskset -c 0 build/bench/bench/acquisition_bench [RUNS] (a wake-up of an idle core costs a
// virtual machine more than the round trip).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/acquire.h"
#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "bench/bench_run.h"
#include "bench/plain_tcp_echo.h"
#include "bench/quiet_env.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/env.h"
#include "platform/process_state.h"
#include "sim/simulated_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.3;

// One round trip of a typical query on loopback: the median of batches, so that one stall of the
// machine during the measurement does not make a run look cheap.
double RoundTripMicroseconds() {
  bench::PlainTcpEcho echo("*ESE 60;*SRE 48;diag:serv:sfun? '3.0.4.22006.21'\n", "+1.234\n");
  constexpr int kBatches = 5;
  constexpr int kQueries = 200;
  std::vector<double> batches;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < kQueries; ++i) echo.Query();
    batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                      kQueries);
  }
  return bench::Median(batches);
}

// Every call one instrument's server has served, and the service requests it has sent.
long Calls(const vxi11::Vxi11Server& server) {
  long total = server.interruptsSent();
  for (const auto& [procedure, count] : server.callCounts()) total += count;
  return total;
}

struct RunFigures {
  double wallMs = 0;
  long calls = 0;
  double roundTripUs = 0;
  double floorMs() const { return static_cast<double>(calls) * roundTripUs / 1000.0; }
  double ratio() const { return wallMs / floorMs(); }
};

bool MeasureRun(RunFigures& figures) {
  bench::BenchRun run("dxq-3n");
  if (!run.ok()) {
    std::fprintf(stderr, "cannot start the simulated bench: %s\n", run.error().c_str());
    return false;
  }
  const double before = RoundTripMicroseconds();
  figures.wallMs = run.Acquire();
  // The lower of the round trips measured right before and right after the run: a machine that is
  // slow for a moment while one of them is measured must not make the run look cheap.
  figures.roundTripUs = std::min(before, RoundTripMicroseconds());
  figures.calls =
      Calls(run.simulated().analyzerServer()) + Calls(run.simulated().generatorServer());
  if (run.Points() == 0) {
    std::fprintf(stderr, "the run measured no point\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::QuietEnv env;
  platform::ScopedEnv scoped(env);
  const auto folder = std::filesystem::temp_directory_path() /
                      ("dxq_acquisition_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  // The first run of a process also pays for what is loaded and touched once; it is not counted.
  RunFigures warmUp;
  const bool warmedUp = MeasureRun(warmUp);
  if (warmedUp) {
    std::printf("warm-up run (not counted): %.1f ms, ratio %.2f\n", warmUp.wallMs, warmUp.ratio());
  }

  std::vector<double> walls;
  std::vector<double> ratios;
  int withinTarget = 0;
  for (int run = 1; warmedUp && run <= runs; ++run) {
    RunFigures figures;
    if (!MeasureRun(figures)) break;
    walls.push_back(figures.wallMs);
    ratios.push_back(figures.ratio());
    if (figures.ratio() <= kTarget) ++withinTarget;
    std::printf(
        "run %d: complete DXQ-3N acquisition %.1f ms, %ld calls, floor %.1f ms "
        "(%.1f us a round trip): ratio %.2f\n",
        run, figures.wallMs, figures.calls, figures.floorMs(), figures.roundTripUs,
        figures.ratio());
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  if (static_cast<int>(ratios.size()) != runs) return 1;

  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "%d runs: median %.1f ms, ratio median %.2f, spread %.2f .. %.2f; %d of %d within "
      "the target (<= %.1f)\n",
      runs, bench::Median(walls), bench::Median(ratios), *lowest, *highest, withinTarget, runs,
      kTarget);
  return 0;
}
