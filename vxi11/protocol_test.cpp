#include "vxi11/protocol.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel_signal.h"
#include "vxi11/socket_system.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

namespace vxi11 {
namespace {

using namespace std::chrono_literals;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

std::string Word(std::uint32_t value) {
  return Bytes({static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
                static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)});
}

template <class Message>
std::string Body(const Message& message) {
  XdrWriter writer;
  Put(writer, message);
  return std::string(writer.Body());
}

TEST(XdrTest, OpaqueIsLengthPrefixedAndPaddedToWholeWords) {
  XdrWriter writer;
  writer(std::string_view("abcde"));
  writer(std::string_view("abcd"));
  writer(std::string_view());
  EXPECT_EQ(writer.Body(), Word(5) + "abcde" + Bytes({0, 0, 0}) + Word(4) + "abcd" + Word(0));
}

// A record larger than the room the writer starts with (a long write's data) grows on the way;
// the mark counts every byte after it, and a writer is empty again once its record is taken.
TEST(XdrTest, RecordsOfEverySizeCarryTheirWholeBody) {
  for (const std::size_t length : {0u, 1u, 3u, 236u, 240u, 241u, 252u, 253u, 4096u, 70000u}) {
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + i % 26);
    XdrWriter writer;
    for (int round = 0; round < 2; ++round) {
      writer(std::uint32_t{7});
      writer(std::string_view(data));
      writer(std::uint32_t{9});
      const std::string padding((4 - length % 4) % 4, '\0');
      const std::string body =
          Word(7) + Word(static_cast<std::uint32_t>(length)) + data + padding + Word(9);
      EXPECT_EQ(writer.Body(), body) << length;
      const std::string record = Word(0x80000000u | static_cast<std::uint32_t>(body.size())) + body;
      EXPECT_EQ(writer.Record(), record) << length << " round " << round;
      EXPECT_EQ(writer.TakeRecord(), record) << length << " round " << round;
      EXPECT_EQ(writer.Body(), "") << length;
    }
  }
}

// The wire form of a whole GETPORT call, record mark included, as a portmapper expects it.
TEST(XdrTest, GetPortCallRecordHasTheStandardLayout) {
  const std::string record =
      CallRecord({0x01020304, kPortmapperProgram, kPortmapperVersion, kPortmapperGetPort},
                 PortmapMapping{kCoreProgram, kVxi11Version, kProtocolTcp, 0});
  const std::string body = Word(0x01020304) + Word(0) + Word(2) + Word(100000) + Word(2) + Word(3) +
                           Word(0) + Word(0) + Word(0) +
                           Word(0) +  // AUTH_NULL credential, verifier
                           Word(0x0607AF) + Word(1) + Word(6) + Word(0);
  EXPECT_EQ(record, Word(0x80000000u | static_cast<std::uint32_t>(body.size())) + body);

  XdrReader reader(std::string_view(record).substr(4));
  CallHeader call;
  PortmapMapping mapping;
  ASSERT_TRUE(GetCall(reader, call));
  ASSERT_TRUE(Get(reader, mapping));
  EXPECT_EQ(call.procedure, kPortmapperGetPort);
  EXPECT_EQ(mapping.program, kCoreProgram);
  EXPECT_EQ(mapping.protocol, kProtocolTcp);
}

// DUMP's lists chain their entries: TRUE before each, FALSE after the last; an empty list is FALSE.
TEST(XdrTest, ListsChainEntriesWithTrueAndEndWithFalse) {
  EXPECT_EQ(Body(PortmapList{}), Word(0));
  EXPECT_EQ(
      Body(PortmapList{{{kCoreProgram, 1, kProtocolTcp, 1025}, {100000, 2, kProtocolUdp, 111}}}),
      Word(1) + Word(0x0607AF) + Word(1) + Word(6) + Word(1025) + Word(1) + Word(100000) + Word(2) +
          Word(17) + Word(111) + Word(0));
  EXPECT_EQ(Body(RpcbList{{{kCoreProgram, 1, "tcp", "127.0.0.1.4.1", "dxq"}}}),
            Word(1) + Word(0x0607AF) + Word(1) + Word(3) + "tcp" + Bytes({0}) + Word(13) +
                "127.0.0.1.4.1" + Bytes({0, 0, 0}) + Word(3) + "dxq" + Bytes({0}) + Word(0));

  const std::string dump =
      Body(RpcbList{{{kCoreProgram, 1, "tcp", "a", "b"}, {100000, 4, "udp", "c", "d"}}});
  XdrReader reader(dump);
  RpcbList list;
  ASSERT_TRUE(Get(reader, list));
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].version, 4u);
  EXPECT_EQ(list.entries[1].netid, "udp");
  EXPECT_EQ(list.entries[1].owner, "d");
  EXPECT_EQ(reader.remaining(), 0u);

  // A "more" word that is not a boolean breaks the list.
  const std::string notBoolean = Word(2);
  XdrReader badMore(notBoolean);
  EXPECT_FALSE(Get(badMore, list));
}

