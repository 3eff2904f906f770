// dxq-sim: the simulated bench, a simulated analyzer and generator behind VXI-11 on loopback.
// Prints "analyzer HOST:PORT" and "generator HOST:PORT" once both serve, runs until it is asked to
// stop (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or its console window closed), then ends
// with exit code 0. A scenario's "exit" fault ends it with exit code 3 the moment the fault begins.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.h"
#include "platform/stop_request.h"
#include "sim/simulated_bench.h"
#include "vxi11/protocol.h"

namespace {

constexpr const char* kUsage =
    "usage: dxq-sim [--preset NAME | --scenario FILE.json] [--state DIR] [--log FILE]\n"
    "               [--portmapper] [--portmapper-port N] [--analyzer-port N] [--generator-port N]\n"
    "  --preset NAME      dxq-3n (default), dxq-18, preselector, preselector-fm\n"
    "  --scenario FILE    a scenario file (see the README, \"Simulated bench\")\n"
    "  --state DIR        keep the analyzer's EEPROMs in DIR, one JSON file per serial number\n"
    "  --log FILE         record every message and answer, one line each\n"
    "  --portmapper       also serve a portmapper (versions 2 to 4, TCP and UDP) on port 111 of\n"
    "                     each instrument's host (needs privilege); the generator then serves on\n"
    "                     127.0.0.2\n"
    "  --portmapper-port N   the same portmapper on port N instead of 111\n"
    "  --analyzer-port N, --generator-port N   fixed core-channel ports (default: any free one)\n";

// The exit status when an "exit" fault ends the bench.
constexpr int kFaultExitStatus = 3;

// The generator's host when both instruments must be found through port 111.
constexpr const char* kSecondLoopback = "127.0.0.2";

int Fail(const std::string& message) {
  std::fprintf(stderr, "dxq-sim: %s\n", message.c_str());
  return 2;
}

bool ParsePort(const char* text, std::uint16_t* port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Scenario scenario = *sim::PresetScenario("dxq-3n");
  sim::BenchOptions options;
  bool sourceGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--portmapper") {
      if (options.portmapperPort == 0) options.portmapperPort = vxi11::kPortmapperPort;
      options.generatorHost = kSecondLoopback;
      continue;
    }
    if (!hasValue) return Fail(std::string(argument) + " needs a value\n" + kUsage);
    const char* value = argv[++i];
    if (argument == "--preset" || argument == "--scenario") {
      if (sourceGiven) return Fail("give one --preset or --scenario");
      sourceGiven = true;
      std::string error;
      if (argument == "--preset") {
        const auto preset = sim::PresetScenario(value);
        if (!preset) return Fail(std::string("unknown preset ") + value);
        scenario = *preset;
      } else if (!sim::LoadScenarioFile(value, &scenario, &error)) {
        return Fail(error);
      }
    } else if (argument == "--state") {
      options.stateDirectory = value;
    } else if (argument == "--log") {
      options.logPath = value;
    } else if (argument == "--portmapper-port") {
      if (!ParsePort(value, &options.portmapperPort) || options.portmapperPort == 0) {
        return Fail(std::string("bad port ") + value);
      }
      options.generatorHost = kSecondLoopback;
    } else if (argument == "--analyzer-port") {
      if (!ParsePort(value, &options.analyzerPort)) return Fail(std::string("bad port ") + value);
    } else if (argument == "--generator-port") {
      if (!ParsePort(value, &options.generatorPort)) return Fail(std::string("bad port ") + value);
    } else {
      return Fail("unknown option " + std::string(argument) + "\n" + kUsage);
    }
  }

  // Before the bench starts its threads: the request to stop comes to this thread alone.
  platform::HoldStopRequests();
  // A client that goes away mid-answer must not end the bench.
  platform::IgnoreBrokenPipe();

  sim::SimulatedBench bench(scenario, options);
  // An instrument that goes away takes the whole bench with it, as a bench that loses power:
  // nothing is answered or closed in order.
  for (auto [server, name] : {std::pair{&bench.analyzerServer(), "analyzer"},
                              std::pair{&bench.generatorServer(), "generator"}}) {
    server->SetFaultBegunHandler([name](const vxi11::Vxi11Fault& fault) {
      const std::string kind(vxi11::FaultKindName(fault.kind));
      std::fprintf(stderr, "dxq-sim: %s fault \"%s\" begins\n", name, kind.c_str());
      if (fault.kind != vxi11::Vxi11Fault::Kind::kExit) return;
      std::fflush(nullptr);
      std::_Exit(kFaultExitStatus);
    });
  }
  std::string error;
  if (!bench.Start(&error)) {
    std::fprintf(stderr, "dxq-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("analyzer %s:%u\n", options.analyzerHost.c_str(), bench.analyzerPort());
  std::printf("generator %s:%u\n", options.generatorHost.c_str(), bench.generatorPort());
  std::fflush(stdout);

  platform::WaitForStopRequest();
  bench.Stop();
  return 0;
}
