#include "instruments/device_control.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "bus/bus.h"
#include "bus/ping.h"
#include "output/console_output.h"
#include "platform/number_text.h"

namespace instruments {
namespace {

// IEEE 488.2 event bits: Query Error, Device Dependent Error, Execution Error, Command Error;
// 61 adds Operation Complete. SRE 48: a service request on Message Available and on Event Status.
constexpr std::string_view kQueryHandshake = "*ESE 60;*SRE 48;";
constexpr std::string_view kCommandHandshake = "*CLS;*ESE 61;*SRE 48;";
constexpr std::string_view kCommandEnd = ";*OPC\n";
// Event status bits of an error: Query, Device Dependent, Execution and Command Error.
constexpr int kEventErrors = bus::kEventQueryError | bus::kEventDeviceError |
                             bus::kEventExecutionError | bus::kEventCommandError;
constexpr std::int32_t kNoAnswerError = 6;  // the read that was not made
// Command Error and Execution Error: the instrument did not do what a command asked.
constexpr int kCommandRefused = bus::kEventCommandError | bus::kEventExecutionError;
// An error queue holds a few entries; a longer one is not worth the wait.
constexpr int kMaxErrorQueue = 16;
constexpr int kWaitMask = bus::kTimo | bus::kRqs;
constexpr std::uint32_t kPingTimeoutMs = 3000;
constexpr int kLinkCheckSeconds = 3;
constexpr std::int32_t kRefusedError = 4;  // an argument the bus was never given

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Walks a service-function answer: numbers written with one decimal point, separated by full
// stops, so that a number and its separator make two full stops.
class AnswerCursor {
 public:
  explicit AnswerCursor(const std::string& text) : text_(text) {}

  void Skip(std::size_t count) { position_ = std::min(text_.size(), position_ + count); }
  bool AtEnd() const { return position_ >= text_.size(); }

  double ParseNumber() {
    const double value = platform::TextToDouble(text_.c_str() + position_);
    const std::size_t point = text_.find('.', position_);
    const std::size_t separator =
        point == std::string::npos ? std::string::npos : text_.find('.', point + 1);
    position_ = separator == std::string::npos ? text_.size() : separator + 1;
    return value;
  }
  int ParseInteger() {
    std::size_t stop = text_.find('.', position_);
    if (stop == std::string::npos) stop = text_.size();
    const int value = platform::TextToInt(text_.substr(position_, stop - position_).c_str());
    position_ = stop;
    return value;
  }
  int ParseCount() {
    Skip(2);  // status and separator
    return ParseInteger();
  }

 private:
  const std::string& text_;
  std::size_t position_ = 0;
};

// Without ICMP the reachability of a host cannot be probed; the link check alone decides, and the
// operator learns once per process how to allow the probe.
void TellIcmpNotPermitted() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  output::PrintMessage(
      "ICMP echo is not permitted for this user, so hosts are not pinged; the instruments' links "
      "are checked instead.\nTo allow it: sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n",
      output::ConsoleColor::Warning);
}

}  // namespace

bool DeviceControl::FitsField(std::string_view text, std::size_t limit, std::string_view what) {
  if (text.size() <= limit) return true;
  output::PrintMessage(
      platform::FormatText("%.*s refused: %zu characters, at most %zu allowed.\n",
                           static_cast<int>(what.size()), what.data(), text.size(), limit),
      output::ConsoleColor::Error);
  return false;
}

void DeviceControl::Write(std::string_view text) {
  bus::BusWrite(handle_, text.data(), static_cast<int>(text.size()));
}

void DeviceControl::NoticeStoppedAnswering() {
  if (stoppedAnsweringTold_ || !bus::BusInstrumentGone(handle_)) return;
  stoppedAnsweringTold_ = true;
  const char* why = bus::BusInstrumentTimedOut(handle_) ? "no answer within its time-out"
                                                        : "its connection is lost";
  output::PrintMessage(
      platform::FormatText("\n\nThe %s stopped answering (%s)!\n", InstrumentName(), why),
      output::ConsoleColor::Error);
}

bool DeviceControl::LastCommandRefused() const { return (lastEventStatus_ & kCommandRefused) != 0; }

