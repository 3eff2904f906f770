/*
 * Tests the LAN transport end to end against VXI-11 servers on the loopback address. A
 * ScriptedInstrument behind a Vxi11Server handles normal traffic, service requests and injected
 * faults. A bare RpcServer with a FakeInstrument builds device_read answers byte by byte to try
 * malformed replies. The LanTest fixture installs a RecordingEnv, so time-outs advance a test
 * clock instead of real time, and Timed measures on that clock. TearDown closes every link,
 * restores the portmapper port and stops the server, so each test starts with every handle free.
 */
#include "bus/lan.h"

#if !defined(_WIN32)
#include <arpa/inet.h>  // htonl; on Windows from vxi11/protocol.h
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recording_env.h"
#include "vxi11/portmapper.h"
#include "vxi11/protocol.h"
#include "vxi11/rpc_server.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/server.h"

namespace bus::lan {
namespace {

using namespace std::chrono_literals;
// The status bits as lan.h lists them, kept unsigned so that ERR at 0x8000 compares as a positive
// number.
constexpr std::uint16_t kErr = 0x8000;
constexpr std::uint16_t kTimo = 0x4000;
constexpr std::uint16_t kEnd = 0x2000;
constexpr std::uint16_t kRqs = 0x0800;
constexpr std::uint16_t kCmpl = 0x0100;
// The scripted answer to *IDN?, with a line feed that LanRead strips (kResponse) but LanReadToFile
// keeps: 20 bytes in all.
constexpr const char* kIdentity = "DXQ,SIMULATED,0,1.0\n";
// What a read delivers: the response without its terminating line feed.
constexpr const char* kResponse = "DXQ,SIMULATED,0,1.0";

// The status word is int16_t, so with ERR set it is negative (0x8000 reads as -32768) and would
// never equal kErr without this cast.
std::uint16_t Bits(const LanStatus& status) { return static_cast<std::uint16_t>(status.status); }

// How long the action took on the Env's clock: the test's, which runs on only while a wait finds
// nothing to do, so time-outs cost no real time.
template <class Action>
std::chrono::milliseconds Timed(Action action) {
  // Both readings come from whatever Env is current, so under a ScopedEnv of the default Env the
  // result is wall-clock time.
  const auto start = platform::GetEnv().SteadyNow();
  action();
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::GetEnv().SteadyNow() -
                                                               start);
}

class LanTest : public testing::Test {
 protected:
  // Every test's instrument answers *IDN?; servers start per test, since some tests need options.
  void SetUp() override { instrument_.SetAnswer("*IDN?", kIdentity); }
  // Links are closed while the server still answers, so no destroy waits on a dead peer; the
  // portmapper port goes back to 111 for later tests.
  void TearDown() override {
    LanCloseAll();
    LanSetPortmapperPort(vxi11::kPortmapperPort);
    if (server_ != nullptr) server_->Stop();
  }

  // Replaces server_, so a loop that starts one server per case must stop the previous one first.
  // A failed ASSERT_TRUE here returns only from this helper, and the test goes on.
  void StartServer(vxi11::Vxi11ServerOptions options = {}) {
    server_ = std::make_unique<vxi11::Vxi11Server>(instrument_, std::move(options));
    ASSERT_TRUE(server_->Start());
  }
  // The HOST:PORT form, so LanOpen connects straight to the server's core channel and asks no
  // portmapper.
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Tests that wait for a time-out pass 1 to 5 s to keep the measured waits short. A failed open
  // is recorded, but the -1 handle is still returned and used.
  std::int16_t Open(std::int16_t timeoutSeconds = 10) {
    LanStatus status;
    const std::int16_t handle = LanOpen(Address().c_str(), &status);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(Bits(status), kCmpl);
    LanSetTimeout(handle, timeoutSeconds, &status);
    return handle;
  }
  static LanStatus Write(std::int16_t handle, const std::string& text) {
    LanStatus status;
    LanWrite(handle, text.data(), static_cast<std::uint32_t>(text.size()), &status);
    return status;
  }
  // Cuts the buffer to the reported count; the max with 0 keeps a negative count from becoming a
  // huge substr length.
  static std::string Read(std::int16_t handle, std::uint32_t size, LanStatus& status) {
    std::string buffer(size, '\0');
    LanRead(handle, buffer.data(), size, &status);
    return buffer.substr(0, static_cast<std::size_t>(std::max(status.count, 0)));
  }