TEST(UniversalAddressTest, HostAndPortRoundTrip) {
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* address;
  };
  const Case cases[] = {
      {"127.0.0.1", 111, "127.0.0.1.0.111"},           {"127.0.0.2", 1025, "127.0.0.2.4.1"},
      {"10.20.30.40", 65535, "10.20.30.40.255.255"},   {"0.0.0.0", 0, "0.0.0.0.0.0"},
      {"255.255.255.255", 256, "255.255.255.255.1.0"},
  };
  for (const Case& c : cases) {
    in_addr host{};
    ASSERT_TRUE(ResolveHost(c.host, host)) << c.host;
    EXPECT_EQ(UniversalAddress(host, c.port), c.address);
    in_addr parsedHost{};
    std::uint16_t parsedPort = 0;
    ASSERT_TRUE(ParseUniversalAddress(c.address, parsedHost, parsedPort)) << c.address;
    EXPECT_EQ(parsedHost.s_addr, host.s_addr) << c.address;
    EXPECT_EQ(parsedPort, c.port) << c.address;
  }
}

TEST(UniversalAddressTest, MalformedAddressesAreRefused) {
  const char* const malformed[] = {
      "",                  // nothing
      "127.0.0.1.4",       // five fields
      "127.0.0.1.4.1.1",   // seven fields
      "127.0.0.1.4.256",   // a field beyond a byte
      "127.0.0.1.4.",      // an empty field at the end
      ".127.0.0.1.4.1",    // an empty field at the start
      "127.0..1.4.1",      // an empty field inside
      "127.0.0.1.4.1x",    // not a digit
      "127.0.0.1.-4.1",    // a sign
      "127.0.0.1.0004.1",  // four digits
      "[::1].4.1",         // an IPv6 host
      "localhost.4.1",     // a name
  };
  for (const char* address : malformed) {
    in_addr host{};
    std::uint16_t port = 0;
    EXPECT_FALSE(ParseUniversalAddress(address, host, port)) << '"' << address << '"';
  }
}

// Device_GenericParms puts the lock time-out before the io time-out, unlike read and write.
TEST(XdrTest, GenericParmsOrderLockBeforeIoTimeout) {
  EXPECT_EQ(Body(DeviceGenericParms{7, 1, 2, 3}), Word(7) + Word(1) + Word(2) + Word(3));
}

