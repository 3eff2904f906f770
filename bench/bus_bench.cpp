// What the bus costs over VXI-11 on loopback, each figure against a floor measured in turns with
// it, so that both see the same load of a shared machine:
//   - a bus query (BusWrite of "*IDN?", BusRead of its answer: two calls) against two plain TCP
//     round trips of the same bytes;
//   - the program's own query and command (DeviceControl::SendCommand, the status handshake
//     included, and ReadResponse) against as many plain round trips as the calls it made, counted
//     on the simulated instrument's server (a service request on the interrupt channel counts as
//     one); once with the interrupt channel, once by polling;
//   - the wait for the instrument's service request (BusWait and the serial poll after it) with
//     the interrupt channel and by polling, against a round trip for each call it makes.
//
// Run by hand from a Release build with the tests (cmake -S . -B build/bench -G Ninja
// -DCMAKE_BUILD_TYPE=Release), on one core: taskset -c 0 build/bench/bench/bus_bench (a wake-up of
// an idle core costs a virtual machine more than the round trip). It ends with a summary, medians
// of the repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/plain_tcp_echo.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "instruments/device_control.h"
#include "instruments/generator_control.h"
#include "sim/scenario.h"
#include "sim/simulated_bench.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/server.h"

namespace {

using bench::PlainTcpEcho;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kQuery = "*IDN?";
constexpr std::string_view kIdentity = "DXQ,SIMULATED,0,1.0\n";
constexpr int kWaitMask = bus::kTimo | bus::kRqs;  // as the program waits
// The program's own query as the instrument receives it, for the floor's bytes.
constexpr std::string_view kHandshakeQuery = "*ESE 60;*SRE 48;*IDN?\n";

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

double PerIteration(const benchmark::State& state, Clock::duration total) {
  return Microseconds(total) /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// One turn: `calls` plain round trips, then `act`; each one's time is added to its total. False
// when either failed.
template <class Act>
bool TimeInTurns(PlainTcpEcho& echo, long calls, Act act, Clock::duration& floor,
                 Clock::duration& spent) {
  const auto start = Clock::now();
  bool ok = true;
  for (long i = 0; i < calls; ++i) ok = echo.Query() && ok;
  const auto middle = Clock::now();
  ok = act() && ok;
  floor += middle - start;
  spent += Clock::now() - middle;
  return ok;
}

// The counters NAME_us, NAME_floor_us and NAME_ratio of what was timed in turns.
void CountAgainstFloor(benchmark::State& state, const std::string& name, Clock::duration spent,
                       Clock::duration floor) {
  state.counters[name + "_us"] = PerIteration(state, spent);
  state.counters[name + "_floor_us"] = PerIteration(state, floor);
  state.counters[name + "_ratio"] = Microseconds(spent) / std::max(Microseconds(floor), 1e-9);
}

// --- The bus query against two round trips

// A scripted instrument that answers "*IDN?", and a bus handle to it.
struct ScriptedBench {
  vxi11::ScriptedInstrument instrument;
  vxi11::Vxi11Server server{instrument};
  int handle = -1;
};
ScriptedBench* scripted = nullptr;

bool BusQuery() {
  char answer[256];
  bus::BusWrite(scripted->handle, kQuery.data(), static_cast<int>(kQuery.size()));
  bus::BusRead(scripted->handle, answer, sizeof answer);
  return (bus::GetStatusWords().ibsta & bus::kErr) == 0;
}

void BM_BusQuery(benchmark::State& state) {
  PlainTcpEcho echo(kQuery, kIdentity);
  if (!echo.ok()) state.SkipWithError("no loopback connection");
  Clock::duration floor{};
  Clock::duration query{};
  for (auto _ : state) {
    if (!TimeInTurns(echo, 2, BusQuery, floor, query)) state.SkipWithError("query failed");
  }
  CountAgainstFloor(state, "bus", query, floor);
}

// --- The program's query and command, and the wait, on the simulated generator

// The simulated bench with or without interrupt channels, and the program's generator on it.
class ProgramBench {
 public:
  explicit ProgramBench(bool interruptChannels) {
    sim::BenchOptions options;
    options.interruptChannels = interruptChannels;
    bench_ = std::make_unique<sim::SimulatedBench>(*sim::PresetScenario("dxq-3n"), options);
    std::string error;
    if (!bench_->Start(&error)) return;
    generator_.SetAddress("device://lan/127.0.0.1:" + std::to_string(bench_->generatorPort()), "");
    generator_.Connect();
    // The first query opens the interrupt channel (or finds it refused) on its way.
    generator_.SendCommand("*IDN?");
    generator_.ReadResponse(instruments::DeviceControl::kResponseSize, true);
    ok_ = (bus::GetStatusWords().ibsta & bus::kErr) == 0;
  }
  ~ProgramBench() {
    generator_.Disconnect();
    bus::lan::LanCloseAll();
    bench_->Stop();
  }

  bool ok() const { return ok_; }
  instruments::GeneratorControl& generator() { return generator_; }
  // The calls the instrument has served so far, of every procedure, and the service requests it
  // has sent on the interrupt channel (one-way calls of its own).
  long Calls() const {
    long total = 0;
    for (const auto& [procedure, count] : bench_->generatorServer().callCounts()) total += count;
    return total + bench_->generatorServer().interruptsSent();
  }

 private:
  std::unique_ptr<sim::SimulatedBench> bench_;
  instruments::GeneratorControl generator_;
  bool ok_ = false;
};

// With the interrupt channel [1] and by polling [0]; both live through all runs of the benchmarks
// (each run would otherwise take a device table entry of its own).
ProgramBench* programs[2] = {nullptr, nullptr};

bool ProgramQuery(instruments::GeneratorControl& generator) {
  generator.SendCommand("*IDN?");
  const std::string answer =
      generator.ReadResponse(instruments::DeviceControl::kResponseSize, true);
  return !answer.empty() && (bus::GetStatusWords().ibsta & bus::kErr) == 0;
}

bool ProgramCommand(instruments::GeneratorControl& generator) {
  generator.SendCommand("FREQ 1000000000");
  return (bus::GetStatusWords().ibsta & bus::kErr) == 0;
}

// Arguments: 0 query, 1 command; 1 interrupt channel, 0 polling.
void BM_SendCommand(benchmark::State& state) {
  const bool command = state.range(0) == 1;
  const bool interrupts = state.range(1) == 1;
  state.SetLabel(std::string(command ? "command" : "query") +
                 (interrupts ? ", interrupt channel" : ", polling"));
  ProgramBench& program = *programs[interrupts ? 1 : 0];
  PlainTcpEcho echo(kHandshakeQuery, kIdentity);
  if (!program.ok() || !echo.ok()) {
    state.SkipWithError("no simulated bench");
    return;
  }
  const auto act = [&] {
    return command ? ProgramCommand(program.generator()) : ProgramQuery(program.generator());
  };
  // The calls of one message, counted on the instrument before the timing starts.
  const long before = program.Calls();
  act();
  const long calls = program.Calls() - before;

  Clock::duration floor{};
  Clock::duration spent{};
  const long callsBefore = program.Calls();
  for (auto _ : state) {
    if (!TimeInTurns(echo, calls, act, floor, spent)) state.SkipWithError("message failed");
  }
  const std::string name =
      std::string(command ? "command" : "query") + (interrupts ? "_srq" : "_poll");
  state.counters[name + "_calls"] =
      static_cast<double>(program.Calls() - callsBefore) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  CountAgainstFloor(state, name, spent, floor);
}

// The wait after a query is written, until the serial poll has read the request: with the
// interrupt channel the request arrives on it; by polling the status byte is read. The write and
// the answer's read are outside the timing; the floor is a plain round trip for each call that
// the wait makes (the service request on the interrupt channel counts as one).
void BM_WaitForRequest(benchmark::State& state) {
  const bool interrupts = state.range(0) == 1;
  state.SetLabel(interrupts ? "interrupt channel" : "polling");
  ProgramBench& program = *programs[interrupts ? 1 : 0];
  PlainTcpEcho echo(kHandshakeQuery, kIdentity);
  if (!program.ok() || !echo.ok()) {
    state.SkipWithError("no simulated bench");
    return;
  }
  const int handle = program.generator().GetHandle();
  char answer[256];
  std::uint8_t statusByte = 0;
  const auto write = [&] {
    bus::BusWrite(handle, kHandshakeQuery.data(), static_cast<int>(kHandshakeQuery.size()));
  };
  const auto wait = [&] {
    const int status = bus::BusWait(handle, kWaitMask);
    bus::BusSerialPoll(handle, &statusByte);
    return (status & bus::kRqs) != 0 && (statusByte & bus::kStatusRequest) != 0;
  };
  // The calls of one wait, counted on the instrument before the timing starts.
  write();
  const long before = program.Calls();
  wait();
  const long calls = program.Calls() - before;
  bus::BusRead(handle, answer, sizeof answer);

  Clock::duration floor{};
  Clock::duration spent{};
  for (auto _ : state) {
    write();
    const bool requested = TimeInTurns(echo, calls, wait, floor, spent);
    bus::BusRead(handle, answer, sizeof answer);
    if (!requested) state.SkipWithError("no request seen");
  }
  const std::string name = interrupts ? "wait_srq" : "wait_poll";
  state.counters[name + "_calls"] = static_cast<double>(calls);
  CountAgainstFloor(state, name, spent, floor);
}

// Loopback latency on a shared machine is noisy: the summary takes the median of repetitions.
constexpr int kRepetitions = 5;

BENCHMARK(BM_BusQuery)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(BM_SendCommand)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(BM_WaitForRequest)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();

// The console output, and the median counters of every benchmark for the summary (each
// benchmark's counters carry names of their own).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours on a terminal only, and never with NO_COLOR set, as everywhere in the project.
  SummaryReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr ? OO_Defaults
                                                                                    : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Without repetitions (--benchmark_repetitions=1) the single run stands for the median.
      if (median || run.run_type == Run::RT_Iteration) {
        for (const auto& [name, counter] : run.counters) counters_[name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // NaN when the benchmark did not run (filtered out).
  double Counter(const std::string& name) const {
    const auto found = counters_.find(name);
    return found == counters_.end() ? std::nan("") : found->second;
  }

 private:
  std::map<std::string, double> counters_;
};

void PrintSummary(const SummaryReporter& reporter) {
  const auto counter = [&](const std::string& name) { return reporter.Counter(name); };
  if (!std::isnan(counter("bus_ratio"))) {
    std::printf("bus query %.1f us, two plain round trips %.1f us: ratio %.2f (target <= 1.3)\n",
                counter("bus_us"), counter("bus_floor_us"), counter("bus_ratio"));
  }
  for (const char* message : {"query", "command"}) {
    for (const char* path : {"srq", "poll"}) {
      const std::string name = std::string(message) + "_" + path;
      if (std::isnan(counter(name + "_ratio"))) continue;
      std::printf(
          "SendCommand %s (%s) %.1f us in %.0f calls, %.0f plain round trips %.1f us: "
          "ratio %.2f (target <= 1.3)\n",
          message, std::string(path) == "srq" ? "interrupt channel" : "polling",
          counter(name + "_us"), counter(name + "_calls"), counter(name + "_calls"),
          counter(name + "_floor_us"), counter(name + "_ratio"));
    }
  }
  for (const char* path : {"srq", "poll"}) {
    const std::string name = std::string("wait_") + path;
    if (std::isnan(counter(name + "_ratio"))) continue;
    std::printf(
        "wait for the request (%s) %.1f us in %.0f calls, as many plain round trips "
        "%.1f us: ratio %.2f\n",
        std::string(path) == "srq" ? "interrupt channel" : "polling", counter(name + "_us"),
        counter(name + "_calls"), counter(name + "_floor_us"), counter(name + "_ratio"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ScriptedBench bench;
  bench.instrument.SetAnswer(std::string(kQuery), std::string(kIdentity));
  if (!bench.server.Start()) {
    std::fprintf(stderr, "cannot start the VXI-11 server\n");
    return 1;
  }
  const std::string address = "device://lan/127.0.0.1:" + std::to_string(bench.server.port());
  bench.handle = bus::BusOpen(address.c_str());
  if (bench.handle < 0 || (bus::GetStatusWords().ibsta & bus::kErr) != 0) {
    std::fprintf(stderr, "cannot open %s\n", address.c_str());
    return 1;
  }
  scripted = &bench;
  {
    ProgramBench polling(false);
    ProgramBench interrupting(true);
    programs[0] = &polling;
    programs[1] = &interrupting;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
  }

  bus::BusOnline(bench.handle, 0);
  bus::lan::LanCloseAll();
  bench.server.Stop();
  benchmark::Shutdown();
  return 0;
}
