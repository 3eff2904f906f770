// The instrument faults of the simulated bench as a client meets them on the wire. The clock is
// the test Env's: every time-out and delay is virtual, measured with ElapsedMs, and a wait of the
// server ends only when the client's own wait lets the clock run there.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/lan.h"
#include "platform/process.h"
#include "sim/simulated_bench.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_env.h"
#include "tests/support/work_folder.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/server.h"

#if defined(_WIN32)
#include "tests/support/wine.h"
#endif

namespace sim {
namespace {

using namespace std::chrono_literals;
using namespace vxi11;
using Kind = vxi11::Vxi11Fault::Kind;

constexpr const char* kIdentity = "Kalvenhoff,SIM,1,1.0\n";
constexpr const char* kOptions = "B4,B9\n";
constexpr std::uint32_t kLastFragment = 0x80000000u;

std::uint32_t Word(std::string_view bytes) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[3])};
}

// What has arrived on a connection, never waiting (Windows' connections never block).
std::ptrdiff_t ReceiveNow(SocketHandle socket, char* into, std::size_t size) {
#if defined(_WIN32)
  return recv(socket, into, static_cast<int>(size), 0);
#else
  return recv(socket, into, size, MSG_DONTWAIT);
#endif
}

Socket ConnectTo(std::uint16_t port, IoResult* result) {
  in_addr loopback{};
  EXPECT_TRUE(ResolveHost("127.0.0.1", loopback));
  return ConnectTcp(SocketAddress(loopback, port), Now() + 5s, *result);
}

// A core-channel client at the level of records, so that the test sees every reply as it comes,
// late ones and strange ones included.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    IoResult result;
    socket_ = ConnectTo(port, &result);
    EXPECT_EQ(result, IoResult::kOk);
  }

  int fd() const { return socket_.fd(); }
  void Close() { socket_.Close(); }

  template <class Arguments>
  std::uint32_t Send(std::uint32_t procedure, const Arguments& arguments) {
    const std::uint32_t xid = nextXid_++;
    EXPECT_EQ(
        SendAll(socket_.fd(), CallRecord({xid, kCoreProgram, kVxi11Version, procedure}, arguments),
                Now() + 5s),
        IoResult::kOk);
    return xid;
  }
  // The next record; `xid` is its first word.
  IoResult Receive(std::chrono::milliseconds wait, std::uint32_t* xid) {
    std::string_view record;
    const IoResult result = stream_.Receive(socket_.fd(), Now() + wait, record);
    if (result != IoResult::kOk) return result;
    record_ = std::string(record);
    *xid = XdrReader(record_).Word();
    return result;
  }
  // The results of the record last received; they may point into it.
  template <class Results>
  bool Decode(Results& results) const {
    XdrReader reader(record_);
    ReplyHeader header;
    return GetReply(reader, header) && header.accepted && header.acceptStat == kSuccess &&
           Get(reader, results);
  }
  // A call and its reply, which must carry the call's xid.
  template <class Arguments, class Results>
  IoResult Call(std::uint32_t procedure, const Arguments& arguments, Results& results,
                std::chrono::milliseconds wait = 120s) {
    const std::uint32_t sent = Send(procedure, arguments);
    std::uint32_t xid = 0;
    const IoResult result = Receive(wait, &xid);
    if (result != IoResult::kOk) return result;
    EXPECT_EQ(xid, sent);
    return Decode(results) ? IoResult::kOk : IoResult::kMalformed;
  }

 private:
  Socket socket_;
  RecordStream stream_;
  std::uint32_t nextXid_ = 1;
  std::string record_;
};

// Where the fault begins. Both triggers of a table meet at the same call: the write of "*OPT?",
// the conversation's third message, after "*IDN?" and "*RST".
struct Trigger {
  const char* name;
  int afterMessages;
  const char* at;
  bool split;  // "*OPT?" comes in two writes, so the text is whole only with the second
};
constexpr Trigger kTriggers[] = {
    {"afterMessages 2", 2, "", false},
    {"at *OPT? in two writes", -1, "*OPT?", true},
};

vxi11::Vxi11Fault Fault(Kind kind, const Trigger& trigger, int delayMs = 0) {
  vxi11::Vxi11Fault fault;
  fault.kind = kind;
  fault.afterMessages = trigger.afterMessages;
  fault.at = trigger.at;
  fault.delayMs = delayMs;
  return fault;
}