  // Declared before scopedEnv_, so the RecordingEnv exists when the scope installs it and outlives
  // that scope.
  testing_support::RecordingEnv env_;
  platform::ScopedEnv scopedEnv_{env_};
  vxi11::ScriptedInstrument instrument_;
  std::unique_ptr<vxi11::Vxi11Server> server_;
};

// The write count of 5 is the length of *IDN?. The instrument records the message without any
// added terminator, and the read returns kIdentity without its line feed, with END.
TEST_F(LanTest, QueryRoundTrip) {
  StartServer();
  const std::int16_t handle = Open();
  const LanStatus written = Write(handle, "*IDN?");
  EXPECT_EQ(Bits(written), kCmpl);
  EXPECT_EQ(written.count, 5);
  LanStatus status;
  EXPECT_EQ(Read(handle, 1024, status), kResponse);
  EXPECT_EQ(Bits(status), kEnd | kCmpl);
  EXPECT_EQ(status.error, 0);
  EXPECT_EQ(instrument_.Messages(), std::vector<std::string>{"*IDN?"});
}

// Only the END reason ends a response: not a piece that fills a request, not a short one.
TEST_F(LanTest, ReadsUntilEndWhateverThePieces) {
  struct Case {
    const char* name;
    std::uint32_t serverPiece;  // the most the server puts into one answer (0: as asked)
    std::string response;
    std::uint32_t buffer;
    std::vector<std::string> reads;  // what each read returns; the last one carries END
  };
  // Example: 8 bytes through a 5-byte buffer give ABCDE without END, then FGH with END. With
  // 4-byte server pieces and an 8-byte buffer, 12 bytes give ABCDEFGH (two pieces filling the
  // buffer), then IJKL with END.
  const Case cases[] = {
      {"response a multiple of the server's pieces", 4, "ABCDEFGH", 100, {"ABCDEFGH"}},
      {"buffer exactly the response", 0, "ABCDEFGH", 8, {"ABCDEFGH"}},
      {"buffer smaller than the response", 0, "ABCDEFGH", 5, {"ABCDE", "FGH"}},
      {"buffer a multiple of the server's pieces", 4, "ABCDEFGHIJKL", 8, {"ABCDEFGH", "IJKL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    instrument_.SetAnswer("Q?", c.response);
    vxi11::Vxi11ServerOptions options;
    options.maxReadPiece = c.serverPiece;
    // Each case needs its own maxReadPiece, so each case gets a fresh server.
    StartServer(options);
    const std::int16_t handle = Open(3);
    Write(handle, "Q?");
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      LanStatus status;
      std::string got;
      // A read that went on after END would wait for the 3 s time-out.
      EXPECT_LT(Timed([&] { got = Read(handle, c.buffer, status); }), 1s);
      EXPECT_EQ(got, c.reads[i]);
      const bool last = i + 1 == c.reads.size();
      // Earlier reads stop because the buffer is full and report CMPL alone.
      EXPECT_EQ(Bits(status), last ? kEnd | kCmpl : kCmpl);
    }
    // Closing before stopping lets the destroy reach the server.
    LanCloseAll();
    server_->Stop();
  }
}

// With maxRecvSize 16, the 40 bytes must go out in several pieces, yet count reports all 40. The
// instrument records one message, since only the last piece carries END. With EOT off, AB goes out
// without END, so the instrument joins it with CD into ABCD.
TEST_F(LanTest, WriteGoesInPiecesWithEndOnTheLastOnly) {
  vxi11::Vxi11ServerOptions options;
  options.maxRecvSize = 16;
  StartServer(options);
  const std::int16_t handle = Open();
  const std::string long40(40, 'w');
  EXPECT_EQ(Write(handle, long40).count, 40);

  LanStatus status;
  LanSetEot(handle, 0, &status);
  EXPECT_EQ(Bits(Write(handle, "AB")), kCmpl);
  LanSetEot(handle, 1, &status);
  Write(handle, "CD");
  EXPECT_EQ(instrument_.Messages(), (std::vector<std::string>{long40, "ABCD"}));
}

TEST_F(LanTest, SerialPollAndLocalReachTheInstrument) {
  StartServer();
  const std::int16_t handle = Open();
  // Any status byte comes back unchanged; locals counts the instrument's returns to local.
  instrument_.SetStatusByte(0x51);
  std::uint8_t statusByte = 0;
  LanStatus status;
  LanSerialPoll(handle, &statusByte, &status);
  EXPECT_EQ(statusByte, 0x51);
  EXPECT_EQ(Bits(status), kCmpl);
  LanLocal(handle, &status);
  EXPECT_EQ(Bits(status), kCmpl);
  EXPECT_EQ(instrument_.locals(), 1);
}

// Online with a non-zero value succeeds and leaves the link in place. With 0, the server's link
// count drops and the freed handle is refused as a bad argument.
TEST_F(LanTest, OnlineZeroDestroysTheLinkAndFreesTheHandle) {
  StartServer();
  const std::int16_t handle = Open();
  LanStatus status;
  LanOnline(handle, 1, &status);
  EXPECT_EQ(Bits(status), kCmpl);
  EXPECT_EQ(server_->linkCount(), 1);
  LanOnline(handle, 0, &status);
  EXPECT_EQ(Bits(status), kCmpl);
  EXPECT_EQ(server_->linkCount(), 0);
  LanLocal(handle, &status);
  EXPECT_EQ(Bits(status), kErr);
  EXPECT_EQ(status.error, kErrorArgument);
}

TEST_F(LanTest, FilesGoOutAndComeInWhole) {
  StartServer();
  const std::int16_t handle = Open();
  const std::string folder = testing::TempDir();
  const std::string query = folder + "/lan_query.txt";
  const std::string answer = folder + "/lan_answer.txt";
  std::ofstream(query) << "*IDN?";
  LanStatus status;
  LanWriteFromFile(handle, query.c_str(), &status);
  EXPECT_EQ(Bits(status), kCmpl);
  LanReadToFile(handle, answer.c_str(), &status);
  EXPECT_EQ(Bits(status), kEnd | kCmpl);
  // Unlike LanRead, the file keeps the terminating line feed, so the count is the full 20 bytes.
  EXPECT_EQ(status.count, static_cast<std::int32_t>(std::string(kIdentity).size()));
  std::stringstream stored;
  stored << std::ifstream(answer).rdbuf();
  EXPECT_EQ(stored.str(), kIdentity);

  // A path in a folder that does not exist can be neither read nor created, so both directions
  // give kErrorFile.
  const std::string missing = folder + "/missing/nothing.txt";
  LanWriteFromFile(handle, missing.c_str(), &status);
  EXPECT_EQ(status.error, kErrorFile);
  LanReadToFile(handle, missing.c_str(), &status);
  EXPECT_EQ(status.error, kErrorFile);
  std::remove(query.c_str());
  std::remove(answer.c_str());
}

// --- Service requests

class SrqTest : public LanTest {
 protected:
  // Waits on the handle; returns the flag.
  std::int16_t Wait(std::int16_t handle, LanStatus& status) {
    // Starts at -1, so a call that never writes the flag fails the expectation.
    std::int16_t requested = -1;
    LanWaitForSrq(handle, &requested, &status);
    return requested;
  }
};

// The status byte never shows the request bit here, so only the interrupt channel can end the wait.
TEST_F(SrqTest, RequestArrivesThroughTheInterruptChannel) {
  StartServer();
  const std::int16_t handle = Open(5);
  // The announcer stops only after the wait has returned. The 2 s bound lies under the 5 s
  // time-out, so a wait that missed every announcement fails.
  std::atomic<bool> done{false};
  // The channel is opened by the first wait; keep announcing until the wait has seen one.
  std::thread announcer([&] {
    while (!done) {
      server_->RequestService();
      std::this_thread::sleep_for(20ms);
    }
  });
  LanStatus status;
  std::int16_t requested = 0;
  EXPECT_LT(Timed([&] { requested = Wait(handle, status); }), 2s);
  done = true;
  announcer.join();
  EXPECT_EQ(requested, 1);
  EXPECT_EQ(Bits(status), kRqs | kCmpl);
}

// Without an interrupt channel, the wait polls the status byte. The bit appears after 100 ms of
// real time, so the wait must last at least that and end well under the 5 s time-out.
TEST_F(SrqTest, RequestBitIsFoundByPollingWhereNoChannelIsOffered) {
  // The instrument sets its bit after a real tenth of a second, so the polls wait in real time.
  platform::ScopedEnv realTime(platform::DefaultEnv());
  vxi11::Vxi11ServerOptions options;
  options.offerInterruptChannel = false;
  StartServer(options);
  const std::int16_t handle = Open(5);
  std::thread instrument([&] {
    std::this_thread::sleep_for(100ms);
    instrument_.SetStatusByte(0x40);
  });
  LanStatus status;
  std::int16_t requested = 0;
  const auto waited = Timed([&] { requested = Wait(handle, status); });
  instrument.join();
  EXPECT_EQ(requested, 1);
  EXPECT_EQ(Bits(status), kRqs | kCmpl);
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 1s);
}

TEST_F(SrqTest, RequestBitAlreadySetEndsTheWaitAtOnce) {
  // In each mode the bit is set before the wait begins; the wait must return 1 in under 500 ms,
  // far below the 5 s time-out.
  for (bool channel : {true, false}) {
    SCOPED_TRACE(channel ? "interrupt channel" : "polling");
    vxi11::Vxi11ServerOptions options;
    options.offerInterruptChannel = channel;
    StartServer(options);
    const std::int16_t handle = Open(5);
    instrument_.SetStatusByte(0x40);
    LanStatus status;
    EXPECT_LT(Timed([&] { EXPECT_EQ(Wait(handle, status), 1); }), 500ms);
    LanCloseAll();
    server_->Stop();
  }
}

// An announcement that came before the wait, for a request since served, is no new request.
TEST_F(SrqTest, NoRequestGivesTimoAloneAfterTheTimeOut) {
  // The first wait finds the bit and opens the channel. The bit is then cleared and an
  // announcement sent, so the second wait must run its whole 1 s time-out, yielding flag 0, TIMO
  // alone and error 0.
  StartServer();
  const std::int16_t handle = Open(1);
  LanStatus status;
  instrument_.SetStatusByte(0x40);
  ASSERT_EQ(Wait(handle, status), 1);  // opens the interrupt channel
  instrument_.SetStatusByte(0);
  server_->RequestService();
  std::int16_t requested = -1;
  const auto waited = Timed([&] { requested = Wait(handle, status); });
  EXPECT_EQ(requested, 0);
  EXPECT_EQ(Bits(status), kTimo);
  EXPECT_EQ(status.error, 0);
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 1500ms);
}

