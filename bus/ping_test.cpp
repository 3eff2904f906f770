#include "bus/ping.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "tests/support/recording_env.h"

namespace bus {
namespace {

constexpr std::uint16_t kOurIdentifier = 0x4321;
constexpr PingReplyForm kRawForm{.ipHeaderIncluded = true, .identifier = kOurIdentifier};
constexpr PingReplyForm kDatagramForm{.ipHeaderIncluded = false, .identifier = kOurIdentifier};

class PingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PingClose();
    SetPingSocketOpener({});
  }
};

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A received datagram: `ipHeaderWords` 32-bit words of IP header (none for the datagram socket),
// then the ICMP message with its 32 bytes of payload.
std::vector<std::uint8_t> Datagram(std::uint8_t type, std::uint16_t identifier,
                                   std::uint16_t sequence, std::uint32_t stamp,
                                   std::uint8_t ipHeaderWords = 5) {
  const std::size_t header = 4u * ipHeaderWords;
  std::vector<std::uint8_t> bytes(header + kPingPacketSize, 0x45);
  if (header > 0) bytes[0] = static_cast<std::uint8_t>(0x40 | ipHeaderWords);
  bytes[header] = type;
  bytes[header + 1] = 0;
  Put16(bytes, header + 4, identifier);
  Put16(bytes, header + 6, sequence);
  Put32(bytes, header + 8, stamp);
  return bytes;
}

struct ReplyCase {
  const char* name;
  std::vector<std::uint8_t> datagram;
  PingReplyForm form;
  std::uint32_t now;
  std::int64_t result;
  std::uint32_t replySequence;
};

TEST_F(PingTest, ParserTakesOnlyOurEchoReplies) {
  const ReplyCase cases[] = {
      {"our reply", Datagram(0, kOurIdentifier, 7, 1000), kRawForm, 1250, 250, 7},
      {"tick count wrapped", Datagram(0, kOurIdentifier, 3, 0xFFFFFFF0u), kRawForm, 0x10, 0x20, 3},
      {"IP header with options", Datagram(0, kOurIdentifier, 9, 5, 6), kRawForm, 5, 0, 9},
      {"datagram socket", Datagram(0, kOurIdentifier, 1, 40, 0), kDatagramForm, 45, 5, 1},
      {"destination unreachable", Datagram(3, kOurIdentifier, 7, 1000), kRawForm, 1250, -3, 99},
      {"echo request", Datagram(8, kOurIdentifier, 7, 1000), kRawForm, 1250, -3, 99},
      {"another process's reply", Datagram(0, 0x1234, 7, 1000), kRawForm, 1250, -4, 99},
      {"identifier bytes swapped", Datagram(0, 0x2143, 7, 1000), kRawForm, 1250, -4, 99},
      {"datagram socket, foreign", Datagram(0, 0x1234, 7, 1000, 0), kDatagramForm, 1250, -4, 99},
      // Read with an IP header, the ICMP message of a datagram socket is no reply.
      {"header expected, none there", Datagram(0, kOurIdentifier, 7, 1000, 0), kRawForm, 1250, -3,
       99},
      {"IP header length 16", Datagram(0, kOurIdentifier, 7, 1000, 4), kRawForm, 1250, -3, 99},
  };
  for (const ReplyCase& c : cases) {
    testing_support::RecordingEnv env;
    env.now = c.now;
    platform::ScopedEnv scoped(env);
    std::uint32_t replySequence = 5;
    EXPECT_EQ(
        PingParseReply(c.datagram.data(), c.datagram.size(), sockaddr_in{}, replySequence, c.form),
        c.result)
        << c.name;
    EXPECT_EQ(replySequence, c.replySequence) << c.name;
  }
}

