// What a complete acquisition costs: a DXQ-3N run over its whole span, in process, against the
// simulated bench on loopback, with the sequence's fixed waits skipped. The floor is the number
// of bus transactions times one plain loopback round trip; the ratio says what the program adds.
//
// Run by hand (a Release build): build/release/bench/acquisition_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "acquisition/acquire.h"
#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "bench/plain_tcp_echo.h"
#include "bench/quiet_env.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/env.h"
#include "sim/simulated_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every LAN operation that goes to the instrument is one transaction (a time-out or the EOT flag
// stays in the client).
std::atomic<long> transactions{0};

template <auto Operation, typename... Arguments>
void Counted(Arguments... arguments) {
  ++transactions;
  Operation(arguments...);
}

bus::LanOperations CountingLanOperations() {
  bus::LanOperations operations;
  operations.read = &Counted<&bus::lan::LanRead, std::int16_t, char*, std::uint32_t,
                             bus::lan::LanStatus*>;
  operations.write = &Counted<&bus::lan::LanWrite, std::int16_t, const char*, std::uint32_t,
                              bus::lan::LanStatus*>;
  operations.serialPoll =
      &Counted<&bus::lan::LanSerialPoll, std::int16_t, std::uint8_t*, bus::lan::LanStatus*>;
  operations.waitForSrq =
      &Counted<&bus::lan::LanWaitForSrq, std::int16_t, std::int16_t*, bus::lan::LanStatus*>;
  operations.local = &Counted<&bus::lan::LanLocal, std::int16_t, bus::lan::LanStatus*>;
  operations.online =
      &Counted<&bus::lan::LanOnline, std::int16_t, std::int16_t, bus::lan::LanStatus*>;
  return operations;
}

// One round trip of a typical query on loopback, measured right before each run so that both see
// the same load of a shared machine.
double RoundTripMicroseconds() {
  bench::PlainTcpEcho echo("*ESE 60;*SRE 48;diag:serv:sfun? '3.0.4.22006.21'\n", "+1.234\n");
  constexpr int kQueries = 1000;
  const auto start = Clock::now();
  for (int i = 0; i < kQueries; ++i) echo.Query();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kQueries;
}

void BM_CompleteAcquisition(benchmark::State& state) {
  bench::QuietEnv env;
  platform::ScopedEnv scoped(env);
  const auto folder = std::filesystem::temp_directory_path() /
                      ("dxq_acquisition_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  Clock::duration total{};
  long counted = 0;
  double floorUs = 0;
  double roundTrips = 0;
  for (auto _ : state) {
    sim::SimulatedBench simulated(*sim::PresetScenario("dxq-3n"), {});
    std::string error;
    if (!simulated.Start(&error)) state.SkipWithError(error.c_str());
    bus::ResetBusState();
    bus::GetBusState().lan = CountingLanOperations();
    instruments::ResetAnalyzer();
    instruments::ResetGenerator();
    acquisition::ResetRunOptions();
    acquisition::ResetAcquisitionState();
    instruments::GetAnalyzer().SetAddress(
        "device://lan/127.0.0.1:" + std::to_string(simulated.analyzerPort()), "");
    instruments::GetGenerator().SetAddress(
        "device://lan/127.0.0.1:" + std::to_string(simulated.generatorPort()), "");
    output::CorrectionPoint head{};
    transactions = 0;
    const double roundTrip = RoundTripMicroseconds();

    const auto start = Clock::now();
    acquisition::AcquireCorrectionData(&head, nullptr);
    total += Clock::now() - start;
    counted += transactions;
    floorUs += static_cast<double>(transactions) * roundTrip;
    roundTrips += roundTrip;

    for (output::CorrectionPoint* p = head.next; p != nullptr;) {
      output::CorrectionPoint* next = p->next;
      delete p;
      p = next;
    }
    bus::lan::LanCloseAll();
    simulated.Stop();
  }
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double wallMs = std::chrono::duration<double, std::milli>(total).count() / runs;
  const double perRun = static_cast<double>(counted) / runs;
  const double floorMs = floorUs / runs / 1000.0;
  const double roundTrip = roundTrips / runs;
  state.counters["wall_ms"] = wallMs;
  state.counters["transactions"] = perRun;
  state.counters["round_trip_us"] = roundTrip;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = wallMs / floorMs;
  std::printf("complete DXQ-3N acquisition %.1f ms, %.0f bus transactions, floor %.1f ms "
              "(%.1f us a round trip): ratio %.2f (target <= 1.5)\n",
              wallMs, perRun, floorMs, roundTrip, wallMs / floorMs);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CompleteAcquisition)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
