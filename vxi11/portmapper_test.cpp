/*
 * Tests the portmapper end to end over loopback TCP and UDP. The fixture registers a core channel
 * on TCP, starts the server on a system-chosen port and acts as a client: CallMessage builds a
 * call with a fresh xid, Ask sends it and checks the reply's xid, and Call also requires SUCCESS
 * and decodes the results from a copy that stays valid until the next call. Each test covers one
 * group of procedures, the refusals or malformed input.
 */
#include "vxi11/portmapper.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <tuple>

#include "vxi11/socket_system.h"

namespace vxi11 {
namespace {

using namespace std::chrono_literals;

// The transport a test call travels on, apart from the protocol numbers the calls name.
enum class Transport { kTcp, kUdp };

const char* Name(Transport transport) { return transport == Transport::kTcp ? "tcp" : "udp"; }

// The core channel as the bench registers it.
constexpr std::uint16_t kCorePort = 4321;

// A small portmapper client for both transports: one call, its reply header, and the results
// read from a copy of the reply that stays valid until the next call.
class PortmapperServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before Start, so the core entry precedes the portmapper's own; on TCP only, so
    // UDP lookups for it find nothing.
    portmapper_.Register(kCoreProgram, kVxi11Version, kCorePort);
    // Port 0 lets the system pick a port free for both transports, so the tests need neither
    // privilege nor a fixed port.
    ASSERT_TRUE(portmapper_.Start("127.0.0.1", 0));
    ASSERT_TRUE(ResolveHost("127.0.0.1", loopback_));
  }

  // Sends a call message (no record mark) and gives the reply message; empty when none came.
  std::string Exchange(Transport transport, const std::string& message) {
    // One deadline covers connect, send and receive, so a silent server fails the exchange within
    // 2 s instead of hanging it.
    const Deadline deadline = Now() + 2s;
    const sockaddr_in peer = SocketAddress(loopback_, portmapper_.port());
    if (transport == Transport::kTcp) {
      IoResult result;
      Socket socket = ConnectTcp(peer, deadline, result);
      // The TCP record mark sets the top bit for the last fragment and keeps the length in the low
      // 31 bits, in network order; a 40-byte message gets 0x80000028.
      const std::uint32_t mark =
          htonl(0x80000000u | static_cast<std::uint32_t>(message.size()));  // one fragment
      const std::string record =
          std::string(reinterpret_cast<const char*>(&mark), sizeof mark) + message;
      if (!socket.valid() || SendAll(socket.fd(), record, deadline) != IoResult::kOk) return {};
      RecordStream stream;
      std::string_view reply;
      if (stream.Receive(socket.fd(), deadline, reply) != IoResult::kOk) return {};
      return std::string(reply);
    }
    // A fresh socket on an ephemeral loopback port for each call, so a late reply to an earlier
    // call cannot be read as this one's.
    Socket socket = BindUdp(SocketAddress(loopback_, 0));
    if (sendto(socket.fd(), message.data(), static_cast<int>(message.size()), 0,
               reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer) != static_cast<int>(message.size()) ||
        WaitFor(socket.fd(), POLLIN, Now() + 1s) != IoResult::kOk) {
      return {};
    }
    // 64 KiB holds any UDP payload; the buffer is trimmed to what arrived, and an error or empty
    // read gives an empty reply.
    std::string reply(64 * 1024, '\0');
    const std::ptrdiff_t got = net::ReceiveNow(socket.fd(), reply.data(), reply.size());
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return reply;
  }

  template <class Arguments>
  static std::string CallMessage(std::uint32_t version, std::uint32_t procedure,
                                 const Arguments& arguments) {
    // CallRecord frames the message for TCP; the mark is cut off here and Exchange adds its own,
    // so one message serves both transports.
    return CallRecord({++xid_, kPortmapperProgram, version, procedure}, arguments)
        .substr(kRecordMarkSize);
  }

  // The header of the reply to a call; false when none came or it does not parse or match.
  bool Ask(Transport transport, const std::string& message, ReplyHeader& header) {
    reply_ = Exchange(transport, message);
    XdrReader reader(reply_);
    // The xid check ties the reply to the last xid_ taken, so messages built elsewhere must take
    // ++xid_ too, as the truncation test does.
    if (!GetReply(reader, header) || header.xid != xid_) return false;
    // Whatever follows the header is the results; they are copied so that views decoded from them
    // stay valid until the next Ask replaces both strings.
    results_ = std::string(reply_.substr(reply_.size() - reader.remaining()));
    return true;
  }