TEST(XdrTest, ReplyHeaderReadsAcceptedDeniedAndMismatch) {
  ReplyHeader header;
  const std::string accepted = ReplyRecord(9, DeviceError{4}).substr(4);
  XdrReader success(accepted);
  ASSERT_TRUE(GetReply(success, header));
  EXPECT_TRUE(header.accepted);
  EXPECT_EQ(header.acceptStat, kSuccess);
  DeviceError error;
  ASSERT_TRUE(Get(success, error));
  EXPECT_EQ(error.error, 4u);

  const std::string denied = Word(9) + Word(1) + Word(1) + Word(0) + Word(2) + Word(2);
  XdrReader deniedReader(denied);
  ASSERT_TRUE(GetReply(deniedReader, header));
  EXPECT_FALSE(header.accepted);

  const std::string mismatch = ErrorReplyRecord(9, kProgramMismatch, 1).substr(4);
  XdrReader mismatchReader(mismatch);
  ASSERT_TRUE(GetReply(mismatchReader, header));
  EXPECT_EQ(header.acceptStat, kProgramMismatch);
  EXPECT_EQ(header.lowVersion, 1u);
  EXPECT_EQ(header.highVersion, 1u);

  // A range of versions: the lowest, then the highest, after the accept status.
  const std::string range = ErrorReplyRecord(9, kProgramMismatch, 2, 4).substr(4);
  EXPECT_EQ(range, Word(9) + Word(1) + Word(0) + Word(0) + Word(0) + Word(kProgramMismatch) +
                       Word(2) + Word(4));
  XdrReader rangeReader(range);
  ASSERT_TRUE(GetReply(rangeReader, header));
  EXPECT_EQ(header.lowVersion, 2u);
  EXPECT_EQ(header.highVersion, 4u);
  XdrReader cutRange(std::string_view(range).substr(0, range.size() - 4));
  EXPECT_FALSE(GetReply(cutRange, header));

  const std::string call = Word(9) + Word(0) + Word(0);
  XdrReader callAsReply(call);
  EXPECT_FALSE(GetReply(callAsReply, header));
}

// One decoder per message layout; each returns whether the bytes parse.
struct Decoder {
  const char* name;
  std::string valid;  // a well-formed body
  std::function<bool(std::string_view)> decode;
};

template <class Message>
Decoder MakeDecoder(const char* name, const Message& example) {
  return {name, Body(example), [](std::string_view bytes) {
            XdrReader reader(bytes);
            Message message;
            return Get(reader, message);
          }};
}

std::vector<Decoder> Decoders() {
  return {
      MakeDecoder("CreateLinkParms", CreateLinkParms{1, false, 0, "inst0"}),
      MakeDecoder("CreateLinkResp", CreateLinkResp{0, 3, 0, 1024}),
      MakeDecoder("DeviceWriteParms", DeviceWriteParms{3, 1000, 0, kFlagEnd, "*IDN?\n"}),
      MakeDecoder("DeviceWriteResp", DeviceWriteResp{0, 6}),
      MakeDecoder("DeviceReadParms", DeviceReadParms{3, 100, 1000, 0, 0, 0}),
      MakeDecoder("DeviceReadResp", DeviceReadResp{0, kReasonEnd, "DXQ,SIM,1,1.0\n"}),
      MakeDecoder("DeviceReadStbResp", DeviceReadStbResp{0, 0x40}),
      MakeDecoder("DeviceEnableSrqParms", DeviceEnableSrqParms{3, true, "abc"}),
      MakeDecoder("DeviceRemoteFunc", DeviceRemoteFunc{0x7F000001, 4000, kInterruptProgram, 1, 0}),
      MakeDecoder("DeviceSrqParms", DeviceSrqParms{"handle"}),
      MakeDecoder("PortmapMapping", PortmapMapping{kCoreProgram, 1, kProtocolTcp, 1025}),
      MakeDecoder("PortmapList", PortmapList{{{kCoreProgram, 1, kProtocolTcp, 1025},
                                              {100000, 2, kProtocolUdp, 111}}}),
      MakeDecoder("RpcbMapping", RpcbMapping{kCoreProgram, 1, "tcp", "127.0.0.1.4.1", "dxq-sim"}),
      MakeDecoder("RpcbList", RpcbList{{{kCoreProgram, 1, "tcp", "127.0.0.1.4.1", "o"},
                                        {100000, 4, "udp", "127.0.0.1.0.111", ""}}}),
      MakeDecoder("RpcbAddress", RpcbAddress{"127.0.0.1.4.1"}),
      MakeDecoder("RpcbEntryList",
                  RpcbEntryList{{{"127.0.0.1.4.1", "tcp", kSemanticsStream, "inet", "tcp"}}}),
      MakeDecoder("RpcbTime", RpcbTime{1700000000}),
      {"CallHeader", std::string(CallRecord({1, kCoreProgram, 1, kDeviceRead}, Empty{})).substr(4),
       [](std::string_view bytes) {
         XdrReader reader(bytes);
         CallHeader call;
         return GetCall(reader, call);
       }},
  };
}