class Vxi11FaultTest : public testing::Test {
 protected:
  // A new instrument and its server for each case of a table.
  void Start(const vxi11::Vxi11Fault& fault,
             std::function<void(const vxi11::Vxi11Fault&)> handler = {}) {
    server_.reset();
    instrument_ = std::make_unique<vxi11::ScriptedInstrument>();
    instrument_->SetAnswer("*IDN?", kIdentity);
    instrument_->SetAnswer("*OPT?", kOptions);
    instrument_->SetAnswer("Q?", "ABCDEFGH\n");
    vxi11::Vxi11ServerOptions options;
    options.faults.fault = fault;
    server_ = std::make_unique<vxi11::Vxi11Server>(*instrument_, options);
    if (handler) server_->SetFaultBegunHandler(std::move(handler));
    ASSERT_TRUE(server_->Start());
  }
  std::unique_ptr<RawClient> Connect() { return std::make_unique<RawClient>(server_->port()); }

  static std::uint32_t CreateLink(RawClient& client) {
    CreateLinkResp response;
    EXPECT_EQ(client.Call(kCreateLink, CreateLinkParms{1, false, 0, "inst0"}, response),
              IoResult::kOk);
    EXPECT_EQ(response.error, kNoError);
    return response.lid;
  }
  static DeviceWriteResp Write(RawClient& client, std::uint32_t lid, std::string_view text,
                               std::uint32_t ioTimeout = 1000, std::uint32_t flags = kFlagEnd) {
    DeviceWriteResp response;
    EXPECT_EQ(client.Call(kDeviceWrite, DeviceWriteParms{lid, ioTimeout, 0, flags, text}, response),
              IoResult::kOk);
    return response;
  }
  // The data copied out, since the reply's view ends with the next record.
  static std::pair<DeviceReadResp, std::string> Read(RawClient& client, std::uint32_t lid,
                                                     std::uint32_t requestSize = 1024,
                                                     std::uint32_t ioTimeout = 1000) {
    DeviceReadResp response;
    EXPECT_EQ(
        client.Call(kDeviceRead, DeviceReadParms{lid, requestSize, ioTimeout, 0, 0, 0}, response),
        IoResult::kOk);
    return {response, std::string(response.data)};
  }

  // The conversation up to the fault: a link (and what `onLink` does with it), "*IDN?" asked and
  // answered, "*RST", and for a split trigger the first half of "*OPT?". Nothing of it is affected.
  std::uint32_t Prologue(RawClient& client, const Trigger& trigger,
                         const std::function<void(std::uint32_t lid)>& onLink = {}) {
    const std::int64_t start = env_.ElapsedMs();
    const std::uint32_t lid = CreateLink(client);
    if (onLink) onLink(lid);
    EXPECT_EQ(Write(client, lid, "*IDN?").error, kNoError);
    const auto [response, answer] = Read(client, lid);
    EXPECT_EQ(answer, kIdentity);
    EXPECT_EQ(response.reason, kReasonEnd);
    EXPECT_EQ(Write(client, lid, "*RST").error, kNoError);
    if (trigger.split) {
      EXPECT_EQ(Write(client, lid, "*OP", 1000, 0).error, kNoError);
    }
    EXPECT_FALSE(server_->faultBegun());
    EXPECT_EQ(env_.ElapsedMs(), start) << "nothing before the fault waits";
    return lid;
  }
  // The rest of "*OPT?": the write at which the fault begins.
  static std::string_view OptQuery(const Trigger& trigger) {
    return trigger.split ? "T?" : "*OPT?";
  }

  testing_support::RecordingEnv env_;
  platform::ScopedEnv scopedEnv_{env_};
  std::unique_ptr<vxi11::ScriptedInstrument> instrument_;
  std::unique_ptr<vxi11::Vxi11Server> server_;
};