  // A call that must succeed; its results, which may point into results_.
  template <class Arguments, class Results>
  ::testing::AssertionResult Call(Transport transport, std::uint32_t version,
                                  std::uint32_t procedure, const Arguments& arguments,
                                  Results& results) {
    ReplyHeader header;
    if (!Ask(transport, CallMessage(version, procedure, arguments), header)) {
      return ::testing::AssertionFailure() << "no reply over " << Name(transport);
    }
    if (!header.accepted || header.acceptStat != kSuccess) {
      return ::testing::AssertionFailure()
             << "accept status " << header.acceptStat << " over " << Name(transport);
    }
    XdrReader reader(results_);
    // Trailing bytes fail the call too, so results that decode from only a prefix of the reply do
    // not pass.
    if (!Get(reader, results) || reader.remaining() != 0) {
      return ::testing::AssertionFailure() << "results do not parse over " << Name(transport);
    }
    return ::testing::AssertionSuccess();
  }

  std::string AddressOf(std::uint16_t port) const { return UniversalAddress(loopback_, port); }

  Portmapper portmapper_;
  in_addr loopback_{};
  std::string reply_;
  std::string results_;
  // Static, so shared by every test in the process; each call message takes the next number after
  // 0x5000.
  static inline std::uint32_t xid_ = 0x5000;
};

constexpr Transport kTransports[] = {Transport::kTcp, Transport::kUdp};

// A client that asks a version we lack learns which ones we have; an unknown procedure or program
// is refused in its own words, and NULL answers in every version.
TEST_F(PortmapperServerTest, RefusesWhatItDoesNotServeAndAnswersNullInEveryVersion) {
  struct Case {
    std::uint32_t program;
    std::uint32_t version;
    std::uint32_t procedure;
    std::uint32_t acceptStat;
  };
  // Versions 1 and 5 lie outside 2 to 4 and get PROG_MISMATCH, the core program is not served here
  // at all, and procedures that register, unregister, forward or report statistics are refused.
  const Case cases[] = {
      {kPortmapperProgram, 1, kNullProcedure, kProgramMismatch},
      {kPortmapperProgram, 5, kRpcbindGetAddr, kProgramMismatch},
      {kCoreProgram, kVxi11Version, kNullProcedure, kProgramUnavailable},
      {kPortmapperProgram, 2, kNullProcedure, kSuccess},
      {kPortmapperProgram, 3, kNullProcedure, kSuccess},
      {kPortmapperProgram, 4, kNullProcedure, kSuccess},
      {kPortmapperProgram, 2, 1, kProcedureUnavailable},  // SET: nobody registers from outside
      {kPortmapperProgram, 2, 2, kProcedureUnavailable},  // UNSET
      {kPortmapperProgram, 2, 5, kProcedureUnavailable},  // CALLIT
      {kPortmapperProgram, 2, kRpcbindGetTime, kProcedureUnavailable},
      {kPortmapperProgram, 3, 1, kProcedureUnavailable},                    // SET
      {kPortmapperProgram, 3, kRpcbindGetVersAddr, kProcedureUnavailable},  // version 4 only
      {kPortmapperProgram, 3, kRpcbindGetAddrList, kProcedureUnavailable},  // version 4 only
      {kPortmapperProgram, 4, 5, kProcedureUnavailable},                    // CALLIT
      {kPortmapperProgram, 4, 12, kProcedureUnavailable},                   // GETSTAT
  };
  for (const Transport transport : kTransports) {
    for (const Case& c : cases) {
      // Each call takes a new xid, so Ask can tell this reply from any earlier one.
      const std::string message =
          CallRecord({++xid_, c.program, c.version, c.procedure}, Empty{}).substr(kRecordMarkSize);
      ReplyHeader header;
      const auto where = ::testing::Message()
                         << Name(transport) << " program " << c.program << " version " << c.version
                         << " procedure " << c.procedure;
      ASSERT_TRUE(Ask(transport, message, header)) << where;
      EXPECT_TRUE(header.accepted) << where;
      EXPECT_EQ(header.acceptStat, c.acceptStat) << where;
      // Only the portmapper program's mismatch carries a version range, here 2 to 4.
      if (c.acceptStat == kProgramMismatch && c.program == kPortmapperProgram) {
        EXPECT_EQ(header.lowVersion, 2u) << where;
        EXPECT_EQ(header.highVersion, 4u) << where;
      }
      if (c.acceptStat == kSuccess) {
        // NULL returns nothing, so a successful reply ends with its header.
        EXPECT_TRUE(results_.empty()) << where;
      }
    }
  }
}