// Every proper prefix of a message is refused; ASan catches a read past the end.
TEST(XdrTest, EveryTruncationOfEveryMessageIsRefused) {
  for (const Decoder& decoder : Decoders()) {
    ASSERT_TRUE(decoder.decode(decoder.valid)) << decoder.name;
    for (std::size_t length = 0; length < decoder.valid.size(); ++length) {
      // A copy of exactly `length` bytes, so that a read beyond it leaves the allocation.
      const std::string prefix = decoder.valid.substr(0, length);
      EXPECT_FALSE(decoder.decode(prefix)) << decoder.name << " cut to " << length;
    }
  }
}

TEST(XdrTest, OpaqueLengthsBeyondTheBufferOrLimitAreRefused) {
  struct Case {
    const char* fault;
    std::string bytes;
    std::size_t limit;
  };
  const Case cases[] = {
      {"length far beyond the buffer", Word(0xFFFFFFFFu) + "abcd", 1u << 20},
      {"length one beyond the buffer", Word(5) + "abcd", 1u << 20},
      {"padding missing", Word(5) + "abcde", 1u << 20},
      {"length beyond the caller's limit", Word(41) + std::string(44, 'x'), kMaxSrqHandle},
      {"no length word", Bytes({0, 0}), 1u << 20},
  };
  for (const Case& c : cases) {
    XdrReader reader(c.bytes);
    EXPECT_TRUE(reader.Opaque(c.limit).empty()) << c.fault;
    EXPECT_FALSE(reader.ok()) << c.fault;
  }
}

TEST(XdrTest, NarrowFieldsOutOfRangeAreRefused) {
  const std::string enableTwo = Word(0) + Word(2) + Word(0);  // Device_EnableSrqParms
  const std::string portTooLarge = Word(0) + Word(1) + Word(0x10000) + Word(0);  // Create_LinkResp
  const std::string stbTooLarge = Word(0) + Word(0x100);
  XdrReader badBool(enableTwo);
  DeviceEnableSrqParms srq;
  EXPECT_FALSE(Get(badBool, srq));
  XdrReader badPort(portTooLarge);
  CreateLinkResp link;
  EXPECT_FALSE(Get(badPort, link));
  XdrReader badStb(stbTooLarge);
  DeviceReadStbResp stb;
  EXPECT_FALSE(Get(badStb, stb));
}

// Random bytes in a loop: decoding never crashes, and data views stay inside the input.
TEST(XdrTest, RandomInputNeverLeadsOutsideTheBuffer) {
  std::mt19937 random(20240611);
  std::vector<Decoder> decoders = Decoders();
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 64, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? random() : random() % 8);
    for (const Decoder& decoder : decoders) decoder.decode(bytes);
    XdrReader reader(bytes);
    DeviceReadResp reply;
    if (Get(reader, reply)) {
      EXPECT_GE(reply.data.data(), bytes.data());
      EXPECT_LE(reply.data.data() + reply.data.size(), bytes.data() + bytes.size());
    }
  }
}

// --- Record marking over a connected socket pair

class RecordStreamTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    // Winsock has no socketpair: a connection over loopback, as ConnectTcp and AcceptTcp make it.
    in_addr loopback{};
    ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
    const Socket listener = ListenTcp(SocketAddress(loopback, 0));
    sockaddr_in bound{};
    ASSERT_TRUE(LocalAddress(listener.fd(), bound));
    IoResult result;
    writer_ = ConnectTcp(bound, Clock::now() + 5s, result);
    ASSERT_EQ(result, IoResult::kOk);
    reader_ = AcceptTcp(listener.fd(), Clock::now() + 5s, result);
    ASSERT_EQ(result, IoResult::kOk);
#else
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    reader_ = Socket(fds[0]);
    writer_ = Socket(fds[1]);
#endif
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(SendAll(writer_.fd(), bytes, Clock::now() + 5s), IoResult::kOk);
  }
  IoResult Receive(std::chrono::milliseconds wait = 2000ms) {
    std::string_view view;
    const IoResult result = stream_.Receive(reader_.fd(), Clock::now() + wait, view);
    record_ = std::string(view);
    return result;
  }
  static std::string Fragment(const std::string& bytes, bool last) {
    return Word((last ? 0x80000000u : 0) | static_cast<std::uint32_t>(bytes.size())) + bytes;
  }

  Socket reader_;
  Socket writer_;
  RecordStream stream_;
  std::string record_;
};