// The polite hang: every call with an io_timeout gets error 15 once its io_timeout has passed, a
// write never reaches the instrument, and a new link does not cure it.
TEST_F(Vxi11FaultTest, TimeoutAnswersError15AfterTheIoTimeoutAndDeliversNothing) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    Start(Fault(Kind::kTimeout, trigger));
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    std::int64_t before = env_.ElapsedMs();
    EXPECT_EQ(Write(*client, lid, OptQuery(trigger), 30000).error, kIoTimeout);
    EXPECT_EQ(env_.ElapsedMs() - before, 30000);
    EXPECT_TRUE(server_->faultBegun());
    EXPECT_EQ(instrument_->Messages(), (std::vector<std::string>{"*IDN?", "*RST"}));

    const std::unique_ptr<RawClient> fresh = Connect();
    before = env_.ElapsedMs();
    const std::uint32_t freshLid = CreateLink(*fresh);
    EXPECT_EQ(env_.ElapsedMs(), before) << "create_link has no io_timeout and is answered at once";
    EXPECT_EQ(Write(*fresh, freshLid, "*IDN?", 2500).error, kIoTimeout);
    EXPECT_EQ(env_.ElapsedMs() - before, 2500);
    DeviceError error;
    ASSERT_EQ(fresh->Call(kDestroyLink, DeviceLink{freshLid}, error), IoResult::kOk);
    EXPECT_EQ(error.error, kNoError);
    EXPECT_EQ(instrument_->Messages().size(), 2u);
  }
}

TEST_F(Vxi11FaultTest, TimeoutHoldsEveryCallThatCarriesAnIoTimeout) {
  vxi11::Vxi11Fault fault;
  fault.kind = Kind::kTimeout;
  fault.afterMessages = 0;
  Start(fault);
  const std::unique_ptr<RawClient> client = Connect();
  const std::uint32_t lid = CreateLink(*client);
  const struct {
    const char* name;
    std::uint32_t ioTimeout;
    std::uint32_t error;
  } calls[] = {{"read", 2000, 0},
               {"readstb", 1500, 0},
               {"clear", 1200, 0},
               {"local", 1100, 0},
               {"remote", 1300, 0}};
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    const std::int64_t before = env_.ElapsedMs();
    const DeviceGenericParms generic{lid, 0, 0, call.ioTimeout};
    const std::string_view name = call.name;
    std::uint32_t error = kNoError;
    if (name == "read") {
      error = Read(*client, lid, 100, call.ioTimeout).first.error;
    } else if (name == "readstb") {
      DeviceReadStbResp response;
      ASSERT_EQ(client->Call(kDeviceReadStb, generic, response), IoResult::kOk);
      error = response.error;
    } else {
      DeviceError response;
      const std::uint32_t procedure = name == "clear"   ? kDeviceClear
                                      : name == "local" ? kDeviceLocal
                                                        : kDeviceRemote;
      ASSERT_EQ(client->Call(procedure, generic, response), IoResult::kOk);
      error = response.error;
    }
    EXPECT_EQ(error, kIoTimeout);
    EXPECT_EQ(env_.ElapsedMs() - before, call.ioTimeout);
  }
  EXPECT_EQ(instrument_->clears() + instrument_->locals() + instrument_->remotes(), 0)
      << "nothing reached it";
}

// The reply to the write of the chosen message comes after the delay with that write's xid, ahead
// of the answers to the calls the client made meanwhile; everything after it is prompt again.
TEST_F(Vxi11FaultTest, LateReplyComesOnceWithItsOwnXidAfterTheDelay) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    Start(Fault(Kind::kLate, trigger, 5000));
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    const std::int64_t start = env_.ElapsedMs();
    const std::uint32_t lateXid =
        client->Send(kDeviceWrite, DeviceWriteParms{lid, 1000, 0, kFlagEnd, OptQuery(trigger)});
    std::uint32_t xid = 0;
    EXPECT_EQ(client->Receive(1000ms, &xid), IoResult::kTimeout);
    EXPECT_EQ(env_.ElapsedMs() - start, 1000);
    EXPECT_TRUE(server_->faultBegun());
    const std::uint32_t pollXid = client->Send(kDeviceReadStb, DeviceGenericParms{lid, 0, 0, 1000});

    ASSERT_EQ(client->Receive(60s, &xid), IoResult::kOk);
    EXPECT_EQ(xid, lateXid);
    EXPECT_EQ(env_.ElapsedMs() - start, 5000);
    DeviceWriteResp written;
    ASSERT_TRUE(client->Decode(written));
    EXPECT_EQ(written.error, kNoError);
    EXPECT_EQ(written.size, OptQuery(trigger).size());
    ASSERT_EQ(client->Receive(60s, &xid), IoResult::kOk);
    EXPECT_EQ(xid, pollXid);
    EXPECT_EQ(instrument_->Messages().back(), "*OPT?") << "the late write was delivered";

    const auto [response, answer] = Read(*client, lid);
    EXPECT_EQ(answer, kOptions);
    EXPECT_EQ(Write(*client, lid, "*IDN?").error, kNoError);
    EXPECT_EQ(Read(*client, lid).second, kIdentity);
    EXPECT_EQ(env_.ElapsedMs() - start, 5000) << "only one reply is late";
    server_.reset();
  }
}

