/*
 * Tests the VXI-11 server end to end: each fixture test builds a Vxi11Server over a
 * ScriptedInstrument, connects an RpcClient to it over loopback TCP and makes core-channel calls
 * one by one, checking both the replies and what reached the instrument. Start must run first in
 * every fixture test, since Call, CreateLink, Write and Read all go through the client it
 * connects. Every call gets a two-second deadline. The last test checks the portmapper on its own,
 * without a server.
 */
#include "vxi11/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vxi11/portmapper.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/socket_system.h"

namespace vxi11 {
namespace {

using namespace std::chrono_literals;

// Talks to the server call by call, as a VXI-11 client would.
class Vxi11ServerTest : public testing::Test {
 protected:
  // A failed ASSERT here returns only from Start, not from the test, so the test goes on with
  // whatever server_ and client_ were left.
  void Start(Vxi11ServerOptions options = {}) {
    server_ = std::make_unique<Vxi11Server>(instrument_, std::move(options));
    ASSERT_TRUE(server_->Start());
    in_addr loopback{};
    ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
    IoResult result;
    // The default options leave port 0, so the client connects to whatever port the system gave
    // the server, read back through port().
    client_ =
        RpcClient(ConnectTcp(SocketAddress(loopback, server_->port()), Clock::now() + 2s, result));
    ASSERT_EQ(result, IoResult::kOk);
  }
  template <class Arguments, class Results>
  IoResult Call(std::uint32_t procedure, const Arguments& arguments, Results& results,
                std::uint32_t program = kCoreProgram) {
    // The program defaults to the core channel; tests pass another program to see the server
    // reject it.
    return client_.Call(program, kVxi11Version, procedure, arguments, results, Clock::now() + 2s);
  }
  std::uint32_t CreateLink() {
    CreateLinkResp response;
    // "inst0" is the device this server accepts; a later test shows "inst7" refused with
    // kInvalidAddress.
    EXPECT_EQ(Call(kCreateLink, CreateLinkParms{1, false, 0, "inst0"}, response), IoResult::kOk);
    EXPECT_EQ(response.error, kNoError);
    return response.lid;
  }
  // With the default kFlagEnd each Write is a whole message; passing 0 leaves the bytes waiting in
  // the link for a later write with END.
  DeviceWriteResp Write(std::uint32_t lid, std::string_view data, std::uint32_t flags = kFlagEnd) {
    DeviceWriteResp response;
    EXPECT_EQ(Call(kDeviceWrite, DeviceWriteParms{lid, 1000, 0, flags, data}, response),
              IoResult::kOk);
    return response;
  }
  // The read's data copied out, since the reply's view ends with the next call.
  std::pair<DeviceReadResp, std::string> Read(std::uint32_t lid, std::uint32_t requestSize,
                                              std::uint32_t ioTimeout = 1000) {
    DeviceReadResp response;
    // The default time-out of 1000 ms gives output time to appear; the clear test passes 50 so an
    // empty read fails fast with kIoTimeout.
    EXPECT_EQ(Call(kDeviceRead, DeviceReadParms{lid, requestSize, ioTimeout, 0, 0, 0}, response),
              IoResult::kOk);
    return {response, std::string(response.data)};
  }

  // Declared before server_, so it is destroyed after it, which keeps the header's rule that the
  // instrument outlives the server.
  ScriptedInstrument instrument_;
  std::unique_ptr<Vxi11Server> server_;
  RpcClient client_;
};

// With request size 3 the eight-byte answer "ABCDEFGH" comes out as ABC and DEF, each ended by the
// request count, then GH, ended by END because the output runs out.
TEST_F(Vxi11ServerTest, ReadHonoursTheRequestSizeAndMarksTheEnd) {
  instrument_.SetAnswer("Q?", "ABCDEFGH");
  Start();
  const std::uint32_t lid = CreateLink();
  Write(lid, "Q?");
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"ABC", kReasonRequestCount}, {"DEF", kReasonRequestCount}, {"GH", kReasonEnd}};
  for (const auto& [data, reason] : expected) {
    const auto [response, got] = Read(lid, 3);
    EXPECT_EQ(response.error, kNoError);
    EXPECT_EQ(got, data);
    EXPECT_EQ(response.reason, reason);
  }
}

