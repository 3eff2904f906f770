/*
 * Every member takes the one mutex, so the server's connection threads and the test's thread see
 * the answer table, the message log and the counters in step. Receive logs each message and, when
 * it exactly matches a query in the table, appends the scripted answer to the pending output,
 * which TakeOutput hands over once and leaves empty.
 */
#include "vxi11/scripted_instrument.h"

#include <utility>

namespace vxi11 {

void ScriptedInstrument::SetAnswer(std::string query, std::string answer) {
  std::lock_guard lock(mutex_);
  answers_[std::move(query)] = std::move(answer);
}

void ScriptedInstrument::SetStatusByte(std::uint8_t statusByte) {
  std::lock_guard lock(mutex_);
  statusByte_ = statusByte;
}

std::vector<std::string> ScriptedInstrument::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

int ScriptedInstrument::clears() const {
  std::lock_guard lock(mutex_);
  return clears_;
}

int ScriptedInstrument::locals() const {
  std::lock_guard lock(mutex_);
  return locals_;
}

int ScriptedInstrument::remotes() const {
  std::lock_guard lock(mutex_);
  return remotes_;
}

void ScriptedInstrument::Receive(std::string_view message) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(message);
  // The map's transparent comparator lets the string_view look up without building a string; a
  // message with no entry adds no output.
  const auto answer = answers_.find(message);
  if (answer != answers_.end()) output_ += answer->second;
}

std::string ScriptedInstrument::TakeOutput() {
  std::lock_guard lock(mutex_);
  return std::exchange(output_, {});
}

std::uint8_t ScriptedInstrument::StatusByte() {
  std::lock_guard lock(mutex_);
  return statusByte_;
}

void ScriptedInstrument::Clear() {
  std::lock_guard lock(mutex_);
  ++clears_;
}

void ScriptedInstrument::Local() {
  std::lock_guard lock(mutex_);
  ++locals_;
}

void ScriptedInstrument::Remote() {
  std::lock_guard lock(mutex_);
  ++remotes_;
}

}  // namespace vxi11