// From the fault on every reply trickles in one byte at a time, the delay apart on the Env's clock.
TEST_F(Vxi11FaultTest, SlowRepliesComeOneByteAtATime) {
  constexpr int kDelayMs = 7;
  const std::chrono::milliseconds usualPatience = env_.patience;
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    // The conversation before the fault at the usual patience: a server slower to take a new
    // connection than a byte's patience (Wine's) would have the clock run to the call's deadline.
    env_.patience = usualPatience;
    Start(Fault(Kind::kSlow, trigger, kDelayMs));
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    env_.patience = 5ms;  // one real wait per byte
    // The replies to the write at which the fault begins and to a read after it.
    const std::uint32_t sent[] = {
        client->Send(kDeviceWrite, DeviceWriteParms{lid, 1000, 0, kFlagEnd, OptQuery(trigger)}),
        client->Send(kDeviceRead, DeviceReadParms{lid, 1024, 1000, 0, 0, 0}),
    };
    for (const std::uint32_t xid : sent) {
      const std::int64_t start = env_.ElapsedMs();
      std::string record;
      std::size_t expected = 4;
      while (record.size() < expected) {
        // Short waits, so that a server held up for a moment does not run the clock far ahead.
        if (WaitFor(client->fd(), POLLIN, Now() + std::chrono::milliseconds(kDelayMs)) !=
            IoResult::kOk)
          continue;
        // No further than this record: the next one's first byte follows its last at once.
        char bytes[64];
        const std::ptrdiff_t got =
            ReceiveNow(client->fd(), bytes, std::min(sizeof bytes, expected - record.size()));
        ASSERT_GT(got, 0);
        EXPECT_EQ(got, 1) << "one byte at a time";
        record.append(bytes, static_cast<std::size_t>(got));
        if (record.size() == 4) expected = 4 + (Word(record) & ~kLastFragment);
      }
      EXPECT_EQ(Word(std::string_view(record).substr(4)), xid);
      EXPECT_GE(env_.ElapsedMs() - start, static_cast<std::int64_t>(record.size() - 1) * kDelayMs);
    }
    server_.reset();
  }
}

// A silent instrument reads every call and answers none, on every connection; one that closes
// drops every connection at its first call. Neither delivers the message at which it begins.
TEST_F(Vxi11FaultTest, SilentAndCloseLeaveEveryCallUnanswered) {
  for (const Kind kind : {Kind::kSilent, Kind::kClose}) {
    for (const Trigger& trigger : kTriggers) {
      SCOPED_TRACE(std::string(vxi11::FaultKindName(kind)) + ", " + trigger.name);
      Start(Fault(kind, trigger));
      const std::unique_ptr<RawClient> client = Connect();
      const std::uint32_t lid = Prologue(*client, trigger);
      const IoResult unanswered = kind == Kind::kSilent ? IoResult::kTimeout : IoResult::kClosed;
      DeviceWriteResp written;
      std::int64_t before = env_.ElapsedMs();
      EXPECT_EQ(
          client->Call(kDeviceWrite, DeviceWriteParms{lid, 1000, 0, kFlagEnd, OptQuery(trigger)},
                       written, 3s),
          unanswered);
      EXPECT_TRUE(server_->faultBegun());
      EXPECT_EQ(instrument_->Messages(), (std::vector<std::string>{"*IDN?", "*RST"}));
      if (kind == Kind::kSilent) {
        EXPECT_EQ(env_.ElapsedMs() - before, 3000);
        DeviceReadStbResp statusByte;
        EXPECT_EQ(client->Call(kDeviceReadStb, DeviceGenericParms{lid, 0, 0, 1000}, statusByte, 2s),
                  IoResult::kTimeout)
            << "still open, still silent";
      }
      const std::unique_ptr<RawClient> fresh = Connect();
      CreateLinkResp link;
      before = env_.ElapsedMs();
      EXPECT_EQ(fresh->Call(kCreateLink, CreateLinkParms{1, false, 0, "inst0"}, link, 2s),
                unanswered);
      EXPECT_EQ(env_.ElapsedMs() - before, kind == Kind::kSilent ? 2000 : 0);
    }
  }
}

