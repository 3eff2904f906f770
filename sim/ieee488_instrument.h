// The IEEE 488.2 side of a simulated instrument: message parsing, the common commands, the status
// reporting that the program's handshake relies on, and the error queue. The device's own
// commands go to ExecuteUnit of the derived instrument.
//
//   Event status register (ESR): OPC 0x01, QYE 0x04, DDE 0x08, EXE 0x10, CME 0x20; an error sets
//   the bit of its class (-100s CME, -200s EXE, -300s DDE, -400s QYE). *ESR? reads and clears it.
//   Status byte: 0x04 error queue not empty, 0x10 MAV (an answer waits), 0x20 ESB (ESR & ESE),
//   0x40 the request bit while (status byte & SRE) is not zero. device_readstb and *STB? report it
//   without clearing anything. A service request goes out (RequestService) each time that
//   condition becomes true. The bits are named in bus/bus_codes.h.
//   A new message discards an answer that was not read, with a query error (-410).
//   Several units in one message are separated by ';'; their answers are joined with ';' and the
//   whole answer ends with a line feed.
//
// The server calls one instrument from one thread at a time; tests may read its state from
// another, so every entry point takes the instrument's lock, and derived instruments run under it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "bus/bus_codes.h"
#include "sim/message_log.h"
#include "sim/scpi_parser.h"
#include "vxi11/server.h"

namespace sim {

// The errors the instruments report (SCPI numbers and texts).
struct ScpiError {
  int code;
  const char* text;
};
inline constexpr ScpiError kUndefinedHeader{-113, "Undefined header"};
inline constexpr ScpiError kParameterNotAllowed{-108, "Parameter not allowed"};
inline constexpr ScpiError kMissingParameter{-109, "Missing parameter"};
inline constexpr ScpiError kDataTypeError{-104, "Data type error"};
inline constexpr ScpiError kIllegalParameterValue{-224, "Illegal parameter value"};
inline constexpr ScpiError kDataOutOfRange{-222, "Data out of range"};
inline constexpr ScpiError kCommandProtected{-203, "Command protected"};
inline constexpr ScpiError kHardwareMissing{-241, "Hardware missing"};
inline constexpr ScpiError kQueueOverflow{-350, "Queue overflow"};
inline constexpr ScpiError kQueryInterrupted{-410, "Query INTERRUPTED"};

class Ieee488Instrument : public vxi11::Vxi11Instrument {
 public:
  static constexpr std::size_t kErrorQueueSize = 10;

  // `name` heads the log lines ("analyzer"); the log may be null and must outlive the instrument.
  Ieee488Instrument(std::string name, MessageLog* log);

  // Called whenever the request condition becomes true; set before the instrument is served.
  void SetServiceRequestHandler(std::function<void()> handler);

  void Receive(std::string_view message) override;
  std::string TakeOutput() override;
  std::uint8_t StatusByte() override;
  void Clear() override;
  void UnreadOutputDropped() override;

  const std::string& name() const { return name_; }
  std::uint8_t EventStatusRegister() const;
  // The errors waiting, oldest first, as SYST:ERR? gives them.
  std::deque<std::string> Errors() const;

 protected:
  // A device unit (not a common command, not SYST:ERR?). Returns false for a header the device
  // does not know; a query puts its answer (without terminator) into `answer`. Errors go through
  // AddError. Runs under the instrument's lock.
  virtual bool ExecuteUnit(const scpi::ProgramUnit& unit, std::string* answer) = 0;
  virtual std::string Identification() const = 0;
  // The answer to *OPT?: "0" for none.
  virtual std::string Options() const { return "0"; }
  // *RST: the device settings; the status registers, the error queue and the output stay.
  virtual void Reset() {}
  // The answer to *CAL?: "0" for success.
  virtual std::string Calibrate() { return "0"; }
  // The message as the log shows it (secrets masked).
  virtual std::string MaskForLog(std::string_view message) const { return std::string(message); }

  void AddError(const ScpiError& error, std::string_view detail = {});
  // Checks that a command got no parameter; reports the error otherwise.
  bool NoParameter(const scpi::ProgramUnit& unit);

  mutable std::mutex mutex_;  // the instrument's state, the derived instrument's included

 private:
  // Returns false for a header that is no common command.
  bool ExecuteCommon(const scpi::ProgramUnit& unit, std::string* answer);
  bool ExecuteRegisterCommand(const scpi::ProgramUnit& unit, std::uint8_t* reg, std::uint8_t mask);
  std::uint8_t SummaryByte() const;
  void UpdateServiceRequest();

  const std::string name_;
  MessageLog* const log_;
  std::function<void()> serviceRequest_;

  std::string output_;
  std::uint8_t esr_ = 0;
  std::uint8_t ese_ = 0;
  std::uint8_t sre_ = 0;
  std::deque<std::string> errors_;
  bool requesting_ = false;
};

}  // namespace sim