// --- Faults of the instrument

TEST_F(LanTest, PeerThatClosesGivesErrAtOnce) {
  // The write goes through and the connection closes on the read. Both the read and a later serial
  // poll fail quickly with kErrorNoListener.
  StartServer({.faults = {.closeAfterMessages = 1}});
  const std::int16_t handle = Open();
  EXPECT_EQ(Bits(Write(handle, "*IDN?")), kCmpl);
  LanStatus status;
  EXPECT_LT(Timed([&] { Read(handle, 100, status); }), 500ms);
  EXPECT_EQ(Bits(status), kErr);
  EXPECT_EQ(status.error, kErrorNoListener);
  std::uint8_t statusByte = 0;
  EXPECT_LT(Timed([&] { LanSerialPoll(handle, &statusByte, &status); }), 100ms);
  EXPECT_EQ(status.error, kErrorNoListener);
}

// The instrument gets a 1 s io_timeout and the socket waits 1.5 s. A silent peer sends no time-out
// answer, so the wait is the socket's, bounded here with 300 ms of slack.
TEST_F(LanTest, SilentPeerGivesTimoAfterTheTimeOutPlusGrace) {
  StartServer({.faults = {.silentAfterMessages = 1}});
  const std::int16_t handle = Open(1);
  Write(handle, "*IDN?");
  LanStatus status;
  const auto waited = Timed([&] { Read(handle, 100, status); });
  EXPECT_EQ(Bits(status), kErr | kTimo);
  EXPECT_EQ(status.error, kErrorAborted);
  EXPECT_GE(waited, 1000ms);
  EXPECT_LE(waited, 1500ms + 300ms);  // time-out, grace, and room for a loaded machine
}

