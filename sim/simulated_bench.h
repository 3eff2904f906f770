// The whole simulated bench as dxq-sim runs it and tests start it in process: the analyzer and the
// generator of a scenario, coupled through one Bench, each behind its own VXI-11 server, and on
// request a portmapper on each instrument's host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/bench.h"
#include "sim/message_log.h"
#include "sim/scenario.h"
#include "sim/simulated_analyzer.h"
#include "sim/simulated_generator.h"
#include "vxi11/portmapper.h"
#include "vxi11/server.h"

namespace sim {

struct BenchOptions {
  std::string analyzerHost = "127.0.0.1";
  std::string generatorHost = "127.0.0.1";
  std::uint16_t analyzerPort = 0;  // 0: one the system chooses
  std::uint16_t generatorPort = 0;
  std::string stateDirectory;  // empty: EEPROMs in memory only
  std::string logPath;         // empty: no message log
  // Serve a portmapper on this port of each instrument's host (0: none). The two hosts must
  // then differ, since both instruments are the same program.
  std::uint16_t portmapperPort = 0;
  // false: both instruments refuse the interrupt channel, so clients poll the status byte.
  bool interruptChannels = true;
};

class SimulatedBench {
 public:
  SimulatedBench(const Scenario& scenario, BenchOptions options);
  ~SimulatedBench();
  SimulatedBench(const SimulatedBench&) = delete;
  SimulatedBench& operator=(const SimulatedBench&) = delete;

  // Opens the log, loads the state and starts serving; false and a message when something cannot
  // be had (a port, the log file, a broken state file).
  bool Start(std::string* error);
  void Stop();

  std::uint16_t analyzerPort() const { return analyzerServer_->port(); }
  std::uint16_t generatorPort() const { return generatorServer_->port(); }
  const BenchOptions& options() const { return options_; }
  SimulatedAnalyzer& analyzer() { return *analyzer_; }
  SimulatedGenerator& generator() { return *generator_; }
  Bench& bench() { return bench_; }
  vxi11::Vxi11Server& analyzerServer() { return *analyzerServer_; }
  vxi11::Vxi11Server& generatorServer() { return *generatorServer_; }

 private:
  const Scenario scenario_;
  const BenchOptions options_;
  Bench bench_;
  std::unique_ptr<MessageLog> log_;
  std::unique_ptr<SimulatedAnalyzer> analyzer_;
  std::unique_ptr<SimulatedGenerator> generator_;
  std::unique_ptr<vxi11::Vxi11Server> analyzerServer_;
  std::unique_ptr<vxi11::Vxi11Server> generatorServer_;
  vxi11::Portmapper analyzerPortmapper_;
  vxi11::Portmapper generatorPortmapper_;
};

// The faults of a scenario's link, and its instrument fault, in the server's terms.
vxi11::Vxi11Faults ToServerFaults(const LinkFaults& link, const vxi11::Vxi11Fault& fault = {});

}  // namespace sim