TEST_F(Vxi11ServerTest, WritesAreGatheredIntoOneMessageUntilEnd) {
  Start();
  const std::uint32_t lid = CreateLink();
  // Without END, "AB" stays in the link's partial message: the write reports 2 bytes taken but no
  // message has reached the instrument.
  EXPECT_EQ(Write(lid, "AB", 0).size, 2u);
  EXPECT_EQ(server_->messagesReceived(), 0);
  EXPECT_EQ(Write(lid, "CD").size, 2u);
  EXPECT_EQ(instrument_.Messages(), std::vector<std::string>{"ABCD"});
  EXPECT_EQ(server_->messagesReceived(), 1);
}

TEST_F(Vxi11ServerTest, UnknownLinksAndDevicesAreRefused) {
  Start();
  CreateLinkResp link;
  ASSERT_EQ(Call(kCreateLink, CreateLinkParms{1, false, 0, "inst7"}, link), IoResult::kOk);
  EXPECT_EQ(link.error, kInvalidAddress);
  EXPECT_EQ(Read(999, 10).first.error, kInvalidLinkIdentifier);
  EXPECT_EQ(Write(999, "X").error, kInvalidLinkIdentifier);
  DeviceError error;
  ASSERT_EQ(Call(kDestroyLink, DeviceLink{999}, error), IoResult::kOk);
  EXPECT_EQ(error.error, kInvalidLinkIdentifier);
  const std::uint32_t lid = CreateLink();
  ASSERT_EQ(Call(kDestroyLink, DeviceLink{lid}, error), IoResult::kOk);
  EXPECT_EQ(error.error, kNoError);
  EXPECT_EQ(Write(lid, "X").error, kInvalidLinkIdentifier);
}

// These fail at the RPC level (kRejected), not with a VXI-11 error code: an unserved procedure, a
// program not served on this port, and create_link with no arguments.
TEST_F(Vxi11ServerTest, ForeignProgramsProceduresAndArgumentsAreRejected) {
  Start();
  DeviceError error;
  EXPECT_EQ(Call(kDeviceDocmd, Empty{}, error), IoResult::kRejected);
  EXPECT_EQ(Call(1, DeviceLink{1}, error, kAbortProgram), IoResult::kRejected);
  EXPECT_EQ(Call(kCreateLink, Empty{}, error), IoResult::kRejected);  // arguments missing
  // A rejected call does not end the connection, so a later create_link on it still succeeds.
  EXPECT_GE(CreateLink(), 1u);                                        // the connection goes on
}

// Procedure 0 answers with nothing, as in every RPC program (rpcinfo pings it), and leaves the
// channel as it was; over UDP the core channel answers nothing, as the portmapper says.
TEST_F(Vxi11ServerTest, NullProcedureAnswersAndDatagramsDoNot) {
  Start();
  Empty nothing;
  ASSERT_EQ(Call(kNullProcedure, Empty{}, nothing), IoResult::kOk);
  const std::uint32_t lid = CreateLink();
  ASSERT_EQ(Call(kNullProcedure, Empty{}, nothing), IoResult::kOk);
  EXPECT_EQ(Write(lid, "*IDN?\n").error, kNoError);

  in_addr loopback{};
  ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
  const sockaddr_in core = SocketAddress(loopback, server_->port());
  Socket datagram = BindUdp(SocketAddress(loopback, 0));
  // CallRecord builds the TCP form; dropping the record mark leaves a bare call with xid 77, as a
  // UDP datagram carries it.
  const std::string call = CallRecord({77, kCoreProgram, kVxi11Version, kNullProcedure}, Empty{})
                               .substr(kRecordMarkSize);
  ASSERT_EQ(sendto(datagram.fd(), call.data(), static_cast<int>(call.size()), 0,
                   reinterpret_cast<const sockaddr*>(&core), sizeof core),
            static_cast<int>(call.size()));
  // No reply within 300 ms is taken as the server not answering on UDP.
  EXPECT_EQ(WaitFor(datagram.fd(), POLLIN, Clock::now() + 300ms), IoResult::kTimeout);
}

// The clear has two things to drop: the unread answer "answer" and the half message "XY". After
// it, a short read times out, and "Z" reaches the instrument alone instead of as "XYZ".
TEST_F(Vxi11ServerTest, ClearDropsPendingOutputAndHalfMessages) {
  instrument_.SetAnswer("Q?", "answer");
  Start();
  const std::uint32_t lid = CreateLink();
  Write(lid, "Q?");
  Write(lid, "XY", 0);
  DeviceError error;
  ASSERT_EQ(Call(kDeviceClear, DeviceGenericParms{lid, 0, 0, 1000}, error), IoResult::kOk);
  EXPECT_EQ(error.error, kNoError);
  EXPECT_EQ(instrument_.clears(), 1);
  EXPECT_EQ(Read(lid, 100, 50).first.error, kIoTimeout);
  Write(lid, "Z");
  EXPECT_EQ(instrument_.Messages(), (std::vector<std::string>{"Q?", "Z"}));
}