// The instrument's own I/O time-out (error 15) arrives before our socket would give up.
TEST_F(LanTest, InstrumentTimeOutIsTimo) {
  // The instrument has no answer for NO:ANSWER?, so it replies with its own time-out after about 1
  // s, before the socket's 1.5 s; hence the 1400 ms bound.
  StartServer();
  const std::int16_t handle = Open(1);
  Write(handle, "NO:ANSWER?");
  LanStatus status;
  const auto waited = Timed([&] { Read(handle, 100, status); });
  EXPECT_EQ(Bits(status), kErr | kTimo);
  EXPECT_EQ(status.error, kErrorAborted);
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 1400ms);
}

TEST_F(LanTest, SlowAnswersWithinTheTimeOutSucceed) {
  // A 300 ms delay stays well inside the 1 s time-out.
  StartServer({.faults = {.answerDelay = 300ms}});
  const std::int16_t handle = Open(1);
  Write(handle, "*IDN?");
  LanStatus status;
  EXPECT_EQ(Read(handle, 100, status), kResponse);
  EXPECT_EQ(Bits(status), kEnd | kCmpl);
}

// A call left unanswered past the time-out keeps its link: the late answer, when it comes, is told
// from the next call's by its xid and dropped, and the next call gets its own answer.
TEST_F(LanTest, ALateAnswerDoesNotCostTheLink) {
  // The 1800 ms delay outlasts the 1.5 s socket wait, so on the test clock the poll ends at
  // exactly 1500 ms. The late poll reply arrives after the next call was sent and must not be
  // taken for its answer.
  StartServer();
  const std::int16_t handle = Open(1);
  server_->SetFaults({.answerDelay = 1800ms});
  std::uint8_t statusByte = 0;
  LanStatus status;
  EXPECT_EQ(Timed([&] { LanSerialPoll(handle, &statusByte, &status); }), 1500ms)
      << "the time-out and the grace";
  EXPECT_EQ(Bits(status), kErr | kTimo);
  server_->SetFaults({});
  Write(handle, "*IDN?");
  EXPECT_EQ(Read(handle, 1024, status), kResponse);
  EXPECT_EQ(Bits(status), kEnd | kCmpl);
  EXPECT_FALSE(LanLinkGone(handle));
}

