/*
 * Implements the IEEE 488.2 layer that the simulated instruments share. Receive splits a message
 * into units and tries each one as a common command, then as SYST:ERR?, then through the derived
 * ExecuteUnit. It joins the query answers into output_, which TakeOutput hands over. ESR, ESE,
 * SRE, the error queue and the pending output make up the status byte, and UpdateServiceRequest
 * calls the handler when its SRE-enabled bits become nonzero. Every public entry point holds
 * mutex_, so the helpers and the derived hooks run under that lock.
 */
#include "sim/ieee488_instrument.h"

#include <utility>
#include <vector>

#include "platform/number_text.h"

namespace sim {
namespace {

constexpr const char* kNoError = "0,\"No error\"";

// Maps an error number to its ESR class bit: -113 gives command error, -222 execution error and
// -410 query error; anything outside those ranges, -350 included, gives device error.
std::uint8_t ErrorClassBit(int code) {
  if (code <= -100 && code > -200) return bus::kEventCommandError;
  if (code <= -200 && code > -300) return bus::kEventExecutionError;
  if (code <= -400 && code > -500) return bus::kEventQueryError;
  return bus::kEventDeviceError;
}

}  // namespace

Ieee488Instrument::Ieee488Instrument(std::string name, MessageLog* log)
    : name_(std::move(name)), log_(log) {}

void Ieee488Instrument::SetServiceRequestHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  serviceRequest_ = std::move(handler);
}

void Ieee488Instrument::Receive(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (log_ != nullptr) log_->Record(name_, Direction::kReceived, MaskForLog(message));
  // An answer left unread when the next message arrives is dropped and reported as -410.
  if (!output_.empty()) {
    output_.clear();
    AddError(kQueryInterrupted);
  }
  std::vector<std::string> answers;
  for (const scpi::ProgramUnit& unit : scpi::SplitMessage(message)) {
    std::string answer;
    bool known = ExecuteCommon(unit, &answer);
    // This is reached only when no common command matched, and only the query form pops the queue,
    // oldest first; an empty queue answers 0,"No error".
    if (!known && scpi::HeaderMatches("SYSTem:ERRor[:NEXT]", unit.header) && unit.query) {
      answer = errors_.empty() ? kNoError : errors_.front();
      if (!errors_.empty()) errors_.pop_front();
      known = true;
    }
    if (!known) known = ExecuteUnit(unit, &answer);
    if (!known) AddError(kUndefinedHeader);
    // Command answers are ignored, and a query that failed its checks leaves its answer empty, so
    // it adds nothing to the joined reply.
    if (unit.query && !answer.empty()) answers.push_back(std::move(answer));
    // The request is checked after every unit, so an error raised mid-message can send its request
    // before the later units run.
    UpdateServiceRequest();
  }
  if (answers.empty()) return;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) output_ += ';';
    output_ += answers[i];
  }
  if (log_ != nullptr) log_->Record(name_, Direction::kAnswered, output_);
  output_ += '\n';
  UpdateServiceRequest();
}

std::string Ieee488Instrument::TakeOutput() {
  std::lock_guard lock(mutex_);
  std::string taken = std::exchange(output_, {});
  UpdateServiceRequest();
  return taken;
}

std::uint8_t Ieee488Instrument::StatusByte() {
  std::lock_guard lock(mutex_);
  std::uint8_t status = SummaryByte();
  if ((status & sre_) != 0) status |= bus::kStatusRequest;
  return status;
}

// Unlike Receive, this drops the answer without queuing a query error.
void Ieee488Instrument::Clear() {
  std::lock_guard lock(mutex_);
  output_.clear();
  UpdateServiceRequest();
}

void Ieee488Instrument::UnreadOutputDropped() {
  std::lock_guard lock(mutex_);
  AddError(kQueryInterrupted);
}

std::uint8_t Ieee488Instrument::EventStatusRegister() const {
  std::lock_guard lock(mutex_);
  return esr_;
}

std::deque<std::string> Ieee488Instrument::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void Ieee488Instrument::AddError(const ScpiError& error, std::string_view detail) {
  esr_ |= ErrorClassBit(error.code);
  std::string entry = platform::FormatText("%d,\"%s", error.code, error.text);
  if (!detail.empty()) entry.append(";").append(detail);
  entry += '"';
  // Once ten entries wait, each further error overwrites the newest entry with -350, so the queue
  // stays at ten; the ESR bit above is still set.
  if (errors_.size() < kErrorQueueSize) {
    errors_.push_back(std::move(entry));
  } else {
    errors_.back() = platform::FormatText("%d,\"%s\"", kQueueOverflow.code, kQueueOverflow.text);
  }
}