TEST_F(RecordStreamTest, AssemblesFragmentsAndKeepsTheNextRecord) {
  Write(Fragment("abc", false) + Fragment("", false) + Fragment("defg", true) +
        Fragment("next", true));
  ASSERT_EQ(Receive(), IoResult::kOk);
  EXPECT_EQ(record_, "abcdefg");
  ASSERT_EQ(Receive(), IoResult::kOk);
  EXPECT_EQ(record_, "next");
}

// A record cut by a time-out, even between fragments, is completed by the next call.
TEST_F(RecordStreamTest, ResumesARecordCutByATimeOut) {
  const std::string bytes = Fragment("first-", false) + Fragment("second", true);
  for (std::size_t cut : {std::size_t{2}, std::size_t{7}, std::size_t{10}, std::size_t{14}}) {
    Write(bytes.substr(0, cut));
    EXPECT_EQ(Receive(20ms), IoResult::kTimeout) << cut;
    Write(bytes.substr(cut));
    ASSERT_EQ(Receive(), IoResult::kOk) << cut;
    EXPECT_EQ(record_, "first-second") << cut;
  }
}

TEST_F(RecordStreamTest, RefusesAnOversizedRecordWithoutWaitingForIt) {
  const auto start = Clock::now();
  Write(Word(0x80000000u | static_cast<std::uint32_t>(kMaxRecordSize + 1)));
  EXPECT_EQ(Receive(5000ms), IoResult::kMalformed);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(RecordStreamTest, RefusesFragmentsThatTogetherExceedTheLimit) {
  const std::string half(kMaxRecordSize / 2 + 1, 'x');
  // The reader gives up after the first fragment, and its closing ends the writer's send.
  std::thread writer([&] {
    (void)SendAll(writer_.fd(), Fragment(half, false) + Fragment(half, true), Clock::now() + 5s);
  });
  EXPECT_EQ(Receive(), IoResult::kMalformed);
  reader_.Close();
  writer.join();
}

TEST_F(RecordStreamTest, TakesARecordOfTheLargestSize) {
  const std::string largest(kMaxRecordSize, 'y');
  std::thread writer([&] { Write(Fragment(largest, true)); });
  ASSERT_EQ(Receive(), IoResult::kOk);
  writer.join();
  EXPECT_EQ(record_, largest);
}

TEST_F(RecordStreamTest, TruncatedRecordThenCloseIsClosed) {
  for (const std::string& truncated : {Bytes({0x80, 0}), Fragment("abcdef", true).substr(0, 7)}) {
    SetUp();
    stream_.Reset();
    Write(truncated);
    writer_.Close();
    EXPECT_EQ(Receive(), IoResult::kClosed);
  }
}

TEST_F(RecordStreamTest, SilentPeerTimesOutAtTheDeadline) {
  const auto start = Clock::now();
  EXPECT_EQ(Receive(150ms), IoResult::kTimeout);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 400ms);
}

TEST_F(RecordStreamTest, CancelSignalEndsTheWait) {
  platform::CancelSignal cancel;
  ASSERT_TRUE(cancel.valid());
  std::thread raiser([&] {
    std::this_thread::sleep_for(50ms);
    cancel.Raise();
  });
  std::string_view view;
  EXPECT_EQ(stream_.Receive(reader_.fd(), kNoDeadline, view, cancel.handle()), IoResult::kClosed);
  raiser.join();
}

TEST_F(RecordStreamTest, SendToAPeerThatDoesNotReadStopsAtTheDeadline) {
  const std::string lots(16 << 20, 'z');
  auto start = Clock::now();
  EXPECT_EQ(SendAll(writer_.fd(), lots, start + 100ms), IoResult::kTimeout);
  EXPECT_LT(Clock::now() - start, 1s);
  // The same given as a time-out: the socket is full from the first byte on.
  start = Clock::now();
  EXPECT_EQ(SendAll(writer_.fd(), lots, 100ms), IoResult::kTimeout);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_LT(Clock::now() - start, 1s);
}