// After a fault the link is cleared; where the instrument does not answer the clear either, one
// fresh link is tried, and when that does not cure it the link is gone: every later call fails at
// once with the time-out status, and closing it waits for nothing.
TEST_F(LanTest, RecoveryClearsOrRelinksOrGivesTheLinkUp) {
  struct Case {
    const char* name;
    vxi11::Vxi11Faults faults;
    bool cured;
  };
  // A 1200 ms delay lies inside the 3 s allowed for the clear, so the first stage cures it. The
  // silent and closing faults stay set on the server, so the fresh link fails too.
  const Case cases[] = {
      {"a slow answer: the clear comes through", {.answerDelay = 1200ms}, true},
      {"silent: neither the clear nor a fresh link", {.silentAfterMessages = 0}, false},
      {"closed: the fresh link is closed too", {.closeAfterMessages = 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer();
    const std::int16_t handle = Open(1);
    server_->SetFaults(c.faults);
    LanStatus status;
    // Each of the two stages may take its 3 s plus the half-second grace.
    EXPECT_LE(Timed([&] { LanRecover(handle, 3, &status); }), 2 * 3500ms)
        << "the clear and the fresh link keep to their time";
    EXPECT_EQ(LanLinkGone(handle), !c.cured);
    if (!c.cured) {
      EXPECT_EQ(Bits(status), kErr | kTimo);
      std::uint8_t statusByte = 0;
      // On the test clock a gone link's poll and destroy together take 0 ms: neither waits on a
      // socket.
      EXPECT_EQ(Timed([&] {
                  LanSerialPoll(handle, &statusByte, &status);
                  EXPECT_EQ(Bits(status), kErr | kTimo);
                  EXPECT_EQ(status.error, kErrorAborted);
                  LanOnline(handle, 0, &status);
                }),
                0ms)
          << "nothing waited for";
    }
    LanCloseAll();
    server_->Stop();
  }
}

// --- Malformed answers, from a server that answers device_read with whatever the case makes

std::string Word(std::uint32_t value) {
  // XDR sends an unsigned int big-endian; htonl puts it in network order, and its four bytes are
  // copied as they lie in memory.
  const std::uint32_t big = htonl(value);
  return std::string(reinterpret_cast<const char*>(&big), 4);
}
std::string Record(const std::string& body) {
  // One ONC RPC record over TCP: the high bit of the mark flags the last fragment, and the low 31
  // bits give the body length. A 2-byte body gets mark 0x80000002.
  return Word(0x80000000u | static_cast<std::uint32_t>(body.size())) + body;
}
std::string AcceptedHeader(std::uint32_t xid) {
  // An accepted RPC reply header: xid, reply message type, accepted, an empty verifier (flavor and
  // length 0), then success. The procedure's results follow it.
  return Word(xid) + Word(1) + Word(0) + Word(0) + Word(0) + Word(vxi11::kSuccess);
}
std::string ReadAnswer(std::uint32_t xid, const std::string& data) {
  // A well-formed device_read reply (error 0, the END reason, the data), framed as the real server
  // frames it.
  return vxi11::ReplyRecord(xid, vxi11::DeviceReadResp{0, vxi11::kReasonEnd, data});
}

// Answers create_link with a fixed link, device_read with whatever the case builds for the call's
// xid, and anything else with a DeviceError. Only the read reply is malformed.
class FakeInstrument : public vxi11::RpcServer::Handler {
 public:
  explicit FakeInstrument(std::function<std::string(std::uint32_t xid)> readAnswer)
      : readAnswer_(std::move(readAnswer)) {}
  vxi11::RpcAnswer Serve(vxi11::RpcServer::ConnectionId, const vxi11::CallHeader& call,
                         vxi11::XdrReader&) override {
    switch (call.procedure) {
      case vxi11::kCreateLink:
        return vxi11::RpcAnswer::Send(
            vxi11::ReplyRecord(call.xid, vxi11::CreateLinkResp{0, 1, 0, 1024}));
      case vxi11::kDeviceRead: return vxi11::RpcAnswer::Send(readAnswer_(call.xid));
      default: return vxi11::RpcAnswer::Send(vxi11::ReplyRecord(call.xid, vxi11::DeviceError{}));
    }
  }

 private:
  std::function<std::string(std::uint32_t)> readAnswer_;
};

TEST(LanMalformedTest, BrokenOrForeignAnswersGiveAnErrorWithoutHanging) {
  struct Case {
    const char* name;
    std::function<std::string(std::uint32_t)> answer;
    std::uint16_t bits;
    std::int16_t error;
    std::string data;
  };
  // Traces: a mark of 0xFFFFFFFF claims a last fragment of 0x7FFFFFFF bytes. 2000 bytes exceed the
  // 1024 requested. A reply with xid - 1 is dropped, and the matching one after it is taken. A
  // foreign xid, or two bytes too few for one, never matches, so the read ends at the 1.5 s socket
  // wait with TIMO.
  const Case cases[] = {
      {"record mark beyond the limit", [](std::uint32_t) { return Word(0xFFFFFFFFu) + "ab"; }, kErr,
       kErrorBus, ""},
      {"data length beyond the record",
       [](std::uint32_t xid) {
         // After the header: error 0, a reason word, a data length of 1000, but only three bytes
         // follow.
         return Record(AcceptedHeader(xid) + Word(0) + Word(4) + Word(1000) + "abc");
       },
       kErr, kErrorBus, ""},
      {"more data than requested",
       [](std::uint32_t xid) { return ReadAnswer(xid, std::string(2000, 'd')); }, kErr, kErrorBus,
       ""},
      {"results cut short", [](std::uint32_t xid) { return Record(AcceptedHeader(xid) + Word(0)); },
       kErr, kErrorBus, ""},
      {"call refused",
       [](std::uint32_t xid) {
         // A reply whose reply state is denied instead of accepted.
         return Record(Word(xid) + Word(1) + Word(1) + Word(0) + Word(2) + Word(2));
       },
       kErr, kErrorBus, ""},
      {"procedure unavailable",
       [](std::uint32_t xid) { return vxi11::ErrorReplyRecord(xid, vxi11::kProcedureUnavailable); },
       kErr, kErrorBus, ""},
      {"stale xid, then the answer",
       [](std::uint32_t xid) { return ReadAnswer(xid - 1, "old") + ReadAnswer(xid, "new"); },
       kEnd | kCmpl, 0, "new"},
      {"stale xid only", [](std::uint32_t xid) { return ReadAnswer(xid + 7, "foreign"); },
       kErr | kTimo, kErrorAborted, ""},
      {"a record too short for an xid", [](std::uint32_t) { return Record("ab"); }, kErr | kTimo,
       kErrorAborted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInstrument fake(c.answer);
    vxi11::RpcServer server(fake);
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    LanStatus status;
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const std::int16_t handle = LanOpen(address.c_str(), &status);
    ASSERT_GE(handle, 0);
    LanSetTimeout(handle, 1, &status);
    std::string buffer(1024, '\0');
    // Every case must end within the socket's 1.5 s plus slack, whatever the bytes.
    EXPECT_LT(Timed([&] { LanRead(handle, buffer.data(), 1024, &status); }), 1500ms + 300ms);
    EXPECT_EQ(Bits(status), c.bits);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(status.count)), c.data);
    LanCloseAll();
    server.Stop();
  }
}

// --- Opening

TEST_F(LanTest, PortmapperNamesTheCorePort) {
  // Before the core program is registered, the lookup finds no port and the open fails with
  // kErrorNoListener. After Register, a HOST-only address reaches the server.
  StartServer();
  vxi11::Portmapper portmapper;
  ASSERT_TRUE(portmapper.Start("127.0.0.1", 0));
  LanSetPortmapperPort(portmapper.port());
  LanStatus status;
  EXPECT_EQ(LanOpen("127.0.0.1", &status), -1);  // nothing registered yet
  EXPECT_EQ(status.error, kErrorNoListener);

  portmapper.Register(vxi11::kCoreProgram, vxi11::kVxi11Version, server_->port());
  const std::int16_t handle = LanOpen("127.0.0.1", &status);
  ASSERT_GE(handle, 0);
  Write(handle, "*IDN?");
  EXPECT_EQ(Read(handle, 100, status), kResponse);
}

TEST_F(LanTest, BadAddressesAndHandlesAreRefused) {
  // Null, empty, no host, empty port, port 0, port above 65535, trailing letters and a negative
  // port are all refused as bad arguments.
  for (const char* address : {static_cast<const char*>(nullptr), "", ":5025", "127.0.0.1:",
                              "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:50a", "127.0.0.1:-5"}) {
    LanStatus status;
    EXPECT_EQ(LanOpen(address, &status), -1) << (address ? address : "null");
    EXPECT_EQ(status.error, kErrorArgument);
  }
  // -1 and 64 lie outside 0..63; 0 and 63 are in range but not open.
  for (std::int16_t handle : {-1, 0, 63, 64}) {
    LanStatus status;
    LanLocal(handle, &status);
    EXPECT_EQ(Bits(status), kErr);
    EXPECT_EQ(status.error, kErrorArgument);
  }
}

TEST_F(LanTest, RefusedConnectionIsNoListener) {
  StartServer();
  const std::string address = Address();
  // Stopping the server frees its port, so the connection is refused.
  server_->Stop();
  LanStatus status;
  EXPECT_EQ(LanOpen(address.c_str(), &status), -1);
  EXPECT_EQ(Bits(status), kErr);
  EXPECT_EQ(status.error, kErrorNoListener);
}

TEST_F(LanTest, SixtyFourLinksAtMost) {
  StartServer();
  // 64 opens fill the table; the 65th fails with ERR. After LanCloseAll, the lowest handle, 0, is
  // handed out again.
  for (int i = 0; i < 64; ++i) ASSERT_GE(Open(), 0) << i;
  LanStatus status;
  EXPECT_EQ(LanOpen(Address().c_str(), &status), -1);
  EXPECT_EQ(Bits(status), kErr);
  LanCloseAll();
  EXPECT_EQ(Open(), 0);
}

}  // namespace
}  // namespace bus::lan