bool DeviceControl::StoppedAnswering() const { return bus::BusInstrumentGone(handle_); }

bool DeviceControl::TryOnceMore() { return bus::BusRetryInstrument(handle_); }

void DeviceControl::SendCommand(std::string_view text) {
  const bool query = text.find('?') != std::string_view::npos;
  std::string composed;
  if (query) {
    composed.append(kQueryHandshake).append(text).append("\n");
  } else {
    composed.append(kCommandHandshake).append(text).append(kCommandEnd);
  }
  if (!FitsField(composed, kMaxComposedLength, "Command")) {
    // Never cut into a different command; the caller sees the failure in the status words.
    bus::GetStatusWords().ibsta = bus::kErr;
    bus::GetStatusWords().iberr = kRefusedError;
    return;
  }

  // A fault that the bus cured (a late answer, a connection made anew) costs this command, not the
  // run: it goes once more. One that was not cured has left the instrument gone.
  const int faultsBefore = bus::BusFaultCount(handle_);
  if (!SendWithHandshake(composed, query) && !bus::BusInstrumentGone(handle_) &&
      bus::BusFaultCount(handle_) == faultsBefore + 1) {
    SendWithHandshake(composed, query);
  }
  NoticeStoppedAnswering();
  // The instrument's own words on a command that went wrong. Queries are left alone: their error
  // shows as a missing answer, and where the sequence wants the error it reads the queue itself.
  if (query || !FollowsUpCommandErrors() || (lastEventStatus_ & kEventErrors) == 0 ||
      StoppedAnswering()) {
    return;
  }
  const bus::StatusWords words = bus::GetStatusWords();
  const std::string error = ReportErrorQueue();
  bus::GetStatusWords() = words;
  if (LastCommandRefused()) {
    if (firstRefusal_.empty()) firstRefusal_ = std::string(text) + " -> " + error;
    bus::GetStatusWords().ibsta = bus::kErr;
    bus::GetStatusWords().iberr = kRefusedError;
  }
}

std::string DeviceControl::ReportErrorQueue() {
  std::string first;
  for (int i = 0; i < kMaxErrorQueue; ++i) {
    Write("SYST:ERR?");
    char answer[kResponseSize + 1] = {};
    bus::BusRead(handle_, answer, static_cast<int>(kResponseSize));
    std::string entry(answer);
    entry = entry.substr(0, entry.find('\n'));
    if (entry.empty() || entry[0] == '0' || StoppedAnswering()) break;
    // Each on a line of its own, whatever the step had begun to print.
    output::PrintMessage(
        platform::FormatText("\nThe %s reports an error: %s", InstrumentName(), entry.c_str()),
        output::ConsoleColor::Error);
    if (first.empty()) first = entry;
  }
  return first;
}

bool DeviceControl::SendWithHandshake(const std::string& composed, bool query) {
  // After a fault the rest of the handshake would only wait for what will not come.
  const int faultsBefore = bus::BusFaultCount(handle_);
  const auto faulted = [&] { return bus::BusFaultCount(handle_) != faultsBefore; };
  lastEventStatus_ = 0;
  lastStatusByte_ = 0;
  answerRefused_ = false;
  bus::BusSetEot(handle_, 1);
  Write(composed);
  if (faulted()) return false;
  bus::BusWait(handle_, kWaitMask);  // a request or the time-out; the outcome is the poll's
  if (faulted()) return false;
  std::uint8_t statusByte = 0;
  bus::BusSerialPoll(handle_, &statusByte);
  if (faulted()) return false;
  lastStatusByte_ = statusByte;
  if (statusByte & bus::kStatusEventSummary) {
    // Read the event status register to clear it; what it held tells whether the command was
    // taken.
    Write("*SRE 0;*ESR?");
    char scratch[10] = {};
    bus::BusRead(handle_, scratch, sizeof scratch);
    lastEventStatus_ = platform::TextToInt(std::string(scratch, sizeof scratch).c_str());
    answerRefused_ = query && (statusByte & bus::kStatusMessageAvailable) == 0 &&
                     (lastEventStatus_ & kEventErrors) != 0;
  }
  return !faulted();
}