// One stream waits on its socket with deadlines of every length in turn; a time-out kept on the
// socket from an earlier wait must neither end a later one late nor end it before its bytes come.
TEST_F(RecordStreamTest, EachWaitKeepsItsOwnDeadline) {
  struct Turn {
    std::chrono::milliseconds wait;
    std::chrono::milliseconds sendAfter;  // negative: nothing is sent
  };
  const Turn turns[] = {
      {2000ms, 0ms},     // a long wait that its record ends at once
      {150ms, -1ms},     // then a short one must end at its own deadline
      {150ms, -1ms},     // and again with the time-out it left
      {1000ms, 400ms},   // a longer one outlasts the shorter time-out left on the socket
      {100ms, -1ms},     // and a short one after it is short again
      {3000ms, 1200ms},  // a wait of its own length
  };
  for (const Turn& turn : turns) {
    std::thread writer;
    if (turn.sendAfter >= 0ms) {
      writer = std::thread([this, turn] {
        std::this_thread::sleep_for(turn.sendAfter);
        Write(Fragment("late", true));
      });
    }
    const auto start = Clock::now();
    const IoResult result = Receive(turn.wait);
    const auto elapsed = Clock::now() - start;
    if (writer.joinable()) writer.join();
    if (turn.sendAfter >= 0ms) {
      EXPECT_EQ(result, IoResult::kOk) << turn.wait.count();
      EXPECT_EQ(record_, "late");
      EXPECT_GE(elapsed, turn.sendAfter) << turn.wait.count();
    } else {
      EXPECT_EQ(result, IoResult::kTimeout) << turn.wait.count();
      EXPECT_GE(elapsed, turn.wait) << turn.wait.count();
      EXPECT_LT(elapsed, turn.wait + 250ms) << turn.wait.count();
    }
  }
}

// The processor time of the process so far.
double ProcessorMs() {
#if defined(_WIN32)
  // The C library's clock() counts the time since the start there, not the processor's.
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& time) {  // 100 ns each
    return static_cast<double>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                               time.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 10000.0;
#else
  return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

// On a socket that does not block, the wait is a poll, not a loop of receives that come back
// empty at once.
TEST_F(RecordStreamTest, ANonBlockingSocketWaitsWithoutSpinning) {
  ASSERT_TRUE(net::SetBlocking(reader_.fd(), false));
  const double cpuBefore = ProcessorMs();
  const auto start = Clock::now();
  EXPECT_EQ(Receive(300ms), IoResult::kTimeout);
  EXPECT_GE(Clock::now() - start, 300ms);
  const double cpuMs = ProcessorMs() - cpuBefore;
  EXPECT_LT(cpuMs, 100.0) << "the wait took the processor";
  Write(Fragment("there", true));
  ASSERT_EQ(Receive(), IoResult::kOk);
  EXPECT_EQ(record_, "there");
}

// A peer that sends without pause what a call must skip, empty fragments or replies to other
// calls, ends the call: the stream is out of step, and no clock has to run for that.
TEST_F(RecordStreamTest, AFloodOfEmptyFragmentsOrStaleRepliesEndsTheCall) {
  const std::string emptyFragment = Fragment("", false);
  const std::string staleReply = ReplyRecord(0xDEAD, DeviceError{});
  for (const std::string* flood : {&emptyFragment, &staleReply}) {
    SetUp();
    stream_.Reset();
    std::string burst;
    for (std::size_t i = 0; i <= kMaxStaleReplies + kMaxEmptyFragments; ++i) burst += *flood;
    std::thread writer([&] { (void)SendAll(writer_.fd(), burst, Clock::now() + 5s); });
    RpcClient client(std::move(reader_));
    DeviceError error;
    const auto start = Clock::now();
    EXPECT_EQ(client.Call(kCoreProgram, kVxi11Version, kDeviceClear, DeviceGenericParms{}, error,
                          Clock::now() + 5s),
              IoResult::kMalformed);
    EXPECT_LT(Clock::now() - start, 1s) << "long before the deadline";
    EXPECT_FALSE(client.connected()) << "out of step: closed";
    writer.join();
  }
}

}  // namespace
}  // namespace vxi11