// The instrument goes away: the call at which it happens and every other connection are closed
// unanswered, and the port refuses new connections. The handler hears of it first.
TEST_F(Vxi11FaultTest, ExitClosesEveryConnectionAndStopsListening) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    std::mutex heardMutex;
    std::vector<Kind> heard;
    const auto Heard = [&] {
      std::lock_guard lock(heardMutex);
      return heard;
    };
    Start(Fault(Kind::kExit, trigger), [&](const vxi11::Vxi11Fault& fault) {
      std::lock_guard lock(heardMutex);
      heard.push_back(fault.kind);
    });
    const std::unique_ptr<RawClient> other = Connect();
    const std::uint32_t otherLid = CreateLink(*other);
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    EXPECT_TRUE(Heard().empty());
    DeviceWriteResp written;
    EXPECT_EQ(client->Call(kDeviceWrite,
                           DeviceWriteParms{lid, 1000, 0, kFlagEnd, OptQuery(trigger)}, written),
              IoResult::kClosed);
    EXPECT_TRUE(server_->faultBegun());
    EXPECT_EQ(Heard(), std::vector<Kind>{Kind::kExit});
    EXPECT_EQ(
        other->Call(kDeviceWrite, DeviceWriteParms{otherLid, 1000, 0, kFlagEnd, "*IDN?"}, written),
        IoResult::kClosed);
    IoResult result = IoResult::kOk;
    const Socket refused = ConnectTo(server_->port(), &result);
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(result, IoResult::kClosed);
    server_.reset();
  }
}

// Every answer the instrument produces reads "garbage"; a message without an answer still has none.
TEST_F(Vxi11FaultTest, GarbageReplacesEveryAnswer) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    Start(Fault(Kind::kGarbage, trigger));
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    EXPECT_EQ(Write(*client, lid, OptQuery(trigger)).error, kNoError);
    EXPECT_TRUE(server_->faultBegun());
    for (const char* query : {"", "Q?", "*IDN?"}) {
      SCOPED_TRACE(query);
      if (*query != '\0') {
        EXPECT_EQ(Write(*client, lid, query).error, kNoError);
      }
      const auto [response, answer] = Read(*client, lid);
      EXPECT_EQ(answer, "garbage\n");
      EXPECT_EQ(response.reason, kReasonEnd);
    }
    EXPECT_EQ(Write(*client, lid, "*CLS").error, kNoError);
    EXPECT_EQ(Read(*client, lid, 100, 500).first.error, kIoTimeout);
    EXPECT_EQ(instrument_->Messages().back(), "*CLS");
    server_.reset();
  }
}

// The answer is handed out but never marked as its end; after it every read returns nothing, at
// once, and still without END.
TEST_F(Vxi11FaultTest, NoEndReadsNeverCarryEnd) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    Start(Fault(Kind::kNoEnd, trigger));
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    EXPECT_EQ(Write(*client, lid, OptQuery(trigger)).error, kNoError);
    const struct {
      const char* write;
      std::uint32_t requestSize;
      const char* data;
    } reads[] = {
        {nullptr, 1024, kOptions}, {nullptr, 1024, ""}, {"Q?", 4, "ABCD"},
        {nullptr, 1024, "EFGH\n"}, {nullptr, 1024, ""}, {nullptr, 1024, ""},
    };
    for (const auto& read : reads) {
      if (read.write != nullptr) {
        EXPECT_EQ(Write(*client, lid, read.write).error, kNoError);
      }
      const auto [response, data] = Read(*client, lid, read.requestSize, 5000);
      EXPECT_EQ(response.error, kNoError);
      EXPECT_EQ(data, read.data);
      EXPECT_EQ(response.reason, 0u);
    }
    EXPECT_EQ(env_.ElapsedMs(), 0) << "no read waits for output";
    server_.reset();
  }
}