// An IP header length beyond the datagram must not send the parser past its end.
TEST_F(PingTest, ParserRejectsAnIpHeaderLongerThanTheDatagram) {
  std::vector<std::uint8_t> datagram = Datagram(0, kOurIdentifier, 7, 1000);
  datagram[0] = 0x4F;  // 60 bytes of header, the datagram holds 64
  std::uint32_t replySequence = 5;
  EXPECT_EQ(
      PingParseReply(datagram.data(), datagram.size(), sockaddr_in{}, replySequence, kRawForm),
      kPingNotEchoReply);
  datagram.resize(59);
  EXPECT_EQ(
      PingParseReply(datagram.data(), datagram.size(), sockaddr_in{}, replySequence, kRawForm),
      kPingNotEchoReply);
  EXPECT_EQ(replySequence, kPingNotOurReply);
}

// Every truncation of a good reply, each in a buffer of exactly its length (ASan sees an
// overread): too short for the header plus the 12 bytes read is rejected, longer is accepted.
TEST_F(PingTest, ParserReadsNothingBeyondATruncatedDatagram) {
  testing_support::RecordingEnv env;
  env.now = 1010;
  platform::ScopedEnv scoped(env);
  for (const PingReplyForm& form : {kRawForm, kDatagramForm}) {
    const std::size_t header = form.ipHeaderIncluded ? 20 : 0;
    const std::vector<std::uint8_t> whole =
        Datagram(0, kOurIdentifier, 7, 1000, static_cast<std::uint8_t>(header / 4));
    for (std::size_t length = 0; length <= whole.size(); ++length) {
      std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + length);
      std::uint32_t replySequence = 5;
      const bool complete = length >= header + 12;
      EXPECT_EQ(
          PingParseReply(truncated.data(), truncated.size(), sockaddr_in{}, replySequence, form),
          complete ? 10 : kPingNotEchoReply)
          << "length " << length << ", IP header " << header;
      EXPECT_EQ(replySequence, complete ? 7u : kPingNotOurReply) << "length " << length;
    }
  }
}

TEST_F(PingTest, ChecksumFollowsTheInternetChecksum) {
  struct ChecksumCase {
    std::vector<std::uint8_t> bytes;
    std::uint16_t checksum;
  };
  const ChecksumCase cases[] = {
      // The worked example of RFC 1071 (sum 0xddf2 in network order), read little-endian.
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x0D22},
      // Odd length: 0x0201 + 0x0003 (the last byte low) = 0x0204.
      {{0x01, 0x02, 0x03}, 0xFDFB},
      // 0xFFFF + 0xFFFF + 0x0001 = 0x1FFFF; the first fold gives 0x10000, the second 0x0001.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFE},
      {{}, 0xFFFF},
  };
  for (const ChecksumCase& c : cases) {
    EXPECT_EQ(PingChecksum(c.bytes.data(), c.bytes.size()), c.checksum);
  }
}

// The local host answers; the request on the wire is the 44-byte echo request with its fields in
// the processor's byte order, the time stamp from the program's clock, and a checksum that
// verifies to zero.
TEST_F(PingTest, LocalHostAnswers) {
  testing_support::RecordingEnv env;
  env.now = 0xFFFFFFF0u;
  platform::ScopedEnv scoped(env);
  const int opened = PingOpen("127.0.0.1", 3000);
  if (opened == 0 && GetPingState().icmpNotPermitted) {
    GTEST_SKIP() << "ICMP sockets are not permitted to this user";
  }
  ASSERT_EQ(opened, 1);
  const PingState& state = GetPingState();
  EXPECT_STREQ(state.destinationText, "127.0.0.1");

  for (std::uint32_t sequence = 0; sequence < 2; ++sequence) {
    EXPECT_EQ(PingSend(), 0) << "the clock stands still, so the echo time is 0";
    EXPECT_STREQ(state.replySourceText, "127.0.0.1");
    EXPECT_EQ(state.replySequence, sequence);
    EXPECT_EQ(state.sequenceCounter, sequence + 1);

    const std::uint8_t* request = state.sendBuffer.data();
    EXPECT_EQ(PingChecksum(request, kPingPacketSize), 0);
    std::uint16_t identifier, sentSequence;
    std::uint32_t stamp;
    std::memcpy(&identifier, request + 4, 2);
    std::memcpy(&sentSequence, request + 6, 2);
    std::memcpy(&stamp, request + 8, 4);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(identifier, static_cast<std::uint16_t>(getpid()));
    EXPECT_EQ(sentSequence, sequence);
    EXPECT_EQ(stamp, 0xFFFFFFF0u);
    for (std::size_t i = 12; i < kPingPacketSize; ++i) EXPECT_EQ(request[i], 0x45) << i;
  }
  PingClose();
  EXPECT_EQ(PingSend(), kPingNoSocket);
}