std::string DeviceControl::ReadResponse(std::size_t size, bool stripLineFeeds) {
  if (std::exchange(answerRefused_, false)) {
    bus::StatusWords& words = bus::GetStatusWords();
    words.ibsta = bus::kErr;
    words.iberr = kNoAnswerError;
    words.ibcntl = 0;
    return {};
  }
  readBuffer_.assign(size + 1, '\0');  // one zero beyond what may be read ends every text
  bus::BusRead(handle_, readBuffer_.data(), static_cast<int>(size));
  NoticeStoppedAnswering();
  // The text ends at the first zero, or with stripLineFeeds at the first line feed: a line feed
  // counts as a zero. Searched from the front, so that a short answer costs no look at the rest.
  const std::size_t end = stripLineFeeds ? readBuffer_.find_first_of(std::string_view("\0\n", 2))
                                         : readBuffer_.find('\0');
  return readBuffer_.substr(0, end);
}

bool DeviceControl::CheckConnection() {
  if (Contains(address_, bus::kLanPrefix)) {
    std::string host = address_.size() > 14 ? address_.substr(13) : std::string();
    host = host.substr(0, host.find(':'));  // a ping knows no port
    bus::PingOpen(host.c_str(), kPingTimeoutMs);
    const std::int64_t echoTime = bus::PingSend();
    bus::PingClose();
    if (echoTime == bus::kPingNotPermitted) {
      TellIcmpNotPermitted();
    } else if (echoTime < 0) {
      return false;
    }
    // A host that answers pings says nothing about the instrument on it: make a link.
    return bus::BusCheckLink(address_.c_str(), kLinkCheckSeconds);
  }
  const bool gpib = Contains(address_, bus::kGpibPrefix);
  if (!gpib && !Contains(address_, bus::kVisaPrefix)) return false;

  char answer[kResponseSize];
  if (gpib) {
    // The probe entry stays open; the next probe reuses it. Without the GPIB library nothing
    // reaches the bus and the status words stay clear: that is no answer either.
    bus::ResetStatusWords();
    const int probe = bus::BusOpen((std::string(bus::kGpibPrefix) + "dev8").c_str());
    bus::BusSetAddress(probe, platform::TextToInt(gpibAddress_.c_str()));
    bus::BusSetTimeout(probe, bus::kTimeout3s);
    bus::BusWrite(probe, "*IDN?", 5);
    bus::BusRead(probe, answer, sizeof answer);
    const std::int32_t ibsta = bus::GetStatusWords().ibsta;
    return ibsta != 0 && (ibsta & bus::kTimo) == 0;
  }

  // VISA reports a missing instrument as an error, never as a time-out: probe the instrument's
  // own resource and count an open that did not happen, or an identification that failed.
  bus::ResetStatusWords();
  const int probe = bus::BusOpen(address_.c_str());
  const auto failed = [] {
    const bus::StatusWords& status = bus::GetStatusWords();
    return (status.ibsta & (bus::kErr | bus::kTimo)) != 0 || status.iberr != 0 ||
           (status.ibsta & bus::kCmpl) == 0;
  };
  if (probe < 0 || failed()) return false;
  bus::BusSetTimeout(probe, bus::kTimeout3s);
  bus::BusWrite(probe, "*IDN?", 5);
  if (failed()) return false;
  bus::BusRead(probe, answer, sizeof answer);
  return !failed();
}

void DeviceControl::Connect() {
  stoppedAnsweringTold_ = false;
  firstRefusal_.clear();
  handle_ = bus::BusOpen(address_.c_str());
  bus::BusClear(handle_);
  bus::BusSetAddress(handle_, platform::TextToInt(gpibAddress_.c_str()));
  bus::BusSetTimeout(handle_, bus::kTimeout10s);
  std::uint8_t statusByte = 0;
  bus::BusSerialPoll(handle_, &statusByte);
  bus::BusSerialPoll(handle_, &statusByte);
  Write(resetCommand_ + ";*CLS");
}

void DeviceControl::Disconnect() {
  bus::BusLocal(handle_);
  bus::BusOnline(handle_, 0);
}