// Instead of its reply the call gets records to skip, without end: empty fragments that are not
// the last, each followed by a well-formed reply with a foreign xid. The connection ends when the
// client leaves.
TEST_F(Vxi11FaultTest, FloodRecordsSendsRecordsToSkipUntilTheClientLeaves) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    Start(Fault(Kind::kFloodRecords, trigger));
    std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = Prologue(*client, trigger);
    EXPECT_EQ(server_->linkCount(), 1);
    const std::uint32_t xid =
        client->Send(kDeviceWrite, DeviceWriteParms{lid, 1000, 0, kFlagEnd, OptQuery(trigger)});
    std::string bytes;
    int records = 0;
    std::size_t position = 0;
    while (records < 4000) {
      ASSERT_EQ(WaitFor(client->fd(), POLLIN, Now() + 5s), IoResult::kOk);
      char block[4096];
      const std::ptrdiff_t got = ReceiveNow(client->fd(), block, sizeof block);
      ASSERT_GT(got, 0);
      bytes.append(block, static_cast<std::size_t>(got));
      // Whole pairs of fragments: the empty one, then the reply.
      while (bytes.size() - position >= 8) {
        ASSERT_EQ(Word(std::string_view(bytes).substr(position)), 0u)
            << "an empty fragment, not the last";
        const std::uint32_t mark = Word(std::string_view(bytes).substr(position + 4));
        ASSERT_NE(mark & kLastFragment, 0u);
        const std::size_t length = mark & ~kLastFragment;
        if (bytes.size() - position < 8 + length) break;
        XdrReader reader(std::string_view(bytes).substr(position + 8, length));
        ReplyHeader header;
        DeviceError results;
        ASSERT_TRUE(GetReply(reader, header));
        EXPECT_TRUE(header.accepted);
        EXPECT_NE(header.xid, xid);
        EXPECT_TRUE(Get(reader, results));
        position += 8 + length;
        ++records;
      }
    }
    EXPECT_TRUE(server_->faultBegun());
    EXPECT_EQ(instrument_->Messages(), (std::vector<std::string>{"*IDN?", "*RST"}));
    client.reset();
    // The flood ends with the client's connection, which takes its link with it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server_->linkCount() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(server_->linkCount(), 0);
    server_.reset();
  }
}

// From the fault on, service requests pour in on the interrupt channel while the core channel
// goes on answering as ever.
TEST_F(Vxi11FaultTest, FloodSrqSendsServiceRequestsWhileTheCoreChannelAnswers) {
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    Start(Fault(Kind::kFloodSrq, trigger));
    const std::unique_ptr<RawClient> client = Connect();
    in_addr loopback{};
    ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
    const Socket listener = ListenTcp(SocketAddress(loopback, 0));
    sockaddr_in bound{};
    ASSERT_TRUE(LocalAddress(listener.fd(), bound));
    DeviceError error;
    ASSERT_EQ(client->Call(kCreateIntrChan,
                           DeviceRemoteFunc{ntohl(bound.sin_addr.s_addr), ntohs(bound.sin_port),
                                            kInterruptProgram, kVxi11Version, kFamilyTcp},
                           error),
              IoResult::kOk);
    ASSERT_EQ(error.error, kNoError);
    IoResult result;
    const Socket interrupts = AcceptTcp(listener.fd(), Now() + 5s, result);
    ASSERT_TRUE(interrupts.valid());
    const std::uint32_t lid = Prologue(*client, trigger, [&](std::uint32_t lid) {
      EXPECT_EQ(client->Call(kDeviceEnableSrq, DeviceEnableSrqParms{lid, true, "h1"}, error),
                IoResult::kOk);
    });
    pollfd nothingYet{interrupts.fd(), POLLIN, 0};
    EXPECT_EQ(platform::DefaultEnv().Poll(&nothingYet, 1, 0), 0) << "no request before the fault";

    EXPECT_EQ(Write(*client, lid, OptQuery(trigger)).error, kNoError);
    EXPECT_TRUE(server_->faultBegun());
    RecordStream stream;
    std::uint32_t lastXid = 0;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 300; ++i) {
        std::string_view record;
        ASSERT_EQ(stream.Receive(interrupts.fd(), Now() + 5s, record), IoResult::kOk);
        XdrReader reader(record);
        CallHeader call;
        DeviceSrqParms parms;
        ASSERT_TRUE(GetCall(reader, call));
        ASSERT_TRUE(Get(reader, parms));
        EXPECT_EQ(call.program, kInterruptProgram);
        EXPECT_EQ(call.procedure, kDeviceIntrSrq);
        EXPECT_EQ(parms.handle, "h1");
        EXPECT_GT(call.xid, lastXid);
        lastXid = call.xid;
      }
      // Meanwhile the core channel answers, and the answers are the instrument's own.
      const auto [response, answer] = Read(*client, lid);
      EXPECT_EQ(answer, round == 0 ? kOptions : kIdentity);
      EXPECT_EQ(response.reason, kReasonEnd);
      EXPECT_EQ(Write(*client, lid, "*IDN?").error, kNoError);
    }
    // Stop() ends the flood, also while nobody reads the requests any more.
    const auto start = std::chrono::steady_clock::now();
    server_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

