// A plain instrument for tests and benchmarks: answers the queries of its table, keeps every
// message it received, and reports a status byte that the test sets.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vxi11/server.h"

namespace vxi11 {

class ScriptedInstrument : public Vxi11Instrument {
 public:
  // A message equal to `query` makes `answer` the output (a message without an answer: none).
  void SetAnswer(std::string query, std::string answer);
  void SetStatusByte(std::uint8_t statusByte);

  std::vector<std::string> Messages() const;
  int clears() const;
  int locals() const;
  int remotes() const;

  void Receive(std::string_view message) override;
  std::string TakeOutput() override;
  std::uint8_t StatusByte() override;
  void Clear() override;
  void Local() override;
  void Remote() override;

 private:
  mutable std::mutex mutex_;  // the server's thread and the test's thread both come here
  std::map<std::string, std::string, std::less<>> answers_;
  std::vector<std::string> messages_;
  std::string output_;
  std::uint8_t statusByte_ = 0;
  int clears_ = 0;
  int locals_ = 0;
  int remotes_ = 0;
};

}  // namespace vxi11