// GETADDR answers for the transport the call came on, whatever netid it names: the core channel is
// on TCP only. A version that is not registered gets another version's address from GETADDR (the
// program then says which versions it has), and nothing from GETVERSADDR.
TEST_F(PortmapperServerTest, GetAddrNamesTheUniversalAddressOfTheCallsTransport) {
  struct Case {
    std::uint32_t rpcbindVersion;
    std::uint32_t procedure;
    RpcbMapping asked;
    std::string overTcp;
    std::string overUdp;
  };
  const std::string core = AddressOf(kCorePort);
  const std::string self = AddressOf(portmapper_.port());
  // Version 1 of the core channel is on TCP only, so GETADDR over TCP names core and over UDP
  // nothing, whatever the netid; version 7 gets version 1's address from GETADDR only; the abort
  // program is unregistered; the portmapper is on both.
  const Case cases[] = {
      {3, kRpcbindGetAddr, {kCoreProgram, 1, "tcp", "", ""}, core, ""},
      {4, kRpcbindGetAddr, {kCoreProgram, 1, "tcp", "", ""}, core, ""},
      {4, kRpcbindGetAddr, {kCoreProgram, 1, "udp", "", ""}, core, ""},
      {4, kRpcbindGetAddr, {kCoreProgram, 1, "", "", ""}, core, ""},
      {4, kRpcbindGetAddr, {kCoreProgram, 7, "tcp", "", ""}, core, ""},
      {4, kRpcbindGetVersAddr, {kCoreProgram, 1, "tcp", "", ""}, core, ""},
      {4, kRpcbindGetVersAddr, {kCoreProgram, 7, "tcp", "", ""}, "", ""},
      {3, kRpcbindGetAddr, {kAbortProgram, 1, "tcp", "", ""}, "", ""},
      {4, kRpcbindGetAddr, {kPortmapperProgram, 4, "udp", "", ""}, self, self},
      {3, kRpcbindGetAddr, {kPortmapperProgram, 2, "tcp", "", ""}, self, self},
  };
  for (const Case& c : cases) {
    for (const Transport transport : kTransports) {
      RpcbAddress answer;
      ASSERT_TRUE(Call(transport, c.rpcbindVersion, c.procedure, c.asked, answer));
      EXPECT_EQ(answer.address, transport == Transport::kTcp ? c.overTcp : c.overUdp)
          << Name(transport) << " version " << c.rpcbindVersion << " procedure " << c.procedure
          << " asks for " << c.asked.program << " v" << c.asked.version;
    }
  }
  // In the universal form the port is the last two numbers, high byte first: 4321 is 16 * 256 +
  // 225, so the address ends in ".16.225".
  in_addr host{};
  std::uint16_t port = 0;
  ASSERT_TRUE(ParseUniversalAddress(core, host, port));
  EXPECT_EQ(port, kCorePort);
}

TEST_F(PortmapperServerTest, GetPortAnswersEitherProtocolOverEitherTransport) {
  struct Case {
    PortmapMapping asked;
    std::uint32_t port;
  };
  // GETPORT names the protocol in its arguments, so the answer is the same over either transport:
  // the core channel only for TCP and version 1, the portmapper for its own versions 2 and 4.
  const Case cases[] = {
      {{kCoreProgram, 1, kProtocolTcp, 0}, kCorePort},
      {{kCoreProgram, 1, kProtocolUdp, 0}, 0},
      {{kCoreProgram, 2, kProtocolTcp, 0}, 0},
      {{kPortmapperProgram, 2, kProtocolUdp, 0}, portmapper_.port()},
      {{kPortmapperProgram, 4, kProtocolTcp, 0}, portmapper_.port()},
  };
  for (const Transport transport : kTransports) {
    for (const Case& c : cases) {
      PortmapPort answer;
      ASSERT_TRUE(Call(transport, kPortmapperVersion, kPortmapperGetPort, c.asked, answer));
      EXPECT_EQ(answer.port, c.port) << Name(transport) << " asks for " << c.asked.program << " v"
                                     << c.asked.version << " protocol " << c.asked.protocol;
    }
  }
}