// Stop() never hangs: every fault wait and flood ends with it, although on this clock none of the
// waits would ever end by itself.
TEST_F(Vxi11FaultTest, StopEndsEveryFaultWaitAndFloodPromptly) {
  const struct {
    Kind kind;
    int delayMs;
  } cases[] = {{Kind::kTimeout, 0}, {Kind::kLate, 600000},    {Kind::kSlow, 600000},
               {Kind::kSilent, 0},  {Kind::kFloodRecords, 0}, {Kind::kFloodSrq, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vxi11::FaultKindName(c.kind));
    vxi11::Vxi11Fault fault;
    fault.kind = c.kind;
    fault.at = "*OPT?";
    fault.delayMs = c.delayMs;
    Start(fault);
    const std::unique_ptr<RawClient> client = Connect();
    const std::uint32_t lid = CreateLink(*client);
    Socket listener;
    Socket interrupts;
    if (c.kind == Kind::kFloodSrq) {
      in_addr loopback{};
      ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
      listener = ListenTcp(SocketAddress(loopback, 0));
      sockaddr_in bound{};
      ASSERT_TRUE(LocalAddress(listener.fd(), bound));
      DeviceError error;
      ASSERT_EQ(client->Call(kCreateIntrChan,
                             DeviceRemoteFunc{ntohl(bound.sin_addr.s_addr), ntohs(bound.sin_port),
                                              kInterruptProgram, kVxi11Version, kFamilyTcp},
                             error),
                IoResult::kOk);
      IoResult result;
      interrupts = AcceptTcp(listener.fd(), Now() + 5s, result);
      ASSERT_EQ(client->Call(kDeviceEnableSrq, DeviceEnableSrqParms{lid, true, "h1"}, error),
                IoResult::kOk);
    }
    client->Send(kDeviceWrite, DeviceWriteParms{lid, 600000, 0, kFlagEnd, "*OPT?"});
    // Into the fault's wait, or a flood that fills every buffer as nobody reads.
    const auto begun = std::chrono::steady_clock::now() + 5s;
    while (!server_->faultBegun() && std::chrono::steady_clock::now() < begun)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(server_->faultBegun());
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    server_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    if (c.kind != Kind::kFloodRecords && c.kind != Kind::kFloodSrq) {
      EXPECT_EQ(env_.ElapsedMs(), 0) << "the wait was cut short, not ended by the clock";
    }
    server_.reset();
  }
}

// The bench gives each instrument the fault of its scenario, and the program's own LAN client
// meets it: the analyzer's "*OPT?" ends in its time-out, the generator answers nothing but garbage.
TEST_F(Vxi11FaultTest, BenchGivesEachInstrumentItsScenarioFault) {
  Scenario scenario = *PresetScenario("dxq-3n");
  scenario.analyzer.fault = {Kind::kTimeout, -1, "*OPT?", 0};
  scenario.generator.fault = {Kind::kGarbage, 0, "", 0};
  SimulatedBench bench(scenario, {});
  std::string error;
  ASSERT_TRUE(bench.Start(&error)) << error;
  EXPECT_EQ(bench.analyzerServer().fault().at, "*OPT?");
  const auto Open = [](std::uint16_t port) {
    bus::lan::LanStatus status;
    const std::int16_t handle =
        bus::lan::LanOpen(("127.0.0.1:" + std::to_string(port)).c_str(), &status);
    EXPECT_GE(handle, 0);
    bus::lan::LanSetTimeout(handle, 3, &status);
    return handle;
  };
  const auto Write = [](std::int16_t handle, std::string_view text) {
    bus::lan::LanStatus status;
    bus::lan::LanWrite(handle, text.data(), static_cast<std::uint32_t>(text.size()), &status);
    return static_cast<std::uint16_t>(status.status);
  };
  const auto Read = [](std::int16_t handle) {
    bus::lan::LanStatus status;
    std::string buffer(256, '\0');
    bus::lan::LanRead(handle, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &status);
    EXPECT_EQ(status.error, 0);
    return buffer.substr(0, static_cast<std::size_t>(std::max(status.count, 0)));
  };
  constexpr std::uint16_t kErr = 0x8000;
  constexpr std::uint16_t kTimo = 0x4000;

  const std::int16_t analyzer = Open(bench.analyzerPort());
  EXPECT_EQ(Write(analyzer, "*IDN?") & kErr, 0);
  EXPECT_EQ(Read(analyzer).rfind("Kalvenhoff,DXQ-3N,", 0), 0u);
  EXPECT_FALSE(bench.analyzerServer().faultBegun());
  const std::int64_t before = env_.ElapsedMs();
  EXPECT_EQ(Write(analyzer, "*OPT?") & (kErr | kTimo), kErr | kTimo);
  EXPECT_EQ(env_.ElapsedMs() - before, 3000)
      << "the instrument's own time-out, before the client's";
  EXPECT_TRUE(bench.analyzerServer().faultBegun());

  const std::int16_t generator = Open(bench.generatorPort());
  EXPECT_EQ(Write(generator, "*IDN?") & kErr, 0);
  EXPECT_EQ(Read(generator), "garbage");
  EXPECT_TRUE(bench.generatorServer().faultBegun());
  bus::lan::LanCloseAll();
}