bool DeviceControl::SetAddress(const std::string& address, const std::string& gpibAddress) {
  if (!FitsField(address, kMaxTextLength, "Address") ||
      !FitsField(gpibAddress, kMaxTextLength, "GPIB address")) {
    return false;
  }
  address_ = address;
  gpibAddress_ = gpibAddress;
  return true;
}

bool DeviceControl::SetAddress(const std::string& prefix, const std::string& rest,
                               const std::string& gpibAddress) {
  return SetAddress(prefix + rest, gpibAddress);
}

bool DeviceControl::SetConnection(const std::string& text, int type) {
  switch (type) {
    case kConnectionGpib: return SetAddress(defaultAddress_, text);
    case kConnectionLan: return SetAddress(std::string(bus::kLanPrefix), text, "");
    case kConnectionVisa: return SetAddress(std::string(bus::kVisaPrefix), text, "");
    default: return true;
  }
}

bool DeviceControl::GetConnection(std::string* text, int* type) const {
  if (Contains(address_, bus::kGpibPrefix)) {
    *text = gpibAddress_;
    *type = kConnectionGpib;
  } else if (Contains(address_, bus::kLanPrefix)) {
    *text = address_.substr(std::min(bus::kLanPrefix.size(), address_.size()));
    *type = kConnectionLan;
  } else if (Contains(address_, bus::kVisaPrefix)) {
    *text = address_.substr(std::min(bus::kVisaPrefix.size(), address_.size()));
    *type = kConnectionVisa;
  } else {
    return false;
  }
  return true;
}

std::string DeviceControl::ReadServiceAnswer() {
  std::string answer = ReadResponse(kResponseSize, true);
  if (answer.empty() || answer[0] != '0') return {};
  return answer;
}

// A list, a record or a value that the answer ends before is refused rather than filled with
// zeros: a cut answer must not pass as measured numbers.
bool DeviceControl::ReadValueList(std::vector<ValuePair>* list, double* trailing) {
  const std::string answer = ReadServiceAnswer();
  if (answer.empty()) return false;
  AnswerCursor cursor(answer);
  const int count = cursor.ParseCount();
  if (count <= 0) return false;
  cursor.Skip(1);  // the full stop after the count
  std::vector<ValuePair> pairs;
  for (int i = 0; i < count; ++i) {
    if (cursor.AtEnd()) return false;
    const double x = cursor.ParseNumber();
    if (cursor.AtEnd()) return false;
    pairs.emplace_back(x, cursor.ParseNumber());
  }
  if (cursor.AtEnd()) return false;
  *trailing = cursor.ParseNumber();
  list->insert(list->end(), pairs.begin(), pairs.end());
  return true;
}

bool DeviceControl::ReadValueRecord(ValueRecord* record) {
  const std::string answer = ReadServiceAnswer();
  if (answer.empty()) return false;
  AnswerCursor cursor(answer);
  cursor.Skip(2);
  double numbers[5];
  for (double& number : numbers) {
    if (cursor.AtEnd()) return false;
    number = cursor.ParseNumber();
  }
  // The record's first field is the minimum, but the answer names the maximum first.
  *record = {.min = numbers[1],
             .max = numbers[0],
             .third = numbers[2],
             .fourth = numbers[3],
             .step = numbers[4]};
  return true;
}

bool DeviceControl::ReadValue(double* value) {
  const std::string answer = ReadServiceAnswer();
  if (answer.empty()) return false;
  AnswerCursor cursor(answer);
  cursor.Skip(2);
  if (cursor.AtEnd()) return false;
  *value = cursor.ParseNumber();
  return true;
}

std::string DeviceControl::ExtractField(std::string_view text, int index) {
  std::size_t start = 0;
  for (int comma = 0; comma < index; ++comma) {
    const std::size_t found = text.find(',', start);
    if (found == std::string_view::npos) return std::string(text);
    start = found + 1;
  }
  const std::size_t stop = text.find(',', start);
  return std::string(text.substr(start, stop == std::string_view::npos ? stop : stop - start));
}

}  // namespace instruments
