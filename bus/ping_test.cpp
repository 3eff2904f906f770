#include "bus/ping.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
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
  void TearDown() override { PingClose(); }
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
  ASSERT_EQ(PingOpen("127.0.0.1", 3000), 1);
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
    for (std::size_t i = 12; i < kPingPacketSize; ++i)
      EXPECT_EQ(request[i], 0x45) << i;
  }
  PingClose();
  EXPECT_EQ(PingSend(), kPingNoSocket);
}

TEST_F(PingTest, FailedOpenLeavesNoSocket) {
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

// ---- Probes in a network of their own
//
// A private network namespace (root only) lets a test choose what the local host does without
// touching the machine's settings: whether the loopback interface is up, whether the kernel
// answers echo requests, and which groups may open ICMP datagram sockets.

struct Network {
  bool loopbackUp;
  bool answersEcho;
};

struct ProbeReport {
  bool networkMade = false;
  int opened = 0;
  std::int64_t result = 0;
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

bool MakeNetwork(const Network& network) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const std::string group = std::to_string(getgid());
  return WriteSetting("/proc/sys/net/ipv4/ping_group_range", group + " " + group) &&
         WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", network.answersEcho ? "0" : "1") &&
         (!network.loopbackUp || BringLoopbackUp());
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

}  // namespace
}  // namespace bus