TEST_F(Vxi11ServerTest, StatusByteLocalAndRemoteReachTheInstrument) {
  Start();
  const std::uint32_t lid = CreateLink();
  // 0x44 has the request bit 0x40 set; device_readstb passes the byte through as the instrument
  // reports it.
  instrument_.SetStatusByte(0x44);
  DeviceReadStbResp statusByte;
  ASSERT_EQ(Call(kDeviceReadStb, DeviceGenericParms{lid, 0, 0, 1000}, statusByte), IoResult::kOk);
  EXPECT_EQ(statusByte.stb, 0x44);
  DeviceError error;
  ASSERT_EQ(Call(kDeviceLocal, DeviceGenericParms{lid, 0, 0, 1000}, error), IoResult::kOk);
  ASSERT_EQ(Call(kDeviceRemote, DeviceGenericParms{lid, 0, 0, 1000}, error), IoResult::kOk);
  EXPECT_EQ(instrument_.locals(), 1);
  EXPECT_EQ(instrument_.remotes(), 1);
}

// The server connects to the client's channel and sends device_intr_srq with the link's handle.
TEST_F(Vxi11ServerTest, ServiceRequestGoesOutOnTheInterruptChannel) {
  Start();
  const std::uint32_t lid = CreateLink();
  in_addr loopback{};
  ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
  const Socket listener = ListenTcp(SocketAddress(loopback, 0));
  sockaddr_in bound{};
  ASSERT_TRUE(LocalAddress(listener.fd(), bound));
  DeviceError error;
  // The listener's address and port are turned back into host order for the create_intr_chan
  // arguments.
  const DeviceRemoteFunc channel{ntohl(bound.sin_addr.s_addr), ntohs(bound.sin_port),
                                 kInterruptProgram, 1, kFamilyTcp};
  ASSERT_EQ(Call(kCreateIntrChan, channel, error), IoResult::kOk);
  EXPECT_EQ(error.error, kNoError);
  // A second create_intr_chan on the same connection is refused while the first channel stands.
  ASSERT_EQ(Call(kCreateIntrChan, channel, error), IoResult::kOk);
  EXPECT_EQ(error.error, kChannelAlreadyEstablished);
  ASSERT_EQ(Call(kDeviceEnableSrq, DeviceEnableSrqParms{lid, true, "h1"}, error), IoResult::kOk);
  IoResult result;
  // Waits up to two seconds for the server to connect to the client's listener.
  const Socket interrupts = AcceptTcp(listener.fd(), Clock::now() + 2s, result);
  ASSERT_TRUE(interrupts.valid());

  // Only links that enabled service requests get one; here that is lid, and the call carries its
  // handle "h1".
  server_->RequestService();
  RecordStream stream;
  std::string_view record;
  ASSERT_EQ(stream.Receive(interrupts.fd(), Clock::now() + 2s, record), IoResult::kOk);
  XdrReader reader(record);
  CallHeader call;
  DeviceSrqParms parms;
  ASSERT_TRUE(GetCall(reader, call));
  ASSERT_TRUE(Get(reader, parms));
  EXPECT_EQ(call.program, kInterruptProgram);
  EXPECT_EQ(call.procedure, kDeviceIntrSrq);
  EXPECT_EQ(parms.handle, "h1");

  ASSERT_EQ(Call(kDestroyIntrChan, Empty{}, error), IoResult::kOk);
  EXPECT_EQ(error.error, kNoError);
}

TEST_F(Vxi11ServerTest, InterruptChannelRefusedWhereNotOffered) {
  Vxi11ServerOptions options;
  options.offerInterruptChannel = false;
  Start(options);
  DeviceError error;
  ASSERT_EQ(Call(kCreateIntrChan, DeviceRemoteFunc{0x7F000001, 1, kInterruptProgram, 1, kFamilyTcp},
                 error),
            IoResult::kOk);
  EXPECT_EQ(error.error, kOperationNotSupported);
  // Since the channel was refused, there is none to destroy.
  ASSERT_EQ(Call(kDestroyIntrChan, Empty{}, error), IoResult::kOk);
  EXPECT_EQ(error.error, kChannelNotEstablished);
}