// Refuses the ICMP socket types named with their errno values and records what was asked for.
struct RefusingOpener {
  int rawErrno = 0;       // 0: hand out a UDP socket in its place
  int datagramErrno = 0;  // 0: hand out a UDP socket in its place
  std::vector<int> typesAsked{};

  PingSocketOpener Opener() {
    return [this](int domain, int type, int protocol) {
      const int kind = type & ~SOCK_CLOEXEC;
      typesAsked.push_back(kind);
      EXPECT_EQ(domain, AF_INET);
      EXPECT_EQ(protocol, IPPROTO_ICMP);
      const int refusal = kind == SOCK_RAW ? rawErrno : datagramErrno;
      if (refusal != 0) {
        errno = refusal;
        return -1;
      }
      // Something that binds, reports its port and takes time-outs like the ICMP socket does.
      return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    };
  }
};

TEST_F(PingTest, FailedOpenLeavesNoSocket) {
  // A socket that always opens, so that what fails is the host or the time-out, on any machine.
  RefusingOpener opening;
  SetPingSocketOpener(opening.Opener());
  struct OpenCase {
    const char* host;
    std::uint32_t timeoutMs;
  };
  const OpenCase cases[] = {
      {"no-such-host.invalid", 3000},  // neither a name nor a dotted address
      {"127.0.0.1", 0},                // a time-out of 0 would wait for ever
      {nullptr, 3000},
  };
  for (const OpenCase& c : cases) {
    const char* host = c.host != nullptr ? c.host : "(none)";
    EXPECT_EQ(PingOpen(c.host, c.timeoutMs), 0) << host;
    EXPECT_EQ(GetPingState().socket, -1) << host;
    EXPECT_EQ(PingSend(), kPingNoSocket) << host;
  }
}

// ---- Waiting for our own reply
//
// PingAwaitReply reads whatever socket the state names; a local datagram socket pair stands in
// for the ICMP socket, so the test decides exactly which datagrams arrive.