// dxq-sim itself, started as a user starts it. On Windows the program beside this one.
std::string SimProgram() {
#if defined(_WIN32)
  return platform::ProgramDirectory() + "\\" + DXQ_SIM_PROGRAM;
#else
  return DXQ_SIM_PROGRAM;
#endif
}

// Both ready lines of a started dxq-sim, the analyzer's first; its port in `analyzerPort`.
void AwaitReady(testing_support::ChildProcess& sim, std::uint16_t* analyzerPort) {
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.ReadUntil("generator ", 5s)) << sim.output();
  const std::string& lines = sim.output();
  ASSERT_EQ(lines.rfind("analyzer 127.0.0.1:", 0), 0u) << lines;
  *analyzerPort = static_cast<std::uint16_t>(std::stoi(lines.substr(lines.find(':') + 1)));
}

// An "exit" fault ends the whole process with exit status 3 as it begins.
TEST(DxqSimProgramTest, ExitFaultEndsTheProgramWithStatus3) {
  const testing_support::WorkFolder folder;
  const std::string scenarioPath = (folder / "exit_fault.json").string();
  std::ofstream(scenarioPath) << R"({"analyzer": {"fault": {"kind": "exit", "at": "*IDN?"}}})";
  testing_support::ChildProcess sim(SimProgram(), {"--scenario", scenarioPath});
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(AwaitReady(sim, &port));

  RawClient client(port);
  CreateLinkResp link;
  ASSERT_EQ(client.Call(kCreateLink, CreateLinkParms{1, false, 0, "inst0"}, link), IoResult::kOk);
  DeviceWriteResp written;
  EXPECT_EQ(client.Call(kDeviceWrite, DeviceWriteParms{link.lid, 1000, 0, kFlagEnd, "*IDN?"},
                        written, 5s),
            IoResult::kClosed);
  EXPECT_EQ(sim.Wait(5s), 3);
}

// Asked to stop while it serves, it stops serving and ends with exit code 0; nothing else (the
// signal's default action, the console's default handler) may end it first.
struct StopRequestCase {
  const char* name;
  int event;
};
#if defined(_WIN32)
constexpr StopRequestCase kStopRequests[] = {{"CtrlC", CTRL_C_EVENT},
                                             {"CtrlBreak", CTRL_BREAK_EVENT}};
#else
constexpr StopRequestCase kStopRequests[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
#endif

void PrintTo(const StopRequestCase& request, std::ostream* out) { *out << request.name; }

class DxqSimStopTest : public testing::TestWithParam<StopRequestCase> {};

TEST_P(DxqSimStopTest, ARequestToStopEndsTheProgramWithStatus0) {
#if defined(_WIN32)
  // A console of this test's own, which the program shares: the events go to a console's programs.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
#endif
  testing_support::ChildProcess sim(SimProgram(), {"--preset", "dxq-18"});
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(AwaitReady(sim, &port));
  if (!sim.AskToStop(GetParam().event)) {
#if defined(_WIN32)
    const DWORD error = GetLastError();
    if (testing_support::RunningUnderWine()) GTEST_SKIP() << "Wine's console sends Ctrl+C alone";
    FAIL() << "the event was not sent: error " << error;
#else
    FAIL() << "the signal was not sent";
#endif
  }
  EXPECT_EQ(sim.Wait(10s), 0);
  IoResult result = IoResult::kOk;
  EXPECT_FALSE(ConnectTo(port, &result).valid()) << "still serving";
}

INSTANTIATE_TEST_SUITE_P(Requests, DxqSimStopTest, testing::ValuesIn(kStopRequests),
                         [](const testing::TestParamInfo<StopRequestCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sim
