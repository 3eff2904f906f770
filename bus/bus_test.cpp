#include "bus/bus.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_libraries.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/process_state.h"
#include "tests/fake_gpib/fake_gpib_control.h"
#include "tests/fake_visa/fake_visa_control.h"
#include "tests/support/environment.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/server.h"

namespace bus {

// gtest finds this through argument-dependent lookup because it sits in the namespace of
// StatusWords, so failed comparisons print all four words, with ibsta in hex.
void PrintTo(const StatusWords& w, std::ostream* os) {
  *os << "{ibsta 0x" << std::hex << w.ibsta << std::dec << ", iberr " << w.iberr << ", ibcnt "
      << w.ibcnt << ", ibcntl " << w.ibcntl << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- A LAN transport for tests: records the calls and reports what the test sets.

struct FakeLanState {
  // Every call the bus made, in order, as "name handle args" text that tests compare whole.
  std::vector<std::string> calls;
  // Handed back by open; the bus stores it as the entry's native handle, and -1 makes the open
  // fail.
  std::int16_t openHandle = 3;
  lan::LanStatus reply{0x0100, 0, 0};      // every call but the two below
  lan::LanStatus waitReply{0x0100, 0, 0};  // LanWaitForSrq
  lan::LanStatus pollReply{0x0100, 0, 0};  // LanSerialPoll
  // Written by waitForSrq to say whether the instrument asked for service.
  std::int16_t requested = 0;
  // Written by serialPoll into the caller's byte.
  std::uint8_t statusByte = 0;
  // The bytes read copies out; it never appends a terminator itself.
  std::string response;
  // Lets a test make read report a count that differs from what it copied, such as one past the
  // buffer or a negative one.
  std::optional<std::int32_t> reportedCount;  // what read reports, else the bytes it delivered
};

// Function-local static, so the capture-less lambdas below can all reach the same state; SetUp
// resets it by assigning {}.
FakeLanState& Lan() {
  static FakeLanState state;
  return state;
}

// Shared by every operation except serialPoll and waitForSrq, which record the call themselves and
// report pollReply or waitReply instead of reply.
void Record(std::string call, lan::LanStatus* out) {
  Lan().calls.push_back(std::move(call));
  *out = Lan().reply;
}

LanOperations FakeLanOperations() {
  LanOperations ops;
  ops.open = [](const char* address, lan::LanStatus* out) {
    Record(std::string("open ") + address, out);
    return Lan().openHandle;
  };
  ops.online = [](std::int16_t h, std::int16_t v, lan::LanStatus* out) {
    Record("online " + std::to_string(h) + " " + std::to_string(v), out);
  };
  ops.read = [](std::int16_t h, char* buffer, std::uint32_t count, lan::LanStatus* out) {
    Record("read " + std::to_string(h) + " " + std::to_string(count), out);
    // Copies no more than the caller's count: with response "12345" and count 5, n is 5 and
    // nothing is written after it.
    const std::size_t n = std::min<std::size_t>(count, Lan().response.size());
    std::memcpy(buffer, Lan().response.data(), n);
    // Defaults to the bytes actually copied unless the test set reportedCount.
    out->count = Lan().reportedCount.value_or(static_cast<std::int32_t>(n));
  };
  ops.readToFile = [](std::int16_t h, const char* file, lan::LanStatus* out) {
    Record("readToFile " + std::to_string(h) + " " + file, out);
  };
  ops.serialPoll = [](std::int16_t h, std::uint8_t* byte, lan::LanStatus* out) {
    Lan().calls.push_back("serialPoll " + std::to_string(h));
    *byte = Lan().statusByte;
    *out = Lan().pollReply;
  };
  ops.setTimeout = [](std::int16_t h, std::int16_t seconds, lan::LanStatus* out) {
    Record("setTimeout " + std::to_string(h) + " " + std::to_string(seconds), out);
  };
  ops.write = [](std::int16_t h, const char* buffer, std::uint32_t count, lan::LanStatus* out) {
    // Records exactly count bytes of the buffer, so an embedded line feed shows up in the call
    // text, as in "write 5 *RST\n".
    Record("write " + std::to_string(h) + " " + std::string(buffer, count), out);
  };
  ops.writeFromFile = [](std::int16_t h, const char* file, lan::LanStatus* out) {
    Record("writeFromFile " + std::to_string(h) + " " + file, out);
  };
  ops.setEot = [](std::int16_t h, std::int16_t v, lan::LanStatus* out) {
    Record("setEot " + std::to_string(h) + " " + std::to_string(v), out);
  };
  ops.waitForSrq = [](std::int16_t h, std::int16_t* requested, lan::LanStatus* out) {
    Lan().calls.push_back("waitForSrq " + std::to_string(h));
    *requested = Lan().requested;
    *out = Lan().waitReply;
  };
  ops.local = [](std::int16_t h, lan::LanStatus* out) {
    Record("local " + std::to_string(h), out);
  };
  return ops;
}

// Status words that no operation leaves, to see that one left them alone.
constexpr StatusWords kUntouched{0x7777, 77, 777, 7777};

// The bus layer with the fake GPIB and VISA libraries bound and the fake LAN transport.
class BusTest : public ::testing::Test {
 protected:
  // The order matters: the variables must name the library files before the process state is reset
  // and the libraries are loaded. The fakes are reset afterwards so their records start empty, and
  // the recording transport replaces whatever LAN operations the bus state held.
  void SetUp() override {
    // An ASSERT here stops the test at once, printing the path of the fake library that could not
    // be loaded.
    ASSERT_TRUE(gpib_.IsLoaded()) << FAKE_GPIB;
    ASSERT_TRUE(visa_.IsLoaded()) << FAKE_VISA;
    testing_support::SetEnvironment("DXQ_GPIB_LIBRARY", GpibFile());
    testing_support::SetEnvironment("DXQ_VISA_LIBRARY", VisaFile());
    platform::ResetProcessState();
    LoadBusLibraries(kVisaLibraryName);
    gpib_.Reset();
    visa_.Reset();
    Lan() = {};
    GetBusState().lan = FakeLanOperations();
    ResetStatusWords();
  }
  // Removes the variables so that a later test, or a subclass with other files, does not inherit
  // them.
  void TearDown() override {
    platform::ResetProcessState();
    testing_support::UnsetEnvironment("DXQ_GPIB_LIBRARY");
    testing_support::UnsetEnvironment("DXQ_VISA_LIBRARY");
  }
  // Virtual so that a subclass can make loading fail by naming other files.
  virtual const char* GpibFile() const { return FAKE_GPIB; }
  virtual const char* VisaFile() const { return FAKE_VISA; }

  testing_support::FakeGpibControl gpib_{FAKE_GPIB};
  testing_support::FakeVisaControl visa_{FAKE_VISA};
};

// Neither library can be loaded: GPIB and VISA addresses open nothing.
class UnboundBusTest : public BusTest {
 protected:
  // No file exists at either path, so loading binds neither library.
  const char* GpibFile() const override { return "/nonexistent/libgpib-32.so"; }
  const char* VisaFile() const override { return "/nonexistent/libvisa.so"; }
};

// ---- Addresses and the device table

TEST_F(BusTest, ThePrefixChoosesTheBusExactlyAsWritten) {
  const struct {
    const char* address;
    BusKind kind;  // kNone: refused
  } cases[] = {
      {"device://iec/dev2", BusKind::kGpib},
      {"device://lan/192.168.0.7", BusKind::kLan},
      {"device://visa/TCPIP0::192.168.0.8::inst0::INSTR", BusKind::kVisa},
      {"device://iec/", BusKind::kGpib},  // the remainder goes to the library as it is
      {"device:/iec/dev2", BusKind::kNone},
      {"DEVICE://IEC/dev2", BusKind::kNone},
      {"device://IEC/dev2", BusKind::kNone},
      {"device://Lan/host", BusKind::kNone},
      {"", BusKind::kNone},
      {"device://gpib/dev2", BusKind::kNone},
      {"device://iec", BusKind::kNone},
      {" device://iec/dev3", BusKind::kNone},
  };
  for (const auto& c : cases) {
    const int handle = BusOpen(c.address);
    if (c.kind == BusKind::kNone) {
      EXPECT_EQ(handle, -1) << '"' << c.address << '"';
      continue;
    }
    ASSERT_GE(handle, 0) << c.address;
    // The handle is the entry's index in deviceTable, and the entry keeps the whole address,
    // prefix and all.
    const DeviceEntry& entry = GetBusState().deviceTable[static_cast<std::size_t>(handle)];
    EXPECT_EQ(entry.busKind, c.kind) << c.address;
    EXPECT_EQ(entry.address, c.address);
  }
  EXPECT_EQ(BusOpen(nullptr), -1);
  EXPECT_THAT(gpib_.Calls(), ElementsAre("ibfindA(\"dev2\")", "ibfindA(\"\")"));
  EXPECT_THAT(Lan().calls, ElementsAre("open 192.168.0.7"));
}

// Every connect opens its address again; the link or session it had before must not be left open.
TEST_F(BusTest, ReopeningALanOrVisaAddressReplacesItsLinkOrSession) {
  // Both opens return entry 0; between them the bus takes the old link offline ("online 3 0")
  // before opening a new one.
  EXPECT_EQ(BusOpen("device://lan/192.168.0.7"), 0);
  EXPECT_EQ(BusOpen("device://lan/192.168.0.7"), 0);
  EXPECT_THAT(Lan().calls, ElementsAre("open 192.168.0.7", "online 3 0", "open 192.168.0.7"));

  // The fake hands out session 100 and then 101; the old session 100 is closed before the second
  // viOpen.
  EXPECT_EQ(BusOpen("device://visa/A"), 1);
  EXPECT_EQ(BusOpen("device://visa/A"), 1);
  EXPECT_THAT(visa_.Calls(),
              ElementsAre("viOpen(1, \"A\", 0, 100000)", "viEnableEvent(100, 0x3FFF200B, 1, 0)",
                          "viClose(100)", "viOpen(1, \"A\", 0, 100000)",
                          "viEnableEvent(101, 0x3FFF200B, 1, 0)"));
}

// The libraries are unbound here, so entries are taken without any library call. Entries 0 and 1
// plus the loop's 2 to kDeviceTableSize-1 fill the table.
TEST_F(UnboundBusTest, ReopeningAnAddressReusesItsEntryUntilTheTableIsFull) {
  EXPECT_EQ(BusOpen("device://iec/dev2"), 0);
  EXPECT_EQ(BusOpen("device://iec/dev2"), 0);
  EXPECT_EQ(BusOpen("device://lan/host"), 1);
  for (int i = 2; i < kDeviceTableSize; ++i) {
    EXPECT_EQ(BusOpen(("device://visa/resource" + std::to_string(i)).c_str()), i);
  }
  EXPECT_EQ(BusOpen("device://visa/resource64"), -1);  // the 65th distinct address
  // A full table still finds an address it already holds: resource17 gets back entry 17 and dev2
  // entry 0.
  EXPECT_EQ(BusOpen("device://visa/resource17"), 17);
  EXPECT_EQ(BusOpen("device://iec/dev2"), 0);
}

// A refused address leaves its text in a free entry; the next address may take that entry.
TEST_F(UnboundBusTest, ARefusedAddressKeepsItsEntryFree) {
  // "usb" names no bus, so the open fails and entry 0 is still free for dev1.
  EXPECT_EQ(BusOpen("device://usb/x"), -1);
  EXPECT_TRUE(GetBusState().deviceTable[0].IsFree());
  EXPECT_EQ(BusOpen("device://iec/dev1"), 0);
}

// A remainder of exactly kMaxRemainderLength characters is accepted; anything longer is refused
// before any library call. That is why GPIB shows one call, VISA none, and entry 1 stays free.
TEST_F(BusTest, ARemainderLongerThanItsTextFieldIsRefused) {
  const std::string longest(kMaxRemainderLength, 'a');
  EXPECT_EQ(BusOpen(("device://iec/" + longest).c_str()), 0);
  EXPECT_EQ(BusOpen(("device://iec/" + longest + "a").c_str()), -1);
  EXPECT_EQ(BusOpen(("device://visa/" + longest + "aaaa").c_str()), -1);
  EXPECT_EQ(gpib_.Calls().size(), 1u);
  EXPECT_THAT(visa_.Calls(), IsEmpty());
  EXPECT_TRUE(GetBusState().deviceTable[1].IsFree());
}

// ---- Time-outs

TEST(TimeoutCodes, GiveTheLanSecondsAndTheVisaMilliseconds) {
  // Code 0 gives 10000 s on the LAN and 10000000 ms on VISA. Codes 1 to 11 give the LAN its floor
  // of 1 s, while VISA rises from 1 ms to 1000 ms. From 12 to 17 the milliseconds are the seconds
  // times 1000. Codes out of range, such as 18, -1 and 100, give 10000 s and 10000 ms.
  const struct {
    int code;
    std::int16_t seconds;
    std::uint32_t milliseconds;
  } cases[] = {
      {0, 10000, 10000000},
      {1, 1, 1},
      {4, 1, 1},
      {5, 1, 1},
      {6, 1, 3},
      {7, 1, 10},
      {8, 1, 30},
      {9, 1, 100},
      {10, 1, 300},
      {11, 1, 1000},
      {12, 3, 3000},
      {13, 10, 10000},
      {14, 30, 30000},
      {15, 100, 100000},
      {16, 300, 300000},
      {17, 1000, 1000000},
      {18, 10000, 10000},
      {-1, 10000, 10000},
      {100, 10000, 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeoutCodeToLanSeconds(c.code), c.seconds) << "code " << c.code;
    EXPECT_EQ(TimeoutCodeToVisaMilliseconds(c.code), c.milliseconds) << "code " << c.code;
  }
}

// GPIB gets the code itself, ibtmo(32, 13), while the LAN gets seconds: code 14 becomes 30.
// Descriptor 32 is what the fake's ibfindA returned.
TEST_F(BusTest, EachBusGetsTheTimeoutInItsOwnUnit) {
  const int gpib = BusOpen("device://iec/dev8");
  const int lan = BusOpen("device://lan/host");
  EXPECT_EQ(BusSetTimeout(gpib, 13), 0x0100);
  EXPECT_EQ(BusSetTimeout(lan, 14), 0x0100);
  EXPECT_THAT(gpib_.Calls(), ElementsAre("ibfindA(\"dev8\")", "ibtmo(32, 13)"));
  EXPECT_THAT(Lan().calls, ElementsAre("open host", "setTimeout 3 30"));
}

// Each VISA session keeps its own time-out: setting the analyzer's must not shorten the
// generator's, and the other way round. The last one set is the open time-out of later sessions.
TEST_F(BusTest, EachVisaSessionKeepsItsOwnTimeout) {
  // Setting a VISA time-out returns 0 and leaves the status words alone. Code 14 sets 30000 ms on
  // session 100 and code 13 sets 10000 ms on 101, and each later wait uses its own session's
  // value.
  const int first = BusOpen("device://visa/A");
  const int second = BusOpen("device://visa/B");
  GetStatusWords() = kUntouched;
  EXPECT_EQ(BusSetTimeout(first, 14), 0);
  EXPECT_EQ(BusSetTimeout(second, 13), 0);
  EXPECT_EQ(GetStatusWords(), kUntouched);
  BusWait(first, 0x4800);
  BusWait(second, 0x4800);
  // Session C opens with 10000, the value set last, instead of the initial 100000.
  BusOpen("device://visa/C");
  EXPECT_THAT(
      visa_.Calls(),
      ElementsAre("viOpen(1, \"A\", 0, 100000)", "viEnableEvent(100, 0x3FFF200B, 1, 0)",
                  "viOpen(1, \"B\", 0, 100000)", "viEnableEvent(101, 0x3FFF200B, 1, 0)",
                  "viSetAttribute(100, 0x3FFF001A, 30000)",
                  "viSetAttribute(101, 0x3FFF001A, 10000)", "viWaitOnEvent(100, 0x3FFF200B, 30000)",
                  "viDiscardEvents(100, 0x3FFF200B, 1)", "viWaitOnEvent(101, 0x3FFF200B, 10000)",
                  "viDiscardEvents(101, 0x3FFF200B, 1)", "viOpen(1, \"C\", 0, 10000)",
                  "viEnableEvent(102, 0x3FFF200B, 1, 0)"));
}

// ---- The exact library calls

TEST_F(BusTest, GpibOperationsCallTheLibraryWithTheDeviceDescriptor) {
  // The status byte set here lets the wait end without a time-out; with a status byte of 0, the
  // fake's wait times out.
  gpib_.AddResponse("DXQ,100\n");
  gpib_.SetStatusByte(0x50);
  const int h = BusOpen("device://iec/dev2");
  char answer[1024] = {};
  std::uint8_t statusByte = 0;
  BusSetAddress(h, 20);
  BusWrite(h, "*IDN?\n", 6);
  BusRead(h, answer, sizeof answer);
  BusSerialPoll(h, &statusByte);
  // The wait returns 0x0900, the library's ibsta with 0x0800 added.
  EXPECT_EQ(BusWait(h, 0x4800), 0x0100 | 0x0800);
  BusLocal(h);
  BusSetEot(h, 1);
  BusClear(h);
  BusReadToFile(h, "in.bin");
  BusWriteFromFile(h, "out.bin");
  BusOnline(h, 0);
  EXPECT_THAT(gpib_.Calls(),
              ElementsAre("ibfindA(\"dev2\")", "ibpad(32, 20)", "ibwrt(32, \"*IDN?\\n\", 6)",
                          "ibrd(32, 1024)", "ibrsp(32)", "ibwait(32, 0x4800)", "ibloc(32)",
                          "ibeot(32, 1)", "ibclr(32)", "ibrdfA(32, \"in.bin\")",
                          "ibwrtfA(32, \"out.bin\")", "ibonl(32, 0)"));
  EXPECT_STREQ(answer, "DXQ,100\n");
  EXPECT_EQ(statusByte, 0x50);
}

// The last five calls take a board number instead of a device handle. The fake records hex
// arguments as decimal, so 0x140A appears as 5130, 0x61 as 97, 0x0205 as 517 and 0x100 as 256.
TEST_F(BusTest, GpibOnlyAndBoardLevelOperationsReachTheLibrary) {
  const int h = BusOpen("device://iec/dev4");
  std::uint8_t response = 0xFF;
  std::int16_t lines = -1;
  char answer[8] = {};
  gpib_.AddResponse("OK");
  BusSetEos(h, 0x140A);
  BusConfigureParallelPoll(h, 0x61);
  BusParallelPoll(h, &response);
  BusSetIndividualStatus(h, 1);
  BusLines(h, &lines);
  BusCommand(h, "?_", 2);
  BusInterfaceClear(h);
  BusRemoteEnable(h, 1);
  BusTrigger(h);
  BusSendIfc(0);
  BusReceiveSetup(0, 0x0205);
  BusSend(0, 7, "AB", 2, 1);
  EXPECT_EQ(BusReceiveResponse(0, answer, sizeof answer, 0x100), 0x0100 | 0x2000);
  BusTriggerList(1, 9);
  EXPECT_THAT(gpib_.Calls(),
              ElementsAre("ibfindA(\"dev4\")", "ibeos(32, 5130)", "ibppc(32, 97)", "ibrpp(32)",
                          "ibist(32, 1)", "iblines(32)", "ibcmd(32, \"?_\", 2)", "ibsic(32)",
                          "ibsre(32, 1)", "ibtrg(32)", "SendIFC(0)", "ReceiveSetup(0, 517)",
                          "Send(0, 7, \"AB\", 2, 1)", "RcvRespMsg(0, 8, 256)", "Trigger(1, 9)"));
  // Both outputs started as non-zero values, so reading 0 shows that the fake's result was written
  // back.
  EXPECT_EQ(response, 0);
  EXPECT_EQ(lines, 0);
  EXPECT_STREQ(answer, "OK");
}

// A VISA wait is a viWaitOnEvent with the session's time-out followed by a viDiscardEvents. The
// file transfers pass 16777216 as their size argument.
TEST_F(BusTest, VisaOperationsCallTheLibraryWithTheSession) {
  visa_.AddResponse("DXQ,100\n");
  visa_.SetStatus(0x1A4);
  const int h = BusOpen("device://visa/TCPIP0::192.168.0.8::inst0::INSTR");
  char answer[1024] = {};
  std::uint8_t statusByte = 0;
  BusWrite(h, "*IDN?\n", 6);
  BusRead(h, answer, sizeof answer);
  // 8 is the length of "DXQ,100\n", the response the fake was given.
  EXPECT_EQ(GetStatusWords().ibcntl, 8);
  BusSerialPoll(h, &statusByte);
  EXPECT_EQ(BusWait(h, 0x4800), 0x0900);
  BusClear(h);
  BusReadToFile(h, "in.bin");
  BusWriteFromFile(h, "out.bin");
  EXPECT_THAT(
      visa_.Calls(),
      ElementsAre("viOpen(1, \"TCPIP0::192.168.0.8::inst0::INSTR\", 0, 100000)",
                  "viEnableEvent(100, 0x3FFF200B, 1, 0)", "viWrite(100, \"*IDN?\\n\", 6)",
                  "viRead(100, 1024)", "viReadSTB(100)", "viWaitOnEvent(100, 0x3FFF200B, 100000)",
                  "viDiscardEvents(100, 0x3FFF200B, 1)", "viClear(100)",
                  "viReadToFile(100, \"in.bin\", 16777216)",
                  "viWriteFromFile(100, \"out.bin\", 16777216)"));
  EXPECT_STREQ(answer, "DXQ,100\n");
  EXPECT_EQ(statusByte, 0xA4);  // the low byte of the 16-bit status
}

// The end of the program closes every VISA session, then the resource manager.
TEST_F(BusTest, UnloadingClosesEverySessionAndTheResourceManager) {
  // Only the two VISA entries are closed, in table order; the GPIB entry in between gets no VISA
  // call, and the resource manager, session 1, is closed last.
  BusOpen("device://visa/A");
  BusOpen("device://iec/dev1");
  BusOpen("device://visa/B");
  visa_.Reset();
  UnloadBusLibraries();
  EXPECT_THAT(visa_.Calls(), ElementsAre("viClose(100)", "viClose(101)", "viClose(1)"));
  // Unloading also clears every entry, both binding flags and the resource manager.
  for (const DeviceEntry& entry : GetBusState().deviceTable) {
    EXPECT_TRUE(entry.IsFree());
    EXPECT_EQ(entry.visaHandle, 0u);
    EXPECT_EQ(entry.address, "");
  }
  EXPECT_EQ(GetBindingState().gpibBound, 0);
  EXPECT_EQ(GetBindingState().visaBound, 0);
  EXPECT_EQ(GetBindingState().resourceManager, 0u);
}

// ---- Status words

TEST_F(BusTest, GpibCopiesTheLibrarysFourStatusVariables) {
  // The fake's response is "12345". A read of 3 leaves 2 bytes, and the next read takes them and
  // returns 0x2100.
  const int h = BusOpen("device://iec/dev2");
  gpib_.AddResponse("12345");
  char answer[16] = {};
  EXPECT_EQ(BusRead(h, answer, 3), 0x0100);  // the response goes on
  EXPECT_EQ(GetStatusWords(), (StatusWords{0x0100, 0, 3, 3}));
  EXPECT_EQ(BusRead(h, answer, 16), 0x2100);
  EXPECT_EQ(GetStatusWords(), (StatusWords{0x2100, 0, 2, 2}));
  // A third read finds nothing left, times out and sets iberr 6, with both counts 0.
  EXPECT_EQ(BusRead(h, answer, 16), 0xC000);  // nothing left: time-out
  EXPECT_EQ(GetStatusWords(), (StatusWords{0xC000, 6, 0, 0}));
  // Makes the fake's ibwrt fail with error 2, which the bus copies into iberr unchanged.
  gpib_.Fail("ibwrt", 2);
  EXPECT_EQ(BusWrite(h, "X", 1), 0x8000);
  EXPECT_EQ(GetStatusWords(), (StatusWords{0x8000, 2, 0, 0}));
}

// On each VISA path the success value goes into ibsta with iberr 0. Any failure gives the listed
// value with iberr 15, and ibcnt keeps kUntouched's 777 because no VISA path writes it.
TEST_F(BusTest, VisaSuccessIsCompleteAndEveryFailureIsError15) {
  const int h = BusOpen("device://visa/R");
  const struct {
    const char* function;
    std::function<int()> operation;  // returns what the operation leaves in ibsta
    std::int32_t success;
    std::int32_t failure;
  } cases[] = {
      {"viOpen",
       [] {
         // Opening the same address again counts as a viOpen case because reopening a VISA address
         // closes and reopens its session.
         BusOpen("device://visa/R");
         return GetStatusWords().ibsta;
       },
       0x0100, 0x8100},
      {"viClear", [h] { return BusClear(h); }, 0x0100, 0x8100},
      {"viWrite", [h] { return BusWrite(h, "X", 1); }, 0x0100, 0x8000},
      {"viRead",
       [h] {
         char b[4];
         return BusRead(h, b, 4);
       },
       0x0100, 0x8000},
      {"viReadSTB",
       [h] {
         std::uint8_t s;
         return BusSerialPoll(h, &s);
       },
       0x0100, 0x8000},
      {"viReadToFile", [h] { return BusReadToFile(h, "f"); }, 0x0100, 0x8000},
      {"viWriteFromFile", [h] { return BusWriteFromFile(h, "f"); }, 0x0100, 0x8000},
      {"viDiscardEvents", [h] { return BusWait(h, 0x4800); }, 0x0900, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Resetting the fake each round drops the previous case's failure and response; "A" gives the
    // read something to return.
    visa_.Reset();
    visa_.AddResponse("A");
    GetStatusWords() = kUntouched;
    EXPECT_EQ(c.operation(), c.success);
    EXPECT_EQ(GetStatusWords().ibsta, c.success);
    EXPECT_EQ(GetStatusWords().iberr, 0);
    // The code is cast because the literal does not fit in an int.
    visa_.Fail(c.function, static_cast<int>(0xBFFF0000));
    EXPECT_EQ(c.operation(), c.failure);
    EXPECT_EQ(GetStatusWords().ibsta, c.failure);
    EXPECT_EQ(GetStatusWords().iberr, 15);
    EXPECT_EQ(GetStatusWords().ibcnt, kUntouched.ibcnt);
  }
}

// A read that times out is an error like any other in the status words; the TIMO bit is GPIB's
// and LAN's. The bus still knows it for a time-out: it clears the session within 3 s.
TEST_F(BusTest, AVisaReadTimeoutNeverSetsTimo) {
  // No response is queued, so viRead fails. The bus still treats this as a time-out: it clears the
  // session, and the last call sets the attribute back to 100000.
  const int h = BusOpen("device://visa/R");
  char answer[16] = {};
  EXPECT_EQ(BusRead(h, answer, sizeof answer), 0x8000);
  EXPECT_EQ(GetStatusWords().iberr, 15);
  EXPECT_EQ(GetStatusWords().ibcntl, 0);
  EXPECT_THAT(visa_.Calls(), testing::IsSupersetOf({"viRead(100, 16)", "viClear(100)"}));
  EXPECT_THAT(visa_.Calls().back(), "viSetAttribute(100, 0x3FFF001A, 100000)");
  EXPECT_FALSE(BusInstrumentGone(h));
}

// ---- Instruments that stop working

// A time-out is answered with a clear within 3 s; a second one in a row, or one the clear does not
// cure, leaves the instrument gone: later calls fail at once with ERR and TIMO and never reach the
// library, so that a dead instrument costs one time-out instead of one per call.
TEST_F(BusTest, AnInstrumentThatKeepsTimingOutIsGivenUpAfterOneRecovery) {
  // One case per library. For GPIB, the status byte 0 makes the wait time out; the recovery sets
  // code 12, clears the device and sets code 13 again. For VISA the recovery sets 3000 ms, clears
  // the session and restores 100000. The second fault gets no recovery.
  const struct {
    const char* name;
    const char* address;
    std::function<void()> fault;
    std::function<int(int)> operation;
    std::vector<std::string> firstFault;  // the calls of the first faulty operation
    std::vector<std::string> secondFault;
  } cases[] = {
      {"GPIB wait",
       "device://iec/dev8",
       [this] { gpib_.SetStatusByte(0); },  // the instrument never asks for service
       [](int h) { return BusWait(h, 0x4800); },
       {"ibwait(32, 0x4800)", "ibtmo(32, 12)", "ibclr(32)", "ibtmo(32, 13)"},
       {"ibwait(32, 0x4800)"}},
      {"VISA read",
       "device://visa/R",
       [this] { visa_.Fail("viRead", static_cast<int>(0xBFFF0015)); },
       [](int h) {
         char answer[8];
         return BusRead(h, answer, sizeof answer);
       },
       {"viRead(100, 8)", "viSetAttribute(100, 0x3FFF001A, 3000)", "viClear(100)",
        "viSetAttribute(100, 0x3FFF001A, 100000)"},
       {"viRead(100, 8)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpib_.Reset();
    visa_.Reset();
    const int h = BusOpen(c.address);
    // The calls since the last look (a reset of the fakes would undo the fault).
    std::size_t seen = 0;
    // Returns only the calls made since the previous look, read from the fake whose prefix matches
    // the address, because resetting a fake would also undo its fault.
    const auto calls = [&] {
      const std::vector<std::string> all =
          std::string_view(c.address).starts_with("device://iec/") ? gpib_.Calls() : visa_.Calls();
      const std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen),
                                           all.end());
      seen = all.size();
      return fresh;
    };
    (void)calls();
    c.fault();
    c.operation(h);
    EXPECT_EQ(calls(), c.firstFault);
    EXPECT_FALSE(BusInstrumentGone(h)) << "the clear cured it, for now";
    c.operation(h);
    EXPECT_EQ(calls(), c.secondFault) << "no second recovery";
    EXPECT_TRUE(BusInstrumentGone(h));
    EXPECT_TRUE(BusInstrumentTimedOut(h));
    std::uint8_t statusByte = 0;
    // Once the instrument is gone, the bus answers with kErr | kTimo and kGoneError itself.
    EXPECT_EQ(BusWrite(h, "*IDN?", 5), kErr | kTimo);
    EXPECT_EQ(GetStatusWords().iberr, kGoneError);
    EXPECT_EQ(BusSerialPoll(h, &statusByte), kErr | kTimo);
    EXPECT_THAT(calls(), IsEmpty()) << "nothing reaches the library any more";
    // Reopening the address clears the gone state on the same handle h.
    BusOpen(c.address);
    EXPECT_FALSE(BusInstrumentGone(h)) << "opening it again gives it its chance";
  }
}

// A fault long after the last is recovered from again, one soon after it is not; a clear that fails
// gives the instrument up at the first time-out; one more try (the finishing step's) clears it once
// more.
TEST_F(BusTest, RecoveryFailsOrSucceedsAndAGoneInstrumentGetsOneMoreTry) {
  // timeOutAfterAnswering(n) makes n waits that succeed (status byte 0x40) and then one that times
  // out.
  const int h = BusOpen("device://iec/dev8");
  const auto timeOutAfterAnswering = [&](int answered) {
    gpib_.SetStatusByte(0x40);
    for (int i = 0; i < answered; ++i) BusWait(h, 0x4800);
    gpib_.SetStatusByte(0);
    BusWait(h, 0x4800);
  };
  timeOutAfterAnswering(0);
  // kFaultMemory good waits separate the second time-out from the first, so it is recovered too
  // and the fault count reaches 2.
  timeOutAfterAnswering(kFaultMemory);
  EXPECT_FALSE(BusInstrumentGone(h)) << "two time-outs, far apart";
  EXPECT_EQ(BusFaultCount(h), 2);
  // With one good wait fewer, this time-out falls within the memory of the last fault, so the
  // instrument is given up.
  timeOutAfterAnswering(kFaultMemory - 1);
  EXPECT_TRUE(BusInstrumentGone(h)) << "a time-out on nearly every query is no instrument";
  // The reopen gets the fake's next descriptor, 33, which the calls below show.
  BusOpen("device://iec/dev8");

  // With ibclr failing, the first time-out's recovery fails and the instrument is given up at
  // once.
  gpib_.Fail("ibclr", 6);
  BusWait(h, 0x4800);
  EXPECT_TRUE(BusInstrumentGone(h));
  EXPECT_FALSE(BusRetryInstrument(h)) << "the clear still fails";
  EXPECT_TRUE(BusInstrumentGone(h));

  // The reset removes the ibclr failure, so the retry's clear succeeds.
  gpib_.Reset();
  gpib_.SetStatusByte(0);
  EXPECT_TRUE(BusRetryInstrument(h));
  EXPECT_THAT(gpib_.Calls(), ElementsAre("ibtmo(33, 12)", "ibclr(33)", "ibtmo(33, 13)"))
      << "the device as opened again";
  EXPECT_FALSE(BusInstrumentGone(h));
  BusWait(h, 0x4800);
  EXPECT_TRUE(BusInstrumentGone(h)) << "on probation: the next time-out gives it up at once";
}

// A LAN instrument's recovery is the transport's (a clear, then a fresh link); taking a gone one
// offline still reaches the transport, which says nothing to the instrument then.
TEST_F(BusTest, ALanInstrumentIsRecoveredByTheTransportAndStillTakenOffline) {
  // Statics, because the recovery lambda captures nothing; cures picks whether the recovery
  // reports success or an aborted error. It is set back to true at the end because statics outlive
  // the test.
  static std::vector<std::string> recoveries;
  static bool cures = true;
  recoveries.clear();
  // The bus calls recovery with the link's handle 3 and 3 seconds, as "3 3" shows.
  GetBusState().lanRecover = [](std::int16_t handle, std::int16_t seconds, lan::LanStatus* out) {
    recoveries.push_back(std::to_string(handle) + " " + std::to_string(seconds));
    *out = {static_cast<std::int16_t>(cures ? 0x0100 : 0xC000),
            cures ? std::int16_t{0} : lan::kErrorAborted, 0};
  };
  const int h = BusOpen("device://lan/host");
  // A lost connection counts as a fault just like a time-out, so the first write triggers one
  // recovery.
  Lan().reply = {static_cast<std::int16_t>(0x8000), lan::kErrorNoListener, 0};  // connection lost
  BusWrite(h, "X", 1);
  EXPECT_THAT(recoveries, ElementsAre("3 3"));
  EXPECT_FALSE(BusInstrumentGone(h));
  Lan().reply = {static_cast<std::int16_t>(0x0100), 0, 0};
  // kFaultMemory good writes push the first fault out of memory, so the next fault is recovered
  // again instead of ending the instrument at once.
  for (int i = 0; i < kFaultMemory; ++i) BusWrite(h, "X", 1);
  cures = false;
  Lan().reply = {static_cast<std::int16_t>(0xC000), lan::kErrorAborted, 0};  // time-out
  BusWrite(h, "X", 1);
  EXPECT_THAT(recoveries, ElementsAre("3 3", "3 3")) << "long after the first fault";
  EXPECT_TRUE(BusInstrumentGone(h)) << "the transport could not cure it";
  // Once the instrument is gone, the write records nothing; only BusOnline still reaches the
  // transport.
  Lan().calls.clear();
  BusWrite(h, "X", 1);
  BusOnline(h, 0);
  EXPECT_THAT(Lan().calls, ElementsAre("online 3 0"));
  cures = true;
}

// ---- Operations that a bus does not offer

TEST_F(BusTest, OperationsABusDoesNotOfferDoNothing) {
  // Handle 2 is the last one opened, so gpib + 1 names a free entry. An operation a bus does not
  // offer, or a handle naming no open entry, returns 0 with no library call and unchanged status
  // words.
  const int visa = BusOpen("device://visa/R");
  const int lan = BusOpen("device://lan/host");
  const int gpib = BusOpen("device://iec/dev1");
  std::uint8_t byte = 0;
  std::int16_t lines = 0;
  const std::vector<std::function<int(int)>> gpibOnly = {
      [](int h) { return BusSetAddress(h, 5); },
      [](int h) { return BusSetEos(h, 10); },
      [](int h) { return BusConfigureParallelPoll(h, 1); },
      [&](int h) { return BusParallelPoll(h, &byte); },
      [](int h) { return BusSetIndividualStatus(h, 1); },
      [&](int h) { return BusLines(h, &lines); },
      [](int h) { return BusCommand(h, "?", 1); },
      [](int h) { return BusInterfaceClear(h); },
      [](int h) { return BusRemoteEnable(h, 1); },
      [](int h) { return BusTrigger(h); },
  };
  const std::vector<std::function<int(int)>> notOnVisa = {
      [](int h) { return BusOnline(h, 0); },
      [](int h) { return BusSetEot(h, 1); },
      [](int h) { return BusLocal(h); },
  };
  visa_.Reset();
  Lan().calls.clear();
  gpib_.Reset();
  GetStatusWords() = kUntouched;
  for (const auto& operation : gpibOnly) {
    EXPECT_EQ(operation(visa), 0);
    EXPECT_EQ(operation(lan), 0);
  }
  for (const auto& operation : notOnVisa) EXPECT_EQ(operation(visa), 0);
  EXPECT_EQ(BusClear(lan), 0);
  // Handles that name no open entry.
  for (const int h : {-1, kDeviceTableSize, gpib + 1}) {
    EXPECT_EQ(BusWrite(h, "X", 1), 0);
    EXPECT_EQ(BusClear(h), 0);
  }
  EXPECT_EQ(GetStatusWords(), kUntouched);
  EXPECT_THAT(visa_.Calls(), IsEmpty());
  EXPECT_THAT(Lan().calls, IsEmpty());
  EXPECT_THAT(gpib_.Calls(), IsEmpty());
}

// Without the libraries an address still takes an entry, but every operation returns 0. Buffers,
// the status byte, the status words and the VISA time-out all stay as they were, and the
// board-level BusSend does the same.
TEST_F(UnboundBusTest, GpibAndVisaAddressesTakeAnEntryButDoNothing) {
  const int gpib = BusOpen("device://iec/dev1");
  const int visa = BusOpen("device://visa/R");
  EXPECT_EQ(gpib, 0);
  EXPECT_EQ(visa, 1);
  GetStatusWords() = kUntouched;
  char buffer[4] = {'a', 'b', 'c', 'd'};
  std::uint8_t byte = 9;
  for (const int h : {gpib, visa}) {
    EXPECT_EQ(BusWrite(h, "X", 1), 0);
    EXPECT_EQ(BusRead(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(BusSerialPoll(h, &byte), 0);
    EXPECT_EQ(BusWait(h, 0x4800), 0);
    EXPECT_EQ(BusSetTimeout(h, 12), 0);
    EXPECT_EQ(BusClear(h), 0);
  }
  EXPECT_EQ(BusSend(0, 1, "X", 1, 1), 0);
  EXPECT_EQ(GetStatusWords(), kUntouched);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(byte, 9);
  EXPECT_EQ(GetBusState().visaTimeout, kInitialVisaTimeout);
}

// ---- LAN

TEST_F(BusTest, LanOperationsPassTheHandleAndSignExtendTheStatus) {
  // The handle from open is stored as the entry's native handle and passed unchanged to every
  // transport call.
  Lan().openHandle = 5;
  const int h = BusOpen("device://lan/192.168.0.9:5025");
  EXPECT_EQ(GetBusState().deviceTable[static_cast<std::size_t>(h)].nativeHandle, 5);
  BusOnline(h, 1);
  BusWrite(h, "*RST\n", 5);
  BusSetEot(h, 0);
  BusLocal(h);
  BusReadToFile(h, "in.bin");
  BusWriteFromFile(h, "out.bin");
  std::uint8_t statusByte = 0;
  Lan().statusByte = 0x44;
  BusSerialPoll(h, &statusByte);
  EXPECT_EQ(statusByte, 0x44);
  EXPECT_THAT(Lan().calls, ElementsAre("open 192.168.0.9:5025", "online 5 1", "write 5 *RST\n",
                                       "setEot 5 0", "local 5", "readToFile 5 in.bin",
                                       "writeFromFile 5 out.bin", "serialPoll 5"));

  // 0xC000 is negative as an int16, and the bus returns it sign-extended. ibcnt keeps the 41 set
  // here because the LAN path writes only ibcntl, which takes the transport's count 12.
  GetStatusWords().ibcnt = 41;
  Lan().reply = {static_cast<std::int16_t>(0xC000), 6, 12};
  EXPECT_EQ(BusWrite(h, "X", 1), static_cast<std::int16_t>(0xC000));
  EXPECT_EQ(GetStatusWords(), (StatusWords{static_cast<std::int16_t>(0xC000), 6, 41, 12}));
  EXPECT_NE(GetStatusWords().ibsta & kErr, 0);
  EXPECT_NE(GetStatusWords().ibsta & kTimo, 0);
}

// The failed open still returns entry 0 and keeps it taken, holding handle -1; the transport's
// error shows up in the status words.
TEST_F(BusTest, AFailedLanOpenStillHoldsTheEntry) {
  Lan().openHandle = -1;
  Lan().reply = {static_cast<std::int16_t>(0x8000), lan::kErrorNoListener, 0};
  EXPECT_EQ(BusOpen("device://lan/nohost"), 0);
  EXPECT_EQ(GetBusState().deviceTable[0].nativeHandle, -1);
  EXPECT_FALSE(GetBusState().deviceTable[0].IsFree());
  EXPECT_NE(GetStatusWords().ibsta & kErr, 0);
  EXPECT_EQ(GetStatusWords().iberr, lan::kErrorNoListener);
}

// The LAN transport delivers a response without its terminator; the read adds the line feed that
// the other buses deliver, but never beyond the caller's count.
TEST_F(BusTest, ALanReadGetsALineFeedWhenTheBufferHasRoom) {
  // The buffer starts filled with '#'. A line feed goes at the reported count only when that count
  // is below the caller's count: "12345" with count 1024 gives "12345\n" and ibcntl 6, and count 5
  // gives no line feed.
  const int h = BusOpen("device://lan/host");
  const struct {
    const char* response;
    int count;
    std::optional<std::int32_t> reportedCount;  // none: what was delivered
    const char* expected;                       // the buffer's start after the read, '#' untouched
    std::int32_t ibcntl;
  } cases[] = {
      {"12345", 1024, {}, "12345\n##", 6},
      {"12345", 5, {}, "12345###", 5},  // the response fills the count: no line feed
      {"12345", 6, {}, "12345\n##", 6},
      {"", 8, {}, "\n#######", 1},
      {"1234", 4, 9, "1234####", 9},  // a count beyond the buffer is never written to
      {"12", 8, -3, "12######", -3},  // nor one before it
      {"12", -1, {}, "########", 0},  // a negative count reads nothing
  };
  // The last case, a negative count, reaches the transport as a read of 0 bytes, which the final
  // check at the end of the test confirms.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.response) + " count " + std::to_string(c.count));
    char buffer[1024];
    std::memset(buffer, '#', sizeof buffer);
    Lan().response = c.response;
    Lan().reportedCount = c.reportedCount;
    EXPECT_EQ(BusRead(h, buffer, c.count), 0x0100);
    EXPECT_EQ(std::string(buffer, 8), c.expected);
    EXPECT_EQ(GetStatusWords().ibcntl, c.ibcntl);
  }
  EXPECT_EQ(Lan().calls.back(), "read 3 0");
}

// The transport's wait reads the status byte itself (and keeps it for the serial poll after it):
// the bus adds the request bits to the wait's own status and polls nothing more.
TEST_F(BusTest, ALanWaitAddsTheRequestBitsToTheWaitsStatus) {
  // A wait reply of 0x2000 with a request gains 0x0800 and 0x0100. A reply without a request is
  // returned as it is, and a failed one is sign-extended, with its iberr copied.
  const int h = BusOpen("device://lan/host");
  Lan().waitReply = {0x2000, 0, 1};
  Lan().requested = 1;
  EXPECT_EQ(BusWait(h, 0x4800), 0x2000 | 0x0800 | 0x0100);
  EXPECT_EQ(GetStatusWords().iberr, 0);
  EXPECT_EQ(GetStatusWords().ibcntl, 1);
  Lan().requested = 0;
  Lan().waitReply = {0x0100, 0, 0};  // ended without a request
  EXPECT_EQ(BusWait(h, 0x4800), 0x0100);
  Lan().waitReply = {static_cast<std::int16_t>(0x8000), 2, 0};  // a failed wait, sign-extended
  EXPECT_EQ(BusWait(h, 0x4800), static_cast<std::int16_t>(0x8000));
  EXPECT_EQ(GetStatusWords().iberr, 2);
  EXPECT_THAT(Lan().calls,
              ElementsAre("open host", "waitForSrq 3", "waitForSrq 3", "waitForSrq 3"));
}

// Through the real LAN transport: nobody listens on port 1 of this host.
TEST_F(BusTest, TheLanTransportReportsAnUnreachableInstrumentInTheStatusWords) {
  // A default LanOperations replaces the fake's recording lambdas, so the bus goes to the network.
  // The unload at the end closes the link.
  GetBusState().lan = LanOperations{};
  const int h = BusOpen("device://lan/127.0.0.1:1");
  EXPECT_EQ(h, 0);
  EXPECT_NE(GetStatusWords().ibsta & kErr, 0);
  EXPECT_NE(GetStatusWords().iberr, 0);
  char answer[16] = {};
  BusRead(h, answer, sizeof answer);
  EXPECT_NE(GetStatusWords().ibsta & kErr, 0);
  UnloadBusLibraries();
}

// Through the real LAN transport to a simulated instrument on this host.
class SimulatedLanTest : public BusTest {
 protected:
  // The answer is set before the server starts, and the address uses the port the server got.
  void SetUp() override {
    BusTest::SetUp();
    GetBusState().lan = LanOperations{};
    instrument_.SetAnswer("*IDN?", "DXQ,100");  // no terminator: the bus layer adds it
    ASSERT_TRUE(server_.Start());
    address_ = "device://lan/127.0.0.1:" + std::to_string(server_.port());
  }
  void TearDown() override {
    UnloadBusLibraries();  // closes the links before the server goes
    server_.Stop();
    BusTest::TearDown();
  }

  vxi11::ScriptedInstrument instrument_;
  vxi11::Vxi11Server server_{instrument_};
  std::string address_;
};

// Code 11 sets a LAN time-out of 1 s, which is enough for a server on this host.
TEST_F(SimulatedLanTest, AResponseEndsInALineFeedWhereTheBufferHasRoom) {
  const int h = BusOpen(address_.c_str());
  ASSERT_EQ(GetStatusWords().ibsta & kErr, 0);
  EXPECT_EQ(BusSetTimeout(h, 11) & kErr, 0);
  char answer[1024];
  std::memset(answer, '#', sizeof answer);
  BusWrite(h, "*IDN?", 5);
  // The line feed the bus adds makes the count 8 for the 7 characters of "DXQ,100".
  EXPECT_EQ(BusRead(h, answer, sizeof answer), kEnd | kCmpl);
  EXPECT_EQ(std::string(answer, 10), "DXQ,100\n##");
  EXPECT_EQ(GetStatusWords().ibcntl, 8);

  std::memset(answer, '#', sizeof answer);
  BusWrite(h, "*IDN?", 5);
  // A count of exactly 7 leaves no room for the line feed, so ibcntl stays 7.
  BusRead(h, answer, 7);  // the response fills the count
  EXPECT_EQ(std::string(answer, 10), "DXQ,100###");
  EXPECT_EQ(GetStatusWords().ibcntl, 7);
  EXPECT_EQ(instrument_.Messages(), (std::vector<std::string>{"*IDN?", "*IDN?"}));
}

// The instrument's status byte 0x40 makes the wait end with kRqs | kCmpl instead of timing out.
TEST_F(SimulatedLanTest, AWaitReportsTheRequestOfTheInstrument) {
  const int h = BusOpen(address_.c_str());
  BusSetTimeout(h, 11);
  instrument_.SetStatusByte(0x40);
  EXPECT_EQ(BusWait(h, 0x4800), kRqs | kCmpl);
  EXPECT_EQ(GetStatusWords().iberr, 0);
  EXPECT_EQ(BusLocal(h) & kErr, 0);
  EXPECT_EQ(instrument_.locals(), 1);
}

}  // namespace
}  // namespace bus