bool Ieee488Instrument::NoParameter(const scpi::ProgramUnit& unit) {
  if (unit.arguments.empty()) return true;
  AddError(kParameterNotAllowed);
  return false;
}

// *ESE and *SRE: an integer 0..255 sets the register (within the mask); the query reads it.
bool Ieee488Instrument::ExecuteRegisterCommand(const scpi::ProgramUnit& unit, std::uint8_t* reg,
                                               std::uint8_t mask) {
  if (unit.query) return NoParameter(unit);
  if (unit.arguments.empty()) {
    AddError(kMissingParameter);
    return false;
  }
  const auto value = scpi::ParseNumber(unit.arguments);
  if (!value) {
    AddError(kDataTypeError);
  } else if (*value < 0 || *value > 255 || *value != static_cast<int>(*value)) {
    AddError(kDataOutOfRange);
  } else {
    *reg = static_cast<std::uint8_t>(static_cast<int>(*value) & mask);
    return true;
  }
  return false;
}

bool Ieee488Instrument::ExecuteCommon(const scpi::ProgramUnit& unit, std::string* answer) {
  const std::string_view h = unit.header;
  // The query and command helpers require the right form, so *RST? or *IDN fall through as unknown
  // headers; a matched unit returns true even when its parameter check failed, so it gets no
  // second error.
  if (h.empty() || h.front() != '*') return false;
  using scpi::HeaderMatches;
  const auto query = [&](const char* name) { return unit.query && HeaderMatches(name, h); };
  const auto command = [&](const char* name) { return !unit.query && HeaderMatches(name, h); };

  if (query("*IDN")) {
    if (NoParameter(unit)) *answer = Identification();
  } else if (query("*OPT")) {
    if (NoParameter(unit)) *answer = Options();
  } else if (command("*RST")) {
    if (NoParameter(unit)) Reset();
  } else if (command("*CLS")) {
    if (NoParameter(unit)) {
      esr_ = 0;
      errors_.clear();
    }
  } else if (HeaderMatches("*ESE", h)) {
    if (ExecuteRegisterCommand(unit, &ese_, 0xFF) && unit.query) *answer = std::to_string(ese_);
  } else if (HeaderMatches("*SRE", h)) {
    // The request bit itself cannot be enabled.
    if (ExecuteRegisterCommand(unit, &sre_, 0xBF) && unit.query) *answer = std::to_string(sre_);
  } else if (query("*ESR")) {
    if (NoParameter(unit)) *answer = std::to_string(std::exchange(esr_, 0));
  } else if (query("*STB")) {
    if (NoParameter(unit)) {
      // Answers reach output_ only after the whole message, so MAV here shows nothing of this
      // message: *STB? after *CLS answers 0.
      std::uint8_t status = SummaryByte();
      if ((status & sre_) != 0) status |= bus::kStatusRequest;
      *answer = std::to_string(status);
    }
  } else if (HeaderMatches("*OPC", h)) {
    // Every operation of the bench completes before the next unit is read.
    if (NoParameter(unit)) {
      if (unit.query) {
        *answer = "1";
      } else {
        esr_ |= bus::kEventOperationComplete;
      }
    }
  } else if (command("*WAI")) {
    NoParameter(unit);
  } else if (query("*CAL")) {
    if (NoParameter(unit)) *answer = Calibrate();
  } else if (query("*TST")) {
    if (NoParameter(unit)) *answer = "0";
  } else {
    return false;
  }
  return true;
}

std::uint8_t Ieee488Instrument::SummaryByte() const {
  std::uint8_t status = 0;
  if (!errors_.empty()) status |= bus::kStatusErrorQueue;
  if (!output_.empty()) status |= bus::kStatusMessageAvailable;
  if ((esr_ & ese_) != 0) status |= bus::kStatusEventSummary;
  return status;
}

void Ieee488Instrument::UpdateServiceRequest() {
  // The handler is called only when the enabled bits go from none to some; while ESB stays set,
  // further errors send no new request.
  const bool requesting = (SummaryByte() & sre_) != 0;
  if (requesting && !requesting_ && serviceRequest_) serviceRequest_();
  requesting_ = requesting;
}

}  // namespace sim