// Every version's DUMP lists the same registrations: the bench's core channel and the portmapper
// itself, versions 2 to 4 on both transports, and nothing else.
TEST_F(PortmapperServerTest, DumpListsTheCoreChannelAndItselfInEveryVersion) {
  // One core entry and six of the portmapper's own: versions 2 to 4, each on TCP and UDP, all on
  // its port.
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> expected = {
      {kCoreProgram, 1, kProtocolTcp, kCorePort}};
  for (std::uint32_t version = 2; version <= 4; ++version) {
    for (const std::uint32_t protocol : {kProtocolTcp, kProtocolUdp}) {
      expected.insert({kPortmapperProgram, version, protocol, portmapper_.port()});
    }
  }
  for (const Transport transport : kTransports) {
    PortmapList portmap;
    ASSERT_TRUE(Call(transport, kPortmapperVersion, kPortmapperDump, Empty{}, portmap));
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> listed;
    for (const PortmapMapping& m : portmap.entries)
      listed.insert({m.program, m.version, m.protocol, m.port});
    EXPECT_EQ(listed, expected) << Name(transport);
    // The set hides duplicates, so the entry count checks that no registration is listed twice.
    EXPECT_EQ(portmap.entries.size(), expected.size()) << Name(transport);

    for (const std::uint32_t rpcbindVersion : {kRpcbindVersion3, kRpcbindVersion4}) {
      RpcbList rpcbind;
      ASSERT_TRUE(Call(transport, rpcbindVersion, kPortmapperDump, Empty{}, rpcbind));
      listed.clear();
      for (const RpcbMapping& m : rpcbind.entries) {
        in_addr host{};
        std::uint16_t port = 0;
        // Version 3 and 4 DUMP give addresses instead of ports; decoding them, and mapping netid
        // back to protocol, lets both lists be compared as the same tuples.
        ASSERT_TRUE(ParseUniversalAddress(m.address, host, port)) << m.address;
        EXPECT_EQ(host.s_addr, loopback_.s_addr) << m.address;
        EXPECT_TRUE(m.netid == "tcp" || m.netid == "udp") << m.netid;
        EXPECT_FALSE(m.owner.empty());
        listed.insert({m.program, m.version, m.netid == "udp" ? kProtocolUdp : kProtocolTcp, port});
      }
      EXPECT_EQ(listed, expected) << Name(transport) << " version " << rpcbindVersion;
      EXPECT_EQ(rpcbind.entries.size(), expected.size()) << Name(transport);
    }
  }
}

TEST_F(PortmapperServerTest, GetAddrListNamesEveryTransportOfTheVersion) {
  RpcbEntryList list;
  // Asked over UDP with netid tcp, GETADDRLIST still lists both of the portmapper's transports,
  // since it ignores the call's transport and the netid.
  ASSERT_TRUE(Call(Transport::kUdp, 4, kRpcbindGetAddrList,
                   RpcbMapping{kPortmapperProgram, 4, "tcp", "", ""}, list));
  ASSERT_EQ(list.entries.size(), 2u);
  for (const RpcbEntry& entry : list.entries) {
    EXPECT_EQ(entry.address, AddressOf(portmapper_.port()));
    EXPECT_EQ(entry.protocolFamily, "inet");
    EXPECT_EQ(entry.protocol, entry.netid);
    EXPECT_EQ(entry.semantics, entry.netid == "udp" ? kSemanticsDatagram : kSemanticsStream)
        << entry.netid;
  }
  EXPECT_NE(list.entries[0].netid, list.entries[1].netid);

  // The core channel is on TCP only: one entry, with netid tcp although udp was asked.
  ASSERT_TRUE(Call(Transport::kTcp, 4, kRpcbindGetAddrList,
                   RpcbMapping{kCoreProgram, 1, "udp", "", ""}, list));
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].netid, "tcp");
  EXPECT_EQ(list.entries[0].address, AddressOf(kCorePort));

  // Version 2 of the core channel is not registered, and GETADDRLIST does not fall back to another
  // version.
  ASSERT_TRUE(Call(Transport::kTcp, 4, kRpcbindGetAddrList,
                   RpcbMapping{kCoreProgram, 2, "tcp", "", ""}, list));
  EXPECT_TRUE(list.entries.empty());
}

