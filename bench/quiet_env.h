// The environment of a run measured by a benchmark: no waits, no console, no relay program, so
// that only the run's own cost is timed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace bench {

class QuietEnv : public platform::EnvWrapper {
 public:
  QuietEnv() : EnvWrapper(platform::DefaultEnv()) {}
  void SetTextAttribute(int) override {}
  std::size_t WriteConsole(std::string_view text) override { return text.size(); }
  int ReadConsoleByte() override { return -1; }
  int ReadConsoleKey() override { return -1; }
  void Sleep(std::uint32_t) override {}
  bool StartProgram(const std::string&, const std::string&) override { return true; }
};

}  // namespace bench