struct SocketPair {
  int probeEnd = -1;
  int senderEnd = -1;
  SocketPair() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) == 0) {
      probeEnd = ends[0];
      senderEnd = ends[1];
    }
  }
  ~SocketPair() {
    if (probeEnd >= 0) close(probeEnd);
    if (senderEnd >= 0) close(senderEnd);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  bool Send(const std::vector<std::uint8_t>& datagram, int flags = 0) const {
    return send(senderEnd, datagram.data(), datagram.size(), flags) ==
           static_cast<ssize_t>(datagram.size());
  }
  // Whether a datagram is still waiting at the probe's end.
  bool Pending() const {
    pollfd ready{probeEnd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
  }
};

// The state that PingOpen would leave for a probe with `form` and `timeoutMs`.
PingState ProbeOn(int socket, const PingReplyForm& form, std::uint32_t timeoutMs) {
  PingState probe;
  probe.socket = socket;
  probe.replyForm = form;
  probe.timeoutMs = timeoutMs;
  return probe;
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> datagram, std::size_t length) {
  datagram.resize(length);
  return datagram;
}

std::vector<std::uint8_t> WithFirstByte(std::vector<std::uint8_t> datagram, std::uint8_t first) {
  datagram[0] = first;
  return datagram;
}

// Every datagram that is not the reply to our request is read and skipped: followed by our reply,
// the reply is taken; alone, the probe waits until the deadline on the Env's clock.
TEST_F(PingTest, AwaitReplySkipsEverythingButTheReplyToThisRequest) {
  constexpr std::uint16_t kSequence = 7;
  constexpr std::uint32_t kSentAt = 1000;
  constexpr std::uint32_t kTimeoutMs = 3000;
  struct SkipCase {
    const char* name;
    PingReplyForm form;
    std::vector<std::uint8_t> datagram;
  };
  const SkipCase cases[] = {
      {"another process's reply", kRawForm, Datagram(0, 0x1234, kSequence, kSentAt)},
      {"our earlier request's reply", kRawForm, Datagram(0, kOurIdentifier, 6, 900)},
      {"sequence bytes swapped", kRawForm, Datagram(0, kOurIdentifier, 0x0700, kSentAt)},
      {"our own echo request", kRawForm, Datagram(8, kOurIdentifier, kSequence, kSentAt)},
      {"destination unreachable", kRawForm, Datagram(3, kOurIdentifier, kSequence, kSentAt)},
      {"time exceeded", kRawForm, Datagram(11, kOurIdentifier, kSequence, kSentAt)},
      {"truncated reply", kRawForm,
       Truncated(Datagram(0, kOurIdentifier, kSequence, kSentAt), 20 + 11)},
      {"IP header length 4", kRawForm,
       WithFirstByte(Datagram(0, kOurIdentifier, kSequence, kSentAt), 0x41)},
      {"empty datagram", kRawForm, {}},
      {"datagram socket, other sequence", kDatagramForm,
       Datagram(0, kOurIdentifier, 8, kSentAt, 0)},
      {"datagram socket, truncated", kDatagramForm,
       Truncated(Datagram(0, kOurIdentifier, kSequence, kSentAt, 0), 11)},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint8_t ipWords = c.form.ipHeaderIncluded ? 5 : 0;
    const std::vector<std::uint8_t> ours = Datagram(0, kOurIdentifier, kSequence, kSentAt, ipWords);
    {
      SocketPair pair;
      ASSERT_GE(pair.probeEnd, 0);
      testing_support::RecordingEnv env;
      env.now = kSentAt + 250;
      platform::ScopedEnv scoped(env);
      PingState probe = ProbeOn(pair.probeEnd, c.form, kTimeoutMs);
      ASSERT_TRUE(pair.Send(c.datagram));
      ASSERT_TRUE(pair.Send(ours));
      EXPECT_EQ(PingAwaitReply(probe, kSequence, kSentAt), 250);
      EXPECT_EQ(probe.replySequence, kSequence);
      EXPECT_FALSE(pair.Pending()) << "both datagrams are read";
    }
    {
      SocketPair pair;
      ASSERT_GE(pair.probeEnd, 0);
      testing_support::RecordingEnv env;
      env.now = kSentAt + 250;
      env.patience = std::chrono::milliseconds(20);
      platform::ScopedEnv scoped(env);
      PingState probe = ProbeOn(pair.probeEnd, c.form, kTimeoutMs);
      ASSERT_TRUE(pair.Send(c.datagram));
      EXPECT_EQ(PingAwaitReply(probe, kSequence, kSentAt), kPingNothingReceived);
      EXPECT_EQ(env.now - kSentAt, kTimeoutMs) << "gave up before or after the deadline";
      EXPECT_EQ(probe.replySequence, kPingNotOurReply);
      EXPECT_STREQ(probe.replySourceText, "");
      EXPECT_FALSE(pair.Pending());
    }
  }
}

// Foreign datagrams that never stop do not hold the probe: it is still reading one tick before
// the deadline and gives up at the deadline, here one that lies beyond the tick count's wrap.
TEST_F(PingTest, FloodOfForeignDatagramsEndsAtTheDeadline) {
  constexpr std::uint16_t kSequence = 7;
  constexpr std::uint32_t kSentAt = 0xFFFFFF00u;
  constexpr std::uint32_t kTimeoutMs = 3000;
  // More than a socket's queue holds: so many sent means so many read.
  constexpr int kBatch = 3000;
  SocketPair pair;
  ASSERT_GE(pair.probeEnd, 0);
  testing_support::RecordingEnv env;
  env.now = kSentAt;
  platform::ScopedEnv scoped(env);
  PingState probe = ProbeOn(pair.probeEnd, kRawForm, kTimeoutMs);

  std::atomic<bool> returned{false};
  std::atomic<int> phase{0};  // 1: clock one tick before the deadline, 2: at the deadline
  std::thread flood([&] {
    const std::vector<std::uint8_t> foreign = Datagram(0, 0x1234, kSequence, kSentAt);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int sent = 0;
    while (!returned && std::chrono::steady_clock::now() < giveUp) {
      if (!pair.Send(foreign, MSG_DONTWAIT)) {
        std::this_thread::yield();
        continue;
      }
      ++sent;
      if (sent == kBatch) {
        env.now = kSentAt + kTimeoutMs - 1;
        phase = 1;
      } else if (sent == 2 * kBatch) {
        env.now = kSentAt + kTimeoutMs;
        phase = 2;
      }
    }
    // A probe that ignored its deadline would still be waiting: answer it, so that it returns
    // with the wrong result instead of hanging the test.
    if (!returned) pair.Send(Datagram(0, kOurIdentifier, kSequence, kSentAt));
  });
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t result = PingAwaitReply(probe, kSequence, kSentAt);
  returned = true;
  flood.join();
  EXPECT_EQ(result, kPingNothingReceived);
  EXPECT_EQ(phase, 2) << "returned before the deadline";
  EXPECT_EQ(probe.replySequence, kPingNotOurReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A clock that runs on by a millisecond each time it is read, as if every turn took that long.
class ClockRunsWhenRead : public testing_support::RecordingEnv {
 public:
  std::uint32_t GetTickCount() override { return now++; }
};

// A backlog of foreign datagrams longer than the time-out lasts: the probe stops at the deadline
// with the rest unread, even the late reply of ours queued behind them, instead of reading on
// while datagrams are there.
TEST_F(PingTest, BacklogOfForeignDatagramsIsCutOffAtTheDeadline) {
  constexpr std::uint16_t kSequence = 7;
  constexpr std::uint32_t kSentAt = 5000;
  constexpr std::uint32_t kTimeoutMs = 30;
  constexpr int kBacklog = 100;
  SocketPair pair;
  ASSERT_GE(pair.probeEnd, 0);
  const std::vector<std::uint8_t> foreign[] = {
      Datagram(0, 0x1234, kSequence, kSentAt),
      Datagram(0, kOurIdentifier, 6, kSentAt),
      Datagram(3, kOurIdentifier, kSequence, kSentAt),
  };
  for (int i = 0; i < kBacklog; ++i) ASSERT_TRUE(pair.Send(foreign[i % 3], MSG_DONTWAIT)) << i;
  ASSERT_TRUE(pair.Send(Datagram(0, kOurIdentifier, kSequence, kSentAt), MSG_DONTWAIT));
  ClockRunsWhenRead env;
  env.now = kSentAt;
  platform::ScopedEnv scoped(env);
  PingState probe = ProbeOn(pair.probeEnd, kRawForm, kTimeoutMs);

  EXPECT_EQ(PingAwaitReply(probe, kSequence, kSentAt), kPingNothingReceived);
  EXPECT_EQ(probe.replySequence, kPingNotOurReply);
  EXPECT_GE(env.now - kSentAt, kTimeoutMs);
  EXPECT_TRUE(pair.Pending()) << "read on past the deadline";
}

// ---- ICMP not permitted

TEST_F(PingTest, RefusedIcmpSocketsAreReportedAsNotPermitted) {
  struct RefusalCase {
    const char* name;
    PingSocketChoice choice;
    int rawErrno;
    int datagramErrno;
    std::vector<int> typesAsked{};
    bool notPermitted;
  };
  const RefusalCase cases[] = {
      {"no root, group outside the range",
       PingSocketChoice::kRawFirst,
       EPERM,
       EACCES,
       {SOCK_RAW, SOCK_DGRAM},
       true},
      {"raw refused with EACCES",
       PingSocketChoice::kRawFirst,
       EACCES,
       EPERM,
       {SOCK_RAW, SOCK_DGRAM},
       true},
      {"no root, no ICMP datagram sockets",
       PingSocketChoice::kRawFirst,
       EPERM,
       EPROTONOSUPPORT,
       {SOCK_RAW, SOCK_DGRAM},
       true},
      {"out of descriptors", PingSocketChoice::kRawFirst, EMFILE, EACCES, {SOCK_RAW}, false},
      {"datagram only, group outside the range",
       PingSocketChoice::kDatagramOnly,
       0,
       EACCES,
       {SOCK_DGRAM},
       true},
      {"datagram only, out of descriptors",
       PingSocketChoice::kDatagramOnly,
       0,
       EMFILE,
       {SOCK_DGRAM},
       false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingOpener refusing{.rawErrno = c.rawErrno, .datagramErrno = c.datagramErrno};
    SetPingSocketOpener(refusing.Opener());
    EXPECT_EQ(PingOpen("127.0.0.1", 3000, c.choice), 0);
    EXPECT_EQ(refusing.typesAsked, c.typesAsked);
    EXPECT_EQ(GetPingState().socket, -1);
    EXPECT_EQ(GetPingState().icmpNotPermitted, c.notPermitted);
    EXPECT_EQ(PingSend(), c.notPermitted ? kPingNotPermitted : kPingNoSocket);
    PingClose();
    EXPECT_FALSE(GetPingState().icmpNotPermitted);
    EXPECT_EQ(PingSend(), kPingNoSocket);
  }
}

// The next open starts afresh: a socket that opens clears what an earlier refusal recorded.
TEST_F(PingTest, OpenThatSucceedsForgetsAnEarlierRefusal) {
  RefusingOpener refusing{.rawErrno = EPERM, .datagramErrno = EACCES};
  SetPingSocketOpener(refusing.Opener());
  ASSERT_EQ(PingOpen("127.0.0.1", 3000), 0);
  ASSERT_TRUE(GetPingState().icmpNotPermitted);

  refusing.datagramErrno = 0;
  EXPECT_EQ(PingOpen("127.0.0.1", 3000), 1);
  EXPECT_GE(GetPingState().socket, 0);
  EXPECT_FALSE(GetPingState().icmpNotPermitted);
}

// ---- Another pinger on the same host
//
// Sends echo requests to the local host from a thread until stopped: every other one with another
// identifier, the rest with ours and sequence numbers that the probe never uses. The kernel
// answers them all, so a raw probe socket sees a stream of replies that are not its own.
class ConcurrentPinger {
 public:
  explicit ConcurrentPinger(std::uint16_t probeIdentifier) : probeIdentifier_(probeIdentifier) {
    socket_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket_ < 0) socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~ConcurrentPinger() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
  }
  ConcurrentPinger(const ConcurrentPinger&) = delete;
  ConcurrentPinger& operator=(const ConcurrentPinger&) = delete;

  bool Running() const { return socket_ >= 0; }
  int Sent() const { return sent_; }

 private:
  void Run() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t counter = 0;
    while (!stop_) {
      ++counter;
      const bool foreign = (counter & 1) != 0;
      std::vector<std::uint8_t> request = Datagram(
          8, foreign ? static_cast<std::uint16_t>(probeIdentifier_ ^ 0x5A5A) : probeIdentifier_,
          static_cast<std::uint16_t>(0x8000 | counter), 0, 0);
      Put16(request, 2, 0);
      const std::uint16_t checksum = PingChecksum(request.data(), request.size());
      std::memcpy(request.data() + 2, &checksum, sizeof checksum);
      if (sendto(socket_, request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&local), sizeof local) > 0) {
        ++sent_;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  std::uint16_t probeIdentifier_;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Probes in a row while another pinger keeps the host's ICMP traffic busy: each one gets the
// reply to its own request.
TEST_F(PingTest, ProbesSucceedWhileAnotherPingerFloodsTheLocalHost) {
  constexpr std::uint32_t kProbes = 30;
  ASSERT_TRUE(PingOpen("127.0.0.1", 3000) == 1 || GetPingState().icmpNotPermitted)
      << "the ICMP socket failed for another reason than privilege";
  if (GetPingState().socket < 0) GTEST_SKIP() << "ICMP sockets are not permitted to this user";
  ConcurrentPinger pinger(GetPingState().replyForm.identifier);
  if (!pinger.Running()) GTEST_SKIP() << "no second ICMP socket for the concurrent pinger";
  // Let the flood start before the first probe.
  while (pinger.Sent() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  int answered = 0;
  for (std::uint32_t sequence = 0; sequence < kProbes; ++sequence) {
    const std::int64_t result = PingSend();
    EXPECT_GE(result, 0) << "probe " << sequence;
    EXPECT_LT(result, 3000) << "probe " << sequence;
    EXPECT_EQ(GetPingState().replySequence, sequence);
    EXPECT_STREQ(GetPingState().replySourceText, "127.0.0.1");
    if (result >= 0) ++answered;
    // Room for foreign replies to queue up before the next request, as between two checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(answered, static_cast<int>(kProbes));
  EXPECT_GT(pinger.Sent(), 20);
}

// ---- Probes in a network of their own
//
// A private network namespace (root only) lets a test choose what the local host does without
// touching the machine's settings: whether the loopback interface is up, whether the kernel
// answers echo requests, and which groups may open ICMP datagram sockets. The probing child may
// also give up its privilege for raw sockets.

struct Network {
  bool loopbackUp;
  bool answersEcho;
  bool ourGroupMayPing = true;  // our group inside net.ipv4.ping_group_range
  bool rawAllowed = true;       // false: the child drops CAP_NET_RAW before it probes
};

struct ProbeReport {
  bool networkMade = false;
  int opened = 0;
  std::int64_t result = 0;
  bool icmpNotPermitted = false;
  std::uint32_t sequenceCounter = 0;
  bool ipHeaderIncluded = false;
  char replySourceText[20] = {};
};

bool WriteSetting(const char* path, const std::string& value) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(value.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

bool BringLoopbackUp() {
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
  close(control);
  return up;
}

// Still root by user and group, yet without CAP_NET_RAW the kernel refuses it raw sockets.
bool DropRawSocketPrivilege() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const std::uint32_t bit = 1u << (CAP_NET_RAW % 32);
  __user_cap_data_struct& word = data[CAP_NET_RAW / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

bool MakeNetwork(const Network& network) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const std::string group = std::to_string(getgid());
  // "1 0" is the empty range.
  const std::string groups = network.ourGroupMayPing ? group + " " + group : "1 0";
  return WriteSetting("/proc/sys/net/ipv4/ping_group_range", groups) &&
         WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", network.answersEcho ? "0" : "1") &&
         (!network.loopbackUp || BringLoopbackUp()) &&
         (network.rawAllowed || DropRawSocketPrivilege());
}

// Runs one probe of 127.0.0.1 in a child process inside a new network namespace.
ProbeReport ProbeInOwnNetwork(const Network& network, PingSocketChoice choice,
                              std::uint32_t timeoutMs) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    ProbeReport report;
    report.networkMade = MakeNetwork(network);
    if (report.networkMade) {
      report.opened = PingOpen("127.0.0.1", timeoutMs, choice);
      report.result = PingSend();
      const PingState& state = GetPingState();
      report.icmpNotPermitted = state.icmpNotPermitted;
      report.sequenceCounter = state.sequenceCounter;
      report.ipHeaderIncluded = state.replyForm.ipHeaderIncluded;
      std::memcpy(report.replySourceText, state.replySourceText, sizeof report.replySourceText);
      PingClose();
    }
    const bool reported = write(channel[1], &report, sizeof report) == sizeof report;
    _exit(reported ? 0 : 1);
  }
  close(channel[1]);
  ProbeReport report;
  const ssize_t got = child > 0 ? read(channel[0], &report, sizeof report) : -1;
  close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof report)) << "the probing child did not report";
  return report;
}

constexpr const char* kNeedsOwnNetwork =
    "needs a private network namespace (root: unshare CLONE_NEWNET and its net.ipv4 settings)";

// The unprivileged path: no IP header before the message, the kernel's identifier in the reply.
TEST_F(PingTest, DatagramSocketProbesTheLocalHost) {
  const ProbeReport report = ProbeInOwnNetwork({.loopbackUp = true, .answersEcho = true},
                                               PingSocketChoice::kDatagramOnly, 3000);
  if (!report.networkMade) GTEST_SKIP() << kNeedsOwnNetwork;
  EXPECT_EQ(report.opened, 1);
  EXPECT_FALSE(report.ipHeaderIncluded);
  EXPECT_GE(report.result, 0);
  EXPECT_STREQ(report.replySourceText, "127.0.0.1");
}

// A host that never answers gives -2 after the time-out (the raw socket does not take our own
// request for the answer).
TEST_F(PingTest, SilentHostTimesOut) {
  const ProbeReport report = ProbeInOwnNetwork({.loopbackUp = true, .answersEcho = false},
                                               PingSocketChoice::kRawFirst, 200);
  if (!report.networkMade) GTEST_SKIP() << kNeedsOwnNetwork;
  EXPECT_EQ(report.opened, 1);
  EXPECT_EQ(report.result, kPingNothingReceived);
  EXPECT_STREQ(report.replySourceText, "");
}

// A request that cannot be sent gives -1 and does not use up a sequence number.
TEST_F(PingTest, UnsentRequestGivesBackItsSequenceNumber) {
  const ProbeReport report = ProbeInOwnNetwork({.loopbackUp = false, .answersEcho = true},
                                               PingSocketChoice::kRawFirst, 200);
  if (!report.networkMade) GTEST_SKIP() << kNeedsOwnNetwork;
  EXPECT_EQ(report.opened, 1);
  EXPECT_EQ(report.result, kPingNoSocket);
  EXPECT_EQ(report.sequenceCounter, 0u);
}

// Neither the raw socket nor the datagram socket is allowed: the probe says so instead of
// reporting the host as silent, and does so at once.
TEST_F(PingTest, ProbeWithoutIcmpPermissionReportsNotPermitted) {
  const auto start = std::chrono::steady_clock::now();
  const ProbeReport report = ProbeInOwnNetwork(
      {.loopbackUp = true, .answersEcho = true, .ourGroupMayPing = false, .rawAllowed = false},
      PingSocketChoice::kRawFirst, 3000);
  if (!report.networkMade) GTEST_SKIP() << kNeedsOwnNetwork;
  EXPECT_EQ(report.opened, 0);
  EXPECT_TRUE(report.icmpNotPermitted);
  EXPECT_EQ(report.result, kPingNotPermitted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace bus