TEST_F(PortmapperServerTest, GetTimeIsTheWallClock) {
  for (const Transport transport : kTransports) {
    for (const std::uint32_t version : {kRpcbindVersion3, kRpcbindVersion4}) {
      // Seconds are read before and after the call, so the reply must fall between them; whole
      // seconds keep both bounds inclusive.
      const auto before = static_cast<std::int64_t>(std::time(nullptr));
      RpcbTime answer;
      ASSERT_TRUE(Call(transport, version, kRpcbindGetTime, Empty{}, answer));
      EXPECT_GE(static_cast<std::int64_t>(answer.seconds), before);
      EXPECT_LE(static_cast<std::int64_t>(answer.seconds),
                static_cast<std::int64_t>(std::time(nullptr)));
    }
  }
}

// Cut arguments are refused as garbage on either transport, and the server goes on answering.
TEST_F(PortmapperServerTest, TruncatedArgumentsAreGarbage) {
  struct Case {
    std::uint32_t version;
    std::uint32_t procedure;
    std::string message;
  };
  // One call per procedure that decodes a mapping; the GETADDR mapping has the owner "me", so its
  // last word holds string data.
  const Case cases[] = {
      {2, kPortmapperGetPort,
       CallMessage(2, kPortmapperGetPort, PortmapMapping{kCoreProgram, 1, kProtocolTcp, 0})},
      {3, kRpcbindGetAddr,
       CallMessage(3, kRpcbindGetAddr, RpcbMapping{kCoreProgram, 1, "tcp", "", "me"})},
      {4, kRpcbindGetVersAddr,
       CallMessage(4, kRpcbindGetVersAddr, RpcbMapping{kCoreProgram, 1, "tcp", "", ""})},
      {4, kRpcbindGetAddrList,
       CallMessage(4, kRpcbindGetAddrList, RpcbMapping{kCoreProgram, 1, "tcp", "", ""})},
  };
  for (const Transport transport : kTransports) {
    for (const Case& c : cases) {
      // Without the last word, and without the whole argument (the call header is 40 bytes).
      for (const std::size_t cut : {std::size_t{4}, c.message.size() - 40}) {
        std::string message = c.message.substr(0, c.message.size() - cut);
        // The cases were built earlier with older xids, so the first word is rewritten with a new
        // one to pass Ask's xid check.
        const std::uint32_t xid = htonl(++xid_);
        message.replace(0, 4, reinterpret_cast<const char*>(&xid), 4);
        ReplyHeader header;
        ASSERT_TRUE(Ask(transport, message, header))
            << Name(transport) << " procedure " << c.procedure;
        EXPECT_EQ(header.acceptStat, kGarbageArguments)
            << Name(transport) << " version " << c.version << " procedure " << c.procedure
            << " cut " << cut;
      }
    }
  }
}

// A datagram that is no call gets no answer, and costs the next caller nothing.
TEST_F(PortmapperServerTest, DatagramsThatAreNoCallAreDropped) {
  // An empty datagram, three bytes, a header cut to 20 bytes and a well-formed reply: none of them
  // is a call, so none is answered.
  const std::string junk[] = {
      "", "abc",
      std::string(CallMessage(2, kNullProcedure, Empty{})).substr(0, 20),  // a cut header
      ErrorReplyRecord(7, kSuccess).substr(kRecordMarkSize),               // a reply, not a call
  };
  for (const std::string& message : junk) {
    EXPECT_EQ(Exchange(Transport::kUdp, message), "") << message.size() << " bytes";
  }
  // A call right after the junk still succeeds, so the dropped datagrams left the UDP side
  // serving.
  PortmapPort answer;
  ASSERT_TRUE(Call(Transport::kUdp, kPortmapperVersion, kPortmapperGetPort,
                   PortmapMapping{kCoreProgram, 1, kProtocolTcp, 0}, answer));
  EXPECT_EQ(answer.port, kCorePort);
}

// A later registration of the same program, version and transport replaces the port.
TEST_F(PortmapperServerTest, RegisteringAgainReplacesThePort) {
  // Registering the same program, version and TCP again replaces the port in place, so the list
  // still holds one core entry.
  portmapper_.Register(kCoreProgram, kVxi11Version, 5555);
  PortmapPort answer;
  ASSERT_TRUE(Call(Transport::kTcp, kPortmapperVersion, kPortmapperGetPort,
                   PortmapMapping{kCoreProgram, 1, kProtocolTcp, 0}, answer));
  EXPECT_EQ(answer.port, 5555u);
  std::size_t coreEntries = 0;
  for (const Portmapper::Registration& registration : portmapper_.registrations()) {
    coreEntries += registration.program == kCoreProgram ? 1 : 0;
  }
  EXPECT_EQ(coreEntries, 1u);
}

}  // namespace
}  // namespace vxi11
