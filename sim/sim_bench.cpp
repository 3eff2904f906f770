// What a query costs the simulated bench itself, without the network: the program's message with
// its handshake into the instrument, the status byte the client polls, and the answer out. The
// bench must never be the bottleneck of a run: well under 50 microseconds per query.
//
// Run by hand (a Release build): build/release/sim/sim_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "instruments/analyzer_control.h"
#include "sim/simulated_analyzer.h"
#include "sim/simulated_generator.h"

namespace {

// An analyzer in service level with the measurement set up and the generator at 1 GHz.
struct Analyzer {
  explicit Analyzer(sim::MessageLog* log = nullptr)
      : analyzer(sim::AnalyzerScenario{}, bench, log) {
    bench.SetFrequency(1e9);
    bench.SetLevel(-20.0);
    bench.SetRf(true);
    analyzer.Receive("*CLS;*ESE 61;*SRE 48;SYST:PASS '" + instruments::ServicePasswords{}.first +
                     "';*OPC\n");
    analyzer.Receive("diag:serv:sfun? '2.0.5.0'");
    analyzer.TakeOutput();
  }
  // One query as the program sends it, the serial poll, the answer; false without an answer.
  bool Query(const std::string& message) {
    analyzer.Receive(message);
    benchmark::DoNotOptimize(analyzer.StatusByte());
    return !analyzer.TakeOutput().empty();
  }
  sim::Bench bench;
  sim::SimulatedAnalyzer analyzer;
};

void RunQuery(benchmark::State& state, Analyzer& analyzer, const std::string& message) {
  for (auto _ : state) {
    if (!analyzer.Query(message)) state.SkipWithError("no answer");
  }
}

void BM_Identification(benchmark::State& state) {
  Analyzer analyzer;
  RunQuery(state, analyzer, "*ESE 60;*SRE 48;*IDN?\n");
}

// The read-back of one correction value: the most frequent query of an acquisition.
void BM_ReadBack(benchmark::State& state) {
  Analyzer analyzer;
  analyzer.Query("*ESE 60;*SRE 48;diag:serv:sfun? '2.0.5.2.1000'\n");
  RunQuery(state, analyzer, "*ESE 60;*SRE 48;diag:serv:sfun? '3.0.4.22006.21'\n");
}

// One frequency point: the values of all 17 settings built.
void BM_MeasurePoint(benchmark::State& state) {
  Analyzer analyzer;
  RunQuery(state, analyzer, "*ESE 60;*SRE 48;diag:serv:sfun? '2.0.5.2.1000'\n");
}

// The read-back with the message log on (two lines written and flushed per query).
void BM_ReadBackLogged(benchmark::State& state) {
  const std::string path = "/tmp/sim_bench_" + std::to_string(::getpid()) + ".log";
  {
    sim::MessageLog log(path);
    Analyzer analyzer(&log);
    analyzer.Query("*ESE 60;*SRE 48;diag:serv:sfun? '2.0.5.2.1000'\n");
    RunQuery(state, analyzer, "*ESE 60;*SRE 48;diag:serv:sfun? '3.0.4.22006.21'\n");
  }
  std::remove(path.c_str());
}

// A generator command with its handshake: the command, then "*SRE 0;*ESR?" and its answer.
void BM_GeneratorCommand(benchmark::State& state) {
  sim::Bench bench;
  sim::SimulatedGenerator generator(sim::GeneratorScenario{}, bench, nullptr);
  for (auto _ : state) {
    generator.Receive("*CLS;*ESE 61;*SRE 48;FREQ 1000000000;*OPC\n");
    benchmark::DoNotOptimize(generator.StatusByte());
    generator.Receive("*SRE 0;*ESR?");
    if (generator.TakeOutput().empty()) state.SkipWithError("no answer");
  }
}

BENCHMARK(BM_Identification)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasurePoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBackLogged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeneratorCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
