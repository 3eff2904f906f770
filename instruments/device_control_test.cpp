#include "instruments/device_control.h"

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/lan.h"
#include "bus/ping.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "sim/simulated_bench.h"
#include "tests/support/fake_bus.h"
#include "tests/support/recording_env.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/server.h"

namespace instruments {
namespace {

using Calls = std::vector<std::string>;

// The analyzer on GPIB (descriptor 32 from the fake library), connected.
class DeviceControlTest : public testing_support::FakeBusTest {
 protected:
  void SetUp() override {
    FakeBusTest::SetUp();
    device_.SetAddress("device://iec/dev1", "20");
    device_.Connect();
    gpib_.Reset();
  }
  void TearDown() override { FakeBusTest::TearDown(); }

  testing_support::RecordingEnv env_;
  platform::ScopedEnv scoped_{env_};
  AnalyzerControl& device_ = GetAnalyzer();
};

TEST_F(DeviceControlTest, ConnectOpensClearsAddressesAndResets) {
  gpib_.Reset();
  GetGenerator().SetAddress("device://iec/dev2", "28");
  GetGenerator().Connect();
  EXPECT_EQ(gpib_.Calls(),
            (Calls{"ibfindA(\"dev2\")", "ibclr(32)", "ibpad(32, 28)", "ibtmo(32, 13)", "ibrsp(32)",
                   "ibrsp(32)", "ibwrt(32, \"*RST;*CLS\", 9)"}));
  gpib_.Reset();
  GetGenerator().Disconnect();
  EXPECT_EQ(gpib_.Calls(), (Calls{"ibloc(32)", "ibonl(32, 0)"}));
  ResetGenerator();
}

TEST_F(DeviceControlTest, ACommandCarriesTheOperationCompleteHandshake) {
  device_.SendCommand("FREQ 1000000");
  EXPECT_EQ(gpib_.Calls(),
            (Calls{"ibeot(32, 1)", "ibwrt(32, \"*CLS;*ESE 61;*SRE 48;FREQ 1000000;*OPC\\n\", 39)",
                   "ibwait(32, 0x4800)", "ibrsp(32)"}));
}

TEST_F(DeviceControlTest, AQueryWaitsForItsAnswer) {
  device_.SendCommand("*IDN?");
  EXPECT_EQ(gpib_.Calls(), (Calls{"ibeot(32, 1)", "ibwrt(32, \"*ESE 60;*SRE 48;*IDN?\\n\", 22)",
                                  "ibwait(32, 0x4800)", "ibrsp(32)"}));
}

TEST_F(DeviceControlTest, AnEventStatusSummaryIsClearedByReadingTheRegister) {
  gpib_.SetStatusByte(0x60);
  gpib_.AddResponse("1\n");
  device_.SendCommand("FREQ 1");
  const Calls calls = gpib_.Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[4], "ibwrt(32, \"*SRE 0;*ESR?\", 12)");
  EXPECT_EQ(calls[5], "ibrd(32, 10)");
}

// A query that the instrument refused (an error bit in its event status, no message available)
// has no answer to read: reading would only wait out the time-out. With a message available, or
// without an error, the read goes ahead as always.
TEST_F(DeviceControlTest, ARefusedQueryIsNotReadButAnAnsweredOneIs) {
  const struct {
    const char* name;
    const char* text;
    int statusByte;
    const char* eventStatus;
    bool read;
  } cases[] = {
      {"query refused with an execution error", "diag:serv:sfun? '2.0.5.0'", 0x60, "16\n", false},
      {"query refused with a query error", "FOO?", 0x60, "4\n", false},
      {"query with an error, but an answer waiting", "*IDN?;FOO?", 0x70, "4\n", true},
      {"event status without an error", "*IDN?", 0x60, "1\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpib_.Reset();
    gpib_.SetStatusByte(c.statusByte);
    gpib_.AddResponse(c.eventStatus);
    gpib_.AddResponse("answer\n");
    device_.SendCommand(c.text);
    const std::size_t sent = gpib_.Calls().size();
    const std::string answer = device_.ReadResponse(1024, true);
    EXPECT_EQ(gpib_.Calls().size(), sent + (c.read ? 1 : 0));
    EXPECT_EQ(answer, c.read ? "answer" : "");
    EXPECT_EQ((bus::GetStatusWords().ibsta & bus::kErr) != 0, !c.read);
  }
}

// An error in the event status is followed up: the instrument's error queue is read to its end and
// printed, and a command it refused leaves ERR, with its words kept for the caller. A command
// taken without error costs no more than the register's read.
TEST_F(DeviceControlTest, AnInstrumentsErrorsAreReadFromItsQueueAndARefusedCommandFails) {
  GetGenerator().Connect();
  gpib_.Reset();
  gpib_.SetStatusByte(0x60);
  gpib_.AddResponse("33\n");
  gpib_.AddResponse("-113,\"Undefined header;FREQ 1\"\n");
  gpib_.AddResponse("-221,\"Settings conflict\"\n");
  gpib_.AddResponse("0,\"No error\"\n");
  GetGenerator().SetFrequency(1);
  EXPECT_FALSE(GetGenerator().SendFrequency());
  EXPECT_NE(bus::GetStatusWords().ibsta & bus::kErr, 0);
  const Calls calls = gpib_.Calls();
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_TRUE(calls[4].ends_with(", \"*SRE 0;*ESR?\", 12)")) << calls[4];
  for (std::size_t read : {6u, 8u, 10u}) {
    EXPECT_TRUE(calls[read].ends_with(", \"SYST:ERR?\", 9)")) << calls[read];
  }
  EXPECT_EQ(GetGenerator().FirstRefusal(), "FREQ 1 -> -113,\"Undefined header;FREQ 1\"");
  EXPECT_NE(env_.Text().find("\nThe generator reports an error: -113,\"Undefined header;FREQ 1\""
                             "\nThe generator reports an error: -221,\"Settings conflict\""),
            std::string::npos);

  gpib_.Reset();
  gpib_.SetStatusByte(0x60);
  gpib_.AddResponse("1\n");
  EXPECT_TRUE(GetGenerator().RfOn());
  EXPECT_EQ(gpib_.Calls().size(), 6u);
  ResetGenerator();
}

TEST_F(DeviceControlTest, ACommandTooLongForItsMessageIsRefusedNotCut) {
  device_.SendCommand(std::string(4100, 'A'));
  EXPECT_TRUE(gpib_.Calls().empty());
  EXPECT_NE(bus::GetStatusWords().iberr, 0);
  EXPECT_TRUE(bus::GetStatusWords().ibsta & bus::kErr);
  EXPECT_EQ(env_.Text(), "Command refused: 4127 characters, at most 4095 allowed.\n");
}

TEST_F(DeviceControlTest, ReadResponseStopsAtTheLineFeedOrTheBuffer) {
  gpib_.AddResponse("Kalvenhoff,DXQ-3N,100005/003,2.40\n");
  EXPECT_EQ(device_.ReadResponse(1024, true), "Kalvenhoff,DXQ-3N,100005/003,2.40");
  gpib_.AddResponse("1\n");
  EXPECT_EQ(device_.ReadResponse(1024, false), "1\n");
  // An answer that fills the whole buffer is cut at the buffer, never beyond it.
  gpib_.AddResponse(std::string(2000, 'x'));
  EXPECT_EQ(device_.ReadResponse(1024, true), std::string(1024, 'x'));
}

struct ValueCase {
  const char* answer;
  bool ok;
  double value;
};

TEST_F(DeviceControlTest, ReadValueTakesTheFirstNumberOfASuccessAnswer) {
  const ValueCase cases[] = {
      {"0.12.500.\n", true, 12.5},
      {"0.-3.250.\n", true, -3.25},
      {"0.7.000", true, 7.0},
      {"1.12.500.\n", false, 0},  // a failed service function
      {"A.12.500.\n", false, 0},
      {"\n", false, 0},
      {"0.", false, 0},  // cut before the number
      {"", false, 0},    // no answer at all (the read times out)
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.answer);
    if (c.answer[0] != '\0') gpib_.AddResponse(c.answer);
    double value = -1.0;
    EXPECT_EQ(device_.ReadValue(&value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -1.0) << "outputs untouched on failure";
  }
}

TEST_F(DeviceControlTest, ReadValueRecordPutsTheFirstNumberIntoTheMaximum) {
  gpib_.AddResponse("0.30.000.0.000.1.000.2.000.5.000.\n");
  ValueRecord record;
  ASSERT_TRUE(device_.ReadValueRecord(&record));
  EXPECT_EQ(record.max, 30.0);
  EXPECT_EQ(record.min, 0.0);
  EXPECT_EQ(record.third, 1.0);
  EXPECT_EQ(record.fourth, 2.0);
  EXPECT_EQ(record.step, 5.0);

  for (const char* bad : {"1.30.000.0.000.1.000.2.000.5.000.\n", "0.30.000.0.000.1.000\n"}) {
    SCOPED_TRACE(bad);
    gpib_.AddResponse(bad);
    ValueRecord untouched{.min = 9};
    EXPECT_FALSE(device_.ReadValueRecord(&untouched));
    EXPECT_EQ(untouched.min, 9.0);
  }
}

struct ListCase {
  std::string answer;
  bool ok;
  std::vector<ValuePair> pairs;
  double trailing;
};

TEST_F(DeviceControlTest, ReadValueListAppendsThePairsAndTheTrailingNumber) {
  const ListCase cases[] = {
      {"0.2.1.000.2.000.3.000.4.000.5.000\n", true, {{1, 2}, {3, 4}}, 5},
      {"0.1.0.000.6000000000.000.1200000000.000.\n", true, {{0, 6e9}}, 1.2e9},
      {"0.0.7.000\n", false, {}, 0},                          // no pairs
      {"1.2.1.000.2.000.3.000.4.000.5.000\n", false, {}, 0},  // failed
      {"0.5.1.000.2.000\n", false, {}, 0},                    // five announced, one sent
      {"0.2.1.000.2.000.3.000.4.000\n", false, {}, 0},        // the trailing number is missing
      {"0.99999999.1.000.2.000.3.000\n", false, {}, 0},       // a count no answer can hold
      {"0.-2.1.000.2.000.5.000\n", false, {}, 0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.answer);
    gpib_.AddResponse(c.answer);
    std::vector<ValuePair> list = {{-1, -1}};
    double trailing = -7;
    EXPECT_EQ(device_.ReadValueList(&list, &trailing), c.ok);
    std::vector<ValuePair> expected = {{-1, -1}};
    expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
    EXPECT_EQ(list, expected);
    EXPECT_EQ(trailing, c.ok ? c.trailing : -7);
  }
}

TEST(ExtractField, CountsCommaSeparatedFieldsFromZero) {
  const struct {
    const char* text;
    int index;
    const char* field;
  } cases[] = {
      {"A,B,C,D", 0, "A"}, {"A,B,C,D", 1, "B"}, {"A,B,C,D", 3, "D"}, {"A,B,C,D", 7, "A,B,C,D"},
      {"A,,C", 1, ""},     {"A,B,", 2, ""},     {"ABCD", 1, "ABCD"}, {"", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceControl::ExtractField(c.text, c.index), c.field) << c.text << " " << c.index;
  }
  EXPECT_EQ(DeviceControl::ExtractModel("Kalvenhoff,GVX31KA,1234,1.0"), "GVX31KA");
}

TEST_F(DeviceControlTest, ConnectionTextsGoBothWays) {
  const struct {
    const char* text;
    int type;
    const char* address;
  } cases[] = {
      {"192.168.0.12", kConnectionLan, "device://lan/192.168.0.12"},
      {"TCPIP::10.0.0.3::INSTR", kConnectionVisa, "device://visa/TCPIP::10.0.0.3::INSTR"},
      {"20", kConnectionGpib, "device://iec/dev1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(device_.SetConnection(c.text, c.type));
    EXPECT_EQ(device_.GetAddress(), c.address);
    std::string text;
    int type = -1;
    ASSERT_TRUE(device_.GetConnection(&text, &type));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(type, c.type);
  }
  EXPECT_EQ(device_.GetGpibAddress(), "20");
  EXPECT_TRUE(device_.SetConnection("ignored", 3));
  EXPECT_EQ(device_.GetAddress(), "device://iec/dev1");

  device_.SetAddress("serial://x", "");
  std::string text = "untouched";
  int type = 9;
  EXPECT_FALSE(device_.GetConnection(&text, &type));
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(type, 9);
}

TEST_F(DeviceControlTest, AnAddressTooLongIsRefusedAndTheOldOneStays) {
  device_.SetAddress("device://lan/10.0.0.1", "");
  EXPECT_FALSE(device_.SetConnection(std::string(1011, 'h'), kConnectionLan));
  EXPECT_EQ(device_.GetAddress(), "device://lan/10.0.0.1");
  EXPECT_EQ(env_.Text(), "Address refused: 1024 characters, at most 1023 allowed.\n");
  EXPECT_TRUE(device_.SetConnection(std::string(1010, 'h'), kConnectionLan));
}

TEST_F(DeviceControlTest, AGpibProbeAsksForTheIdentificationAndFailsOnTimeOut) {
  device_.SetAddress("device://iec/dev1", "20");
  gpib_.AddResponse("Kalvenhoff,DXQ-3N,100005,2.40\n");
  EXPECT_TRUE(device_.CheckConnection());
  EXPECT_EQ(gpib_.Calls(), (Calls{"ibfindA(\"dev8\")", "ibpad(32, 20)", "ibtmo(32, 12)",
                                  "ibwrt(32, \"*IDN?\", 5)", "ibrd(32, 1024)"}));
  EXPECT_FALSE(device_.CheckConnection()) << "no answer: the read times out";
}

TEST_F(DeviceControlTest, AGpibProbeWithoutTheLibraryReportsAbsent) {
  bus::UnbindGpibLibrary();
  device_.SetAddress("device://iec/dev1", "20");
  EXPECT_FALSE(device_.CheckConnection());
}

TEST_F(DeviceControlTest, AVisaProbeOpensTheInstrumentsOwnResource) {
  device_.SetAddress("device://visa/TCPIP::10.0.0.3::INSTR", "");
  visa_.AddResponse("Kalvenhoff,DXQ-3N,100005,2.40\n");
  EXPECT_TRUE(device_.CheckConnection());
  const std::vector<std::string> calls = visa_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls[0].find("TCPIP::10.0.0.3::INSTR"), std::string::npos) << calls[0];

  // No answer: VISA reports an error, which now counts as absent.
  EXPECT_FALSE(device_.CheckConnection());
  visa_.Fail("viOpen", -1);
  EXPECT_FALSE(device_.CheckConnection());
}

TEST_F(DeviceControlTest, AVisaProbeWithoutTheLibraryReportsAbsent) {
  bus::UnbindVisaLibrary();
  device_.SetAddress("device://visa/TCPIP::10.0.0.3::INSTR", "");
  EXPECT_FALSE(device_.CheckConnection());
}

// A host that answers a ping need not have an instrument on it: the probe also makes a link to
// the instrument and takes it down again. The ping itself knows no port.
TEST_F(DeviceControlTest, ALanProbePingsTheHostAndLinksToTheInstrument) {
  vxi11::ScriptedInstrument instrument;
  vxi11::Vxi11Server server(instrument);
  ASSERT_TRUE(server.Start());
  const std::string address = "device://lan/127.0.0.1:" + std::to_string(server.port());
  device_.SetAddress(address, "");
  EXPECT_TRUE(device_.CheckConnection());
  EXPECT_EQ(server.linkCount(), 0) << "the probe's link is taken down again";
  server.Stop();
  EXPECT_FALSE(device_.CheckConnection()) << "the host answers, the instrument does not";
  device_.SetAddress("device://lan/no-such-host.invalid", "");
  EXPECT_FALSE(device_.CheckConnection());
  device_.SetAddress("device://lan/", "");
  EXPECT_FALSE(device_.CheckConnection());
  device_.SetAddress("device://gpib/dev1", "");
  EXPECT_FALSE(device_.CheckConnection()) << "neither LAN, GPIB nor VISA";
}

// Where the system allows no ICMP socket at all, the host cannot be pinged: the operator is told
// once, with the remedy, and the link to the instrument alone decides. POSIX only: Windows' ICMP
// helper needs no privilege, and there is no socket opener to refuse.
#if !defined(_WIN32)
TEST_F(DeviceControlTest, WithoutIcmpTheLinkAloneDecidesAndTheOperatorIsToldOnce) {
  bus::SetPingSocketOpener([](int, int, int) {
    errno = EPERM;
    return -1;
  });
  vxi11::ScriptedInstrument instrument;
  vxi11::Vxi11Server server(instrument);
  ASSERT_TRUE(server.Start());
  device_.SetAddress("device://lan/127.0.0.1:" + std::to_string(server.port()), "");
  EXPECT_TRUE(device_.CheckConnection());
  EXPECT_TRUE(device_.CheckConnection());
  const std::string text = env_.Text();
  EXPECT_EQ(text.find("ICMP echo is not permitted"), text.rfind("ICMP echo is not permitted"))
      << "once";
  EXPECT_NE(text.find("net.ipv4.ping_group_range"), std::string::npos);
  server.Stop();
  EXPECT_FALSE(device_.CheckConnection());
  bus::SetPingSocketOpener({});
}
#endif

// What a query and a command cost on LAN, in calls on the instrument's core channel: the write,
// one status read that serves both the wait and the serial poll, and the read of the answer; a
// command whose completion sets the event status summary reads the register (a write and a read).
// The same with the interrupt channel and without it.
TEST_F(DeviceControlTest, AQueryCostsThreeCallsAndACommandFour) {
  for (const bool interrupts : {true, false}) {
    SCOPED_TRACE(interrupts ? "interrupt channel" : "polling");
    sim::BenchOptions options;
    options.interruptChannels = interrupts;
    sim::SimulatedBench bench(*sim::PresetScenario("dxq-3n"), options);
    std::string error;
    ASSERT_TRUE(bench.Start(&error)) << error;
    GeneratorControl generator;
    generator.SetAddress("device://lan/127.0.0.1:" + std::to_string(bench.generatorPort()), "");
    generator.Connect();
    const auto calls = [&bench] { return bench.generatorServer().callCounts(); };
    const auto costOf = [&](const std::function<void()>& act) {
      const std::map<std::uint32_t, int> before = calls();
      act();
      std::map<std::uint32_t, int> spent = calls();
      for (auto& [procedure, count] : spent)
        count -= before.count(procedure) ? before.at(procedure) : 0;
      std::erase_if(spent, [](const auto& entry) { return entry.second == 0; });
      return spent;
    };
    using vxi11::kDeviceRead;
    using vxi11::kDeviceReadStb;
    using vxi11::kDeviceWrite;
    // The first query opens the interrupt channel (or finds it refused) on its way.
    generator.SendCommand("*IDN?");
    generator.ReadResponse(DeviceControl::kResponseSize, true);
    std::string answer;
    EXPECT_EQ(
        costOf([&] {
          generator.SendCommand("*IDN?");
          answer = generator.ReadResponse(DeviceControl::kResponseSize, true);
        }),
        (std::map<std::uint32_t, int>{{kDeviceWrite, 1}, {kDeviceReadStb, 1}, {kDeviceRead, 1}}));
    EXPECT_TRUE(answer.starts_with("Kalvenhoff,")) << answer;
    EXPECT_EQ(
        costOf([&] { generator.SendCommand("FREQ 1000000000"); }),
        (std::map<std::uint32_t, int>{{kDeviceWrite, 2}, {kDeviceReadStb, 1}, {kDeviceRead, 1}}));
    EXPECT_EQ(bus::GetStatusWords().ibsta & bus::kErr, 0);
    generator.Disconnect();
    bus::lan::LanCloseAll();
  }
}

}  // namespace
}  // namespace instruments
