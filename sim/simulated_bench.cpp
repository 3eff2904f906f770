/*
 * Builds a simulated analyzer and generator that share one Bench, and serves each behind its own
 * VXI-11 server carrying the scenario's link and instrument faults. The constructor only wires the
 * parts together; Start checks the log and the loaded state before opening any port, then starts
 * both servers and, if asked, a portmapper on each host. Any failure after a server is up calls
 * Stop, so no partial bench stays listening. Each instrument's service requests are forwarded to
 * its own server's RequestService.
 */
#include "sim/simulated_bench.h"

namespace sim {
namespace {

// Settings for one instrument's server, with that instrument's faults translated into server
// terms.
vxi11::Vxi11ServerOptions ServerOptions(const std::string& host, std::uint16_t port,
                                        bool interrupts, const LinkFaults& link,
                                        const vxi11::Vxi11Fault& fault) {
  vxi11::Vxi11ServerOptions options;
  options.host = host;
  options.port = port;
  options.offerInterruptChannel = interrupts;
  options.faults = ToServerFaults(link, fault);
  return options;
}

std::string Where(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

}  // namespace

vxi11::Vxi11Faults ToServerFaults(const LinkFaults& link, const vxi11::Vxi11Fault& fault) {
  vxi11::Vxi11Faults faults;
  faults.fault = fault;
  faults.closeAfterMessages = link.closeAfterMessages;
  faults.silentAfterMessages = link.silentAfterMessages;
  // The delay is given in whole milliseconds, so answerDelayMs 250 becomes a 250 ms delay.
  faults.answerDelay = std::chrono::milliseconds(link.answerDelayMs);
  return faults;
}

SimulatedBench::SimulatedBench(const Scenario& scenario, BenchOptions options)
    : scenario_(scenario), options_(std::move(options)) {
  // With no log path log_ stays null, and the instruments receive a null log pointer.
  if (!options_.logPath.empty()) log_ = std::make_unique<MessageLog>(options_.logPath);
  analyzer_ = std::make_unique<SimulatedAnalyzer>(scenario_.analyzer, bench_, log_.get(),
                                                  options_.stateDirectory);
  generator_ = std::make_unique<SimulatedGenerator>(scenario_.generator, bench_, log_.get());
  // The servers hold the instruments, so they are built after them.
  analyzerServer_ = std::make_unique<vxi11::Vxi11Server>(
      *analyzer_,
      ServerOptions(options_.analyzerHost, options_.analyzerPort, options_.interruptChannels,
                    scenario_.analyzer.link, scenario_.analyzer.fault));
  generatorServer_ = std::make_unique<vxi11::Vxi11Server>(
      *generator_,
      ServerOptions(options_.generatorHost, options_.generatorPort, options_.interruptChannels,
                    scenario_.generator.link, scenario_.generator.fault));
  // The handlers capture this and call servers that were already built above.
  analyzer_->SetServiceRequestHandler([this] { analyzerServer_->RequestService(); });
  generator_->SetServiceRequestHandler([this] { generatorServer_->RequestService(); });
}

SimulatedBench::~SimulatedBench() { Stop(); }

bool SimulatedBench::Start(std::string* error) {
  if (log_ != nullptr && !log_->ok()) {
    *error = "cannot write the log " + options_.logPath;
    return false;
  }
  // Checked before any server starts, so a broken state file opens no port.
  if (const std::string state = analyzer_->stateError(); !state.empty()) {
    *error = state;
    return false;
  }
  if (!analyzerServer_->Start()) {
    *error = "cannot serve the analyzer on " + Where(options_.analyzerHost, options_.analyzerPort);
    return false;
  }
  if (!generatorServer_->Start()) {
    *error =
        "cannot serve the generator on " + Where(options_.generatorHost, options_.generatorPort);
    // The analyzer server is already running here and must be stopped again.
    Stop();
    return false;
  }
  if (options_.portmapperPort == 0) return true;
  // Both instruments register the same program and version, so one host's portmapper could map
  // only one of them.
  if (options_.analyzerHost == options_.generatorHost) {
    *error = "with a portmapper the analyzer and the generator need hosts of their own";
    Stop();
    return false;
  }
  // Ports are read after Start, so a requested port of 0 registers the port the system chose.
  analyzerPortmapper_.Register(vxi11::kCoreProgram, vxi11::kVxi11Version, analyzerPort());
  generatorPortmapper_.Register(vxi11::kCoreProgram, vxi11::kVxi11Version, generatorPort());
  for (auto [portmapper, host] : {std::pair{&analyzerPortmapper_, &options_.analyzerHost},
                                  std::pair{&generatorPortmapper_, &options_.generatorHost}}) {
    if (!portmapper->Start(*host, options_.portmapperPort)) {
      *error = "cannot serve the portmapper on " + Where(*host, options_.portmapperPort) +
               " (taken, or no privilege)";
      Stop();
      return false;
    }
  }
  return true;
}

void SimulatedBench::Stop() {
  analyzerPortmapper_.Stop();
  generatorPortmapper_.Stop();
  analyzerServer_->Stop();
  generatorServer_->Stop();
}

}  // namespace sim
