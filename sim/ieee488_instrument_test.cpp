#include "sim/ieee488_instrument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// An instrument with one setting, "VOLT <number>" and "VOLT?".
class TestInstrument final : public Ieee488Instrument {
 public:
  TestInstrument() : Ieee488Instrument("test", nullptr) {
    SetServiceRequestHandler([this] { ++requests; });
  }
  int requests = 0;
  int resets = 0;

 protected:
  bool ExecuteUnit(const scpi::ProgramUnit& unit, std::string* answer) override {
    if (!scpi::HeaderMatches("VOLTage", unit.header)) return false;
    if (unit.query) {
      *answer = std::to_string(volts_);
    } else if (const auto value = scpi::ParseNumber(unit.arguments)) {
      volts_ = static_cast<int>(*value);
    } else {
      AddError(kDataTypeError);
    }
    return true;
  }
  std::string Identification() const override { return "TEST,SIM,1,1.0"; }
  void Reset() override { ++resets; }

 private:
  int volts_ = 0;
};

// One message and what follows from it: the output when the test reads it, the status byte before
// the read, the event status register and the service requests sent so far.
struct Step {
  const char* message;
  bool read;
  const char* output;
  std::uint8_t statusByte;
  std::uint8_t esr;
  int requests;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(Ieee488InstrumentTest, MessagesAnswersAndStatus) {
  const Case cases[] = {
      // A command with the program's handshake: *OPC sets ESR bit 0, ESE 61 makes it the event
      // summary, SRE 48 a request; "*SRE 0;*ESR?" reads and clears the register.
      {"command handshake",
       {{"*CLS;*ESE 61;*SRE 48;VOLT 5;*OPC\n", false, "", 0x60, 0x01, 1},
        {"*SRE 0;*ESR?", true, "1\n", 0x10, 0x00, 1}}},
      // A query: the answer (MAV) is the request.
      {"query handshake", {{"*ESE 60;*SRE 48;VOLT?\n", true, "0\n", 0x50, 0x00, 1}}},
      // An answer not read before the next message is discarded with a query error.
      {"unread answer",
       {{"*ESE 60;*SRE 48;VOLT?\n", false, "", 0x50, 0x00, 1},
        {"*ESR?\n", true, "4\n", 0x54, 0x00, 2},
        {"SYST:ERR?\n", true, "-410,\"Query INTERRUPTED\"\n", 0x50, 0x00, 3}}},
      // An unknown header: a command error, the error queue bit, the event summary and a request.
      {"unknown header",
       {{"*ESE 60;*SRE 48;BOGUS 1\n", false, "", 0x64, 0x20, 1},
        // The event summary stays: no new request.
        {"SYST:ERR?;SYST:ERR?", true, "-113,\"Undefined header\";0,\"No error\"\n", 0x70, 0x20,
         1}}},
      // Several units: the answers in order, joined with ';', one line feed.
      {"several units",
       {{"VOLT 7;VOLT?;*ESE 4;*ESE?;*SRE 16;*SRE?;*IDN?;*OPC?\n", true, "7;4;16;TEST,SIM,1,1.0;1\n",
         0x50, 0x00, 1}}},
      // Parameters checked: out of range (EXE), not allowed (CME), missing (CME).
      {"bad parameters",
       {{"*ESE 256;*RST 1;*SRE;VOLT x\n", false, "", 0x04, 0x30, 0},
        {"SYST:ERR?;SYST:ERR?;SYST:ERR?;SYST:ERR?", true,
         "-222,\"Data out of range\";-108,\"Parameter not allowed\";-109,\"Missing parameter\";"
         "-104,\"Data type error\"\n",
         0x10, 0x30, 0}}},
      // *CLS clears the register and the error queue; the request bit cannot be enabled; *STB?
      // reports without clearing.
      {"clear status",
       {{"BOGUS;*CLS;*SRE 255;*SRE?;*STB?;*STB?", true, "191;0;0\n", 0x50, 0x00, 1}}},
      // Common commands in the wrong form are unknown headers.
      {"wrong forms", {{"*RST?;*IDN;*ESR", false, "", 0x04, 0x20, 0}}},
  };
  for (const Case& c : cases) {
    TestInstrument instrument;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      instrument.Receive(step.message);
      EXPECT_EQ(instrument.StatusByte(), step.statusByte) << c.name << ", step " << i;
      EXPECT_EQ(instrument.EventStatusRegister(), step.esr) << c.name << ", step " << i;
      EXPECT_EQ(instrument.requests, step.requests) << c.name << ", step " << i;
      if (step.read) {
        EXPECT_EQ(instrument.TakeOutput(), step.output) << c.name << ", step " << i;
      }
    }
  }
}

TEST(Ieee488InstrumentTest, ResetKeepsStatusAndTheErrorQueueOverflows) {
  TestInstrument instrument;
  instrument.Receive("*ESE 32;*SRE 32;BOGUS;*RST");
  EXPECT_EQ(instrument.resets, 1);
  EXPECT_EQ(instrument.StatusByte(), 0x64);  // the reset left ESE, SRE, ESR and the queue alone
  for (int i = 0; i < 12; ++i) instrument.Receive("BOGUS");
  const auto errors = instrument.Errors();
  ASSERT_EQ(errors.size(), Ieee488Instrument::kErrorQueueSize);
  EXPECT_EQ(errors.front(), "-113,\"Undefined header\"");
  EXPECT_EQ(errors.back(), "-350,\"Queue overflow\"");
}

TEST(Ieee488InstrumentTest, ClearDropsTheAnswerAndAnAnswerCutShortIsAQueryError) {
  TestInstrument instrument;
  instrument.Receive("*SRE 16;VOLT?");
  EXPECT_EQ(instrument.requests, 1);
  instrument.Clear();
  EXPECT_EQ(instrument.StatusByte(), 0x00);
  EXPECT_EQ(instrument.TakeOutput(), "");
  instrument.UnreadOutputDropped();
  EXPECT_EQ(instrument.EventStatusRegister(), bus::kEventQueryError);
  instrument.Receive("VOLT?");  // the request condition came back: a new request
  EXPECT_EQ(instrument.requests, 2);
}

}  // namespace
}  // namespace sim