TEST_F(Vxi11ServerTest, StopEndsOpenConnectionsPromptly) {
  Start();
  CreateLink();
  const auto start = Clock::now();
  server_->Stop();
  EXPECT_LT(Clock::now() - start, 1s);
  CreateLinkResp response;
  // After Stop the client's connection has been closed, so the next call sees kClosed rather than
  // a reply.
  EXPECT_EQ(Call(kCreateLink, CreateLinkParms{1, false, 0, "inst0"}, response), IoResult::kClosed);
}

// Connections wait for calls in recv; Stop wakes each, whatever it is in the middle of: idle, half
// a call received, or a client that sends calls without pause and never reads the answers.
TEST_F(Vxi11ServerTest, StopEndsBusyAndHalfReceivedConnectionsToo) {
  Start();
  CreateLink();
  in_addr loopback{};
  ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
  const auto connect = [&] {
    IoResult result;
    Socket socket = ConnectTcp(SocketAddress(loopback, server_->port()), Clock::now() + 2s, result);
    EXPECT_EQ(result, IoResult::kOk);
    return socket;
  };
  const std::string call =
      CallRecord(CallHeader{7, kCoreProgram, kVxi11Version, kNullProcedure}, Empty{});
  // Half a record keeps this connection in the middle of receiving a call when Stop comes.
  Socket halfCall = connect();
  ASSERT_EQ(
      SendAll(halfCall.fd(), std::string_view(call).substr(0, call.size() / 2), Clock::now() + 2s),
      IoResult::kOk);
  Socket flooding = connect();
  std::atomic<bool> sending{true};
  // Sends whole calls until SendAll fails, which happens once the server has closed the socket or
  // a send misses its three-second deadline.
  std::thread flood([&] {
    while (SendAll(flooding.fd(), call, Clock::now() + 3s) == IoResult::kOk) {
    }
    sending = false;
  });
  std::this_thread::sleep_for(100ms);  // the flood is under way
  // Still sending after 100 ms shows the flood is running when Stop is called.
  ASSERT_TRUE(sending);

  const auto start = Clock::now();
  server_->Stop();
  EXPECT_LT(Clock::now() - start, 1s);
  // Joining after Stop shows the server's closing ended the flood's sends.
  flood.join();
  // Both ends are closed: the half call is answered by the end of the stream.
  char byte;
  ASSERT_EQ(WaitFor(halfCall.fd(), POLLIN, Clock::now() + 2s), IoResult::kOk);
  // Zero bytes from ReceiveNow is the end of the stream: the server closed the half-call
  // connection without answering.
  EXPECT_EQ(net::ReceiveNow(halfCall.fd(), &byte, 1), 0);
}

TEST(PortmapperTest, AnswersTheRegisteredTcpPortAndZeroOtherwise) {
  Portmapper portmapper;
  // Only the registration matters here; nothing has to listen on 4321 for the portmapper to report
  // it.
  portmapper.Register(kCoreProgram, kVxi11Version, 4321);
  ASSERT_TRUE(portmapper.Start("127.0.0.1", 0));
  in_addr loopback{};
  ASSERT_TRUE(ResolveHost("127.0.0.1", loopback));
  IoResult result;
  RpcClient client(
      ConnectTcp(SocketAddress(loopback, portmapper.port()), Clock::now() + 2s, result));
  // Only the TCP mapping of the registered program gets its port back; UDP (protocol 17) and the
  // abort program, which was never registered, get 0.
  const std::pair<PortmapMapping, std::uint32_t> cases[] = {
      {{kCoreProgram, kVxi11Version, kProtocolTcp, 0}, 4321},
      {{kCoreProgram, kVxi11Version, 17, 0}, 0},  // UDP
      {{kAbortProgram, kVxi11Version, kProtocolTcp, 0}, 0},
  };
  for (const auto& [mapping, port] : cases) {
    PortmapPort answer;
    ASSERT_EQ(client.Call(kPortmapperProgram, kPortmapperVersion, kPortmapperGetPort, mapping,
                          answer, Clock::now() + 2s),
              IoResult::kOk);
    EXPECT_EQ(answer.port, port);
  }
}

}  // namespace
}  // namespace vxi11
