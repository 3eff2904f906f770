// One instrument's connection: its address, opening and closing its bus handle, SCPI commands and
// queries with the IEEE 488.2 status-register handshake, and the parsing of the analyzer's
// service-function answers.
//
// The send and read operations report no result: callers test the bus layer's status words
// (bus::GetStatusWords().iberr, non-zero = failure, and ibsta) right after each call. Used from
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace instruments {

// How an instrument is reached; the settings store the words "IEC", "LAN", "VISA".
enum ConnectionType : int { kConnectionGpib = 0, kConnectionLan = 1, kConnectionVisa = 2 };

// Five numbers of a service-function answer, such as the attenuator's limits and step.
struct ValueRecord {
  double min = 0.0;
  double max = 0.0;
  double third = 0.0;
  double fourth = 0.0;
  double step = 0.0;
};

using ValuePair = std::pair<double, double>;

class DeviceControl {
 public:
  // Text fields hold at most this many characters (1024-byte fields with their terminating zero).
  static constexpr std::size_t kMaxTextLength = 1023;
  // A composed command or query with its handshake must fit this many characters.
  static constexpr std::size_t kMaxComposedLength = 4095;
  // Command headers (reset command, the generator's commands) hold at most this many.
  static constexpr std::size_t kMaxCommandHeaderLength = 31;
  // Answers are read into buffers of this size unless stated.
  static constexpr std::size_t kResponseSize = 1024;

  virtual ~DeviceControl() = default;  // releases nothing on the bus
  // "analyzer" or "generator": how the operator is told which instrument is meant.
  virtual const char* InstrumentName() const { return "instrument"; }
  // Whether a command's error is followed up at once (see LastEventStatus).
  virtual bool FollowsUpCommandErrors() const { return false; }

  // Bus write of the text as it is: no handshake, no terminator added.
  void Write(std::string_view text);
  // A command or query with the status-register handshake. A text that would not fit the
  // composed message is refused with a message and leaves ERR in the status words. Where the
  // instrument ran into a time-out or lost its connection and the bus cured that (bus/bus.h), the
  // whole command is sent once more.
  void SendCommand(std::string_view text);
  // The event status register as the last SendCommand read it to clear it (0: not read). Where it
  // shows an error after a command of an instrument that FollowsUpCommandErrors, the instrument's
  // error queue is read ("SYST:ERR?" until "0,...") and printed, and a command that it refused
  // (command or execution error) leaves ERR in the status words.
  int LastEventStatus() const { return lastEventStatus_; }
  // The last SendCommand's event status held a command or execution error: it was not done.
  bool LastCommandRefused() const;
  // The first command the instrument refused since Connect, and its first error: "FREQ 1 ->
  // -113,\"Undefined header\"" (empty: none).
  const std::string& FirstRefusal() const { return firstRefusal_; }
  // Reads up to `size` bytes. With `stripLineFeeds` every line feed ends the text; the result is
  // the text up to the first zero byte, so a response that fills all `size` bytes is cut there.
  // After a query that the instrument refused (an error in its event status and no message
  // available) nothing is read: the text is empty and the status words show ERR, without the
  // time-out that the read would only have waited for.
  std::string ReadResponse(std::size_t size, bool stripLineFeeds);

  // Does the instrument answer at its address: for LAN a ping and then a link made and taken down
  // again (where ICMP is not permitted the link alone decides, and the operator is told once
  // why), an identification query for GPIB and VISA.
  bool CheckConnection();

  // The instrument stopped working during this connection: every call to it fails at once (the
  // operator has been told, once, which instrument and why).
  bool StoppedAnswering() const;
  // One bounded attempt to reach an instrument that stopped answering (bus::BusRetryInstrument);
  // true when it answers again.
  bool TryOnceMore();
  // Opens and resets the instrument.
  void Connect();
  // Returns the instrument to local operation and takes it offline; the handle keeps its value.
  void Disconnect();
  std::int32_t GetHandle() const { return handle_; }

  // Copy both texts. A text longer than kMaxTextLength is refused with a message: the address
  // stays as it was and the result is false.
  bool SetAddress(const std::string& address, const std::string& gpibAddress);
  // address := prefix + rest (the command line's form).
  bool SetAddress(const std::string& prefix, const std::string& rest,
                  const std::string& gpibAddress);
  const std::string& GetAddress() const { return address_; }
  const std::string& GetGpibAddress() const { return gpibAddress_; }

  // From the settings and the dialogs: GPIB takes the default address with `text` as GPIB address,
  // LAN and VISA the prefix with `text`. Other types change nothing.
  bool SetConnection(const std::string& text, int type);
  // The reverse: false (outputs untouched) when the address has none of the three prefixes.
  bool GetConnection(std::string* text, int* type) const;

  const std::string& GetResetCommand() const { return resetCommand_; }

  // Service-function answers: "0" and a separator, then numbers with one decimal point each,
  // separated by full stops. False when the answer does not start with "0" (outputs untouched).
  // A count-prefixed list of pairs, appended to `list`, and the trailing number.
  bool ReadValueList(std::vector<ValuePair>* list, double* trailing);
  // Five numbers, in text order: max, min, third, fourth, step.
  bool ReadValueRecord(ValueRecord* record);
  bool ReadValue(double* value);

  // Field `index` of a comma-separated text; the whole text when it has fewer fields.
  static std::string ExtractField(std::string_view text, int index);
  // Field 1: the model of an identification answer.
  static std::string ExtractModel(std::string_view text) { return ExtractField(text, 1); }

 protected:
  DeviceControl() = default;
  // Reads a service-function answer; empty when it does not start with the success status "0".
  std::string ReadServiceAnswer();
  // Refuses a text that does not fit a field of `limit` characters, with a message naming `what`.
  static bool FitsField(std::string_view text, std::size_t limit, std::string_view what);

  // Tells the operator, once per connection, that the instrument has stopped answering.
  void NoticeStoppedAnswering();
  // The composed message, the wait for the instrument's request and the status byte; false when the
  // instrument ran into a fault on the way.
  bool SendWithHandshake(const std::string& composed, bool query);

  std::int32_t handle_ = 0;
  // Reads and prints the instrument's error queue; the first entry (empty: none).
  std::string ReportErrorQueue();

  int lastEventStatus_ = 0;
  std::uint8_t lastStatusByte_ = 0;
  std::string firstRefusal_;
  bool answerRefused_ = false;  // the last query will have no answer to read
  bool stoppedAnsweringTold_ = false;
  std::string defaultAddress_;
  std::string address_;
  std::string gpibAddress_;
  std::string resetCommand_ = "*RST";
  // Where answers are read, kept from read to read: a query's answer is copied out of it, so that
  // a read costs no buffer of its own.
  std::string readBuffer_;
};

}  // namespace instruments
