// What the bus costs over VXI-11 on loopback: one query ("*IDN?" and its answer) through the bus
// layer against the floor, the same bytes as one plain TCP request and answer; and the service-
// request wait (BusWait) when the request bit is already set, against a plain serial poll.
//
// Run by hand (a Release build): build/release/bench/bus_bench. It ends with a summary of both
// comparisons, medians of the repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "bench/plain_tcp_echo.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "bus/vxi11_protocol.h"
#include "sim/scripted_instrument.h"
#include "sim/vxi11_server.h"

namespace {

using bench::PlainTcpEcho;

namespace vxi11 = bus::vxi11;

constexpr std::string_view kQuery = "*IDN?";
constexpr std::string_view kIdentity = "DXQ,SIMULATED,0,1.0\n";
constexpr int kWaitMask = 0x4800;  // TIMO or RQS, as the acquisition waits

// The simulated instrument, its server, and a bus handle to it.
struct VxiBench {
  sim::ScriptedInstrument instrument;
  sim::Vxi11Server server{instrument};
  int handle = -1;
};

VxiBench* vxiBench = nullptr;

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

bool VxiQuery() {
  char answer[256];
  bus::BusWrite(vxiBench->handle, kQuery.data(), static_cast<int>(kQuery.size()));
  bus::BusRead(vxiBench->handle, answer, sizeof answer);
  return (bus::GetStatusWords().ibsta & bus::kErr) == 0;
}

// The query through the bus layer and the floor, taken in turns so that both see the same load of
// a shared machine; the counters give each one's time and their ratio.
void BM_QueryAgainstFloor(benchmark::State& state) {
  PlainTcpEcho echo(kQuery, kIdentity);
  if (!echo.ok()) state.SkipWithError("no loopback connection");
  Clock::duration floor{};
  Clock::duration query{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool floorOk = echo.Query();
    const auto middle = Clock::now();
    const bool queryOk = VxiQuery();
    floor += middle - start;
    query += Clock::now() - middle;
    if (!floorOk || !queryOk) state.SkipWithError("query failed");
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["floor_us"] = Microseconds(floor) / iterations;
  state.counters["query_us"] = Microseconds(query) / iterations;
  state.counters["ratio"] = Microseconds(query) / std::max(Microseconds(floor), 1e-9);
}

// BusWait with the request bit already set (wait, then the serial poll that clears the request),
// in turns with a plain serial poll; `adds_us` is what the wait costs beyond the poll.
void BM_WaitAgainstSerialPoll(benchmark::State& state) {
  vxiBench->instrument.SetStatusByte(0x40);
  Clock::duration poll{};
  Clock::duration wait{};
  std::uint8_t statusByte = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    bus::BusSerialPoll(vxiBench->handle, &statusByte);
    const auto middle = Clock::now();
    const int status = bus::BusWait(vxiBench->handle, kWaitMask);
    poll += middle - start;
    wait += Clock::now() - middle;
    if ((status & bus::kRqs) == 0) state.SkipWithError("no request seen");
  }
  vxiBench->instrument.SetStatusByte(0);
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["poll_us"] = Microseconds(poll) / iterations;
  state.counters["wait_us"] = Microseconds(wait) / iterations;
  state.counters["adds_us"] = Microseconds(wait - poll) / iterations;
}

// Loopback latency on a shared machine is noisy: the summary takes the median of repetitions.
constexpr int kRepetitions = 5;

BENCHMARK(BM_QueryAgainstFloor)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly();
BENCHMARK(BM_WaitAgainstSerialPoll)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly();

// The console output, and the median counters of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours on a terminal only, and never with NO_COLOR set, as everywhere in the project.
  SummaryReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr ? OO_Defaults : OO_Tabular) {}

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  VxiBench bench;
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
  vxiBench = &bench;

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by --benchmark_filter has no line.
  if (!std::isnan(reporter.Counter("ratio"))) {
    std::printf("query %.1f us, plain TCP floor %.1f us: ratio %.2f (target <= 2.5)\n",
                reporter.Counter("query_us"), reporter.Counter("floor_us"), reporter.Counter("ratio"));
  }
  if (!std::isnan(reporter.Counter("adds_us"))) {
    std::printf("wait with the request bit set %.1f us, serial poll %.1f us: the wait adds %.1f us "
                "(target <= 200 us)\n",
                reporter.Counter("wait_us"), reporter.Counter("poll_us"), reporter.Counter("adds_us"));
  }

  bus::BusOnline(bench.handle, 0);
  bus::lan::LanCloseAll();
  bench.server.Stop();
  benchmark::Shutdown();
  return 0;
}
