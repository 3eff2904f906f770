// The VXI-11 protocol in one place, for the LAN client and for the simulated bench's server:
// XDR encoding, ONC RPC call and reply headers, record marking over TCP, the VXI-11 messages, the
// portmapper (GETPORT and DUMP of version 2, the address calls of versions 3 and 4), and socket
// helpers that never wait past a deadline.
//
// Decoding never trusts the peer: every length is checked against what remains of the record, and
// a decoder that meets a short or malformed message fails instead of reading outside the buffer.
#pragma once

#if !defined(_WIN32)
#include <netinet/in.h>  // in_addr, sockaddr_in; on Windows from platform/socket_types.h
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace vxi11 {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
// Waits for ever (the server's connections, which Stop() interrupts).
inline constexpr Deadline kNoDeadline = Deadline::max();
// Takes only what has already arrived, without a look at the clock.
inline constexpr Deadline kNoWait = Deadline::min();
// The time every deadline is measured on: the process's Env, which tests replace.
inline Deadline Now() { return platform::GetEnv().SteadyNow(); }
inline bool Passed(Deadline deadline) { return deadline == kNoWait || Now() >= deadline; }

// --- Programs and procedures (all VXI-11 programs are version 1)
inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kVxi11Version = 1;

enum CoreProcedure : std::uint32_t {
  kNullProcedure = 0,
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceTrigger = 14,
  kDeviceClear = 15,
  kDeviceRemote = 16,
  kDeviceLocal = 17,
  kDeviceLock = 18,
  kDeviceUnlock = 19,
  kDeviceEnableSrq = 20,
  kDeviceDocmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
};
inline constexpr std::uint32_t kDeviceIntrSrq = 30;  // on the interrupt channel

// The portmapper: version 2 speaks in ports and protocol numbers, versions 3 and 4 (also called
// rpcbind) in network ids ("tcp", "udp") and universal addresses ("127.0.0.1.4.1" for port 1025).
inline constexpr std::uint32_t kPortmapperProgram = 100000;
inline constexpr std::uint32_t kPortmapperVersion = 2;
inline constexpr std::uint32_t kRpcbindVersion3 = 3;
inline constexpr std::uint32_t kRpcbindVersion4 = 4;
inline constexpr std::uint32_t kPortmapperGetPort = 3;    // version 2
inline constexpr std::uint32_t kPortmapperDump = 4;       // version 2; versions 3 and 4 alike
inline constexpr std::uint32_t kRpcbindGetAddr = 3;       // versions 3 and 4
inline constexpr std::uint32_t kRpcbindGetTime = 6;       // versions 3 and 4
inline constexpr std::uint32_t kRpcbindGetVersAddr = 9;   // version 4
inline constexpr std::uint32_t kRpcbindGetAddrList = 11;  // version 4
inline constexpr std::uint16_t kPortmapperPort = 111;
inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;
// Transport semantics of a GETADDRLIST entry: datagrams, and byte streams with orderly release.
inline constexpr std::uint32_t kSemanticsDatagram = 1;
inline constexpr std::uint32_t kSemanticsStream = 3;

// Flags of write and read, reason bits of a read reply, the family of create_intr_chan.
inline constexpr std::uint32_t kFlagWaitLock = 0x01;
inline constexpr std::uint32_t kFlagEnd = 0x08;
inline constexpr std::uint32_t kFlagTermCharSet = 0x80;
inline constexpr std::uint32_t kReasonRequestCount = 1;
inline constexpr std::uint32_t kReasonChar = 2;
inline constexpr std::uint32_t kReasonEnd = 4;
inline constexpr std::uint32_t kFamilyTcp = 0;

// Device_ErrorCode values.
enum DeviceErrorCode : std::uint32_t {
  kNoError = 0,
  kSyntaxError = 1,
  kDeviceNotAccessible = 3,
  kInvalidLinkIdentifier = 4,
  kParameterError = 5,
  kChannelNotEstablished = 6,
  kOperationNotSupported = 8,
  kOutOfResources = 9,
  kDeviceLockedByAnotherLink = 11,
  kNoLockHeldByThisLink = 12,
  kIoTimeout = 15,
  kIoError = 17,
  kInvalidAddress = 21,
  kAbort = 23,
  kChannelAlreadyEstablished = 29,
};

// The record mark before every record on a stream; a datagram carries the message without it.
inline constexpr std::size_t kRecordMarkSize = 4;
// The largest record either side accepts: a megabyte of data plus room for the headers. Larger
// records are refused before any of their bytes are read.
inline constexpr std::size_t kMaxRecordSize = (std::size_t{1} << 20) + 4096;
// The largest data block we put into one device_read or device_write.
inline constexpr std::uint32_t kMaxDataChunk = std::uint32_t{1} << 20;
inline constexpr std::size_t kMaxAuthLength = 400;  // credential and verifier bodies
// Empty fragments within one record, and replies to other calls while one call waits for its own,
// that a sane peer never exceeds; more is a flood, and the stream is out of step.
inline constexpr std::size_t kMaxEmptyFragments = 64;
inline constexpr std::size_t kMaxStaleReplies = 64;
inline constexpr std::size_t kMaxSrqHandle = 40;

// --- XDR

// Builds one record: room for the record mark first, then 4-byte big-endian words. A record of
// the usual size (headers and a short message) is built in the writer itself; a longer one moves
// to the heap on the way.
class XdrWriter {
 public:
  XdrWriter() = default;
  XdrWriter(const XdrWriter&) = delete;
  XdrWriter& operator=(const XdrWriter&) = delete;

  void operator()(std::uint32_t value) {
    char* const at = Room(4);
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>(value >> 16);
    at[2] = static_cast<char>(value >> 8);
    at[3] = static_cast<char>(value);
  }
  void operator()(std::int32_t value) { (*this)(static_cast<std::uint32_t>(value)); }
  void operator()(std::uint16_t value) { (*this)(std::uint32_t{value}); }
  void operator()(std::uint8_t value) { (*this)(std::uint32_t{value}); }
  void operator()(bool value) { (*this)(std::uint32_t{value ? 1u : 0u}); }
  // Opaque data and strings: the length, the bytes, zeros up to a multiple of four.
  void operator()(std::string_view bytes);

  // The whole record, its mark filled in (one fragment, the last); the writer is empty again.
  std::string TakeRecord();
  // The same without a copy: valid while the writer lives and is not written to.
  std::string_view Record();
  // What has been written after the mark.
  std::string_view Body() const;

 private:
  static constexpr std::size_t kUsualRecord = 256;

  // `size` more bytes at the end of what is written, for the caller to fill.
  char* Room(std::size_t size) {
    if (capacity_ - used_ < size) Grow(size);
    char* const at = data_ + used_;
    used_ += size;
    return at;
  }
  void Grow(std::size_t size);

  char usual_[kUsualRecord];
  std::string large_;    // a record that has outgrown usual_
  char* data_ = usual_;  // usual_ or large_'s bytes
  std::size_t capacity_ = kUsualRecord;
  std::size_t used_ = kRecordMarkSize;  // the mark is filled in last
};

// Reads words from a record. The first failure sticks: later reads give zeros and empty views,
// and ok() stays false, so a message is decoded field by field and checked once at the end.
class XdrReader {
 public:
  explicit XdrReader(std::string_view bytes) : bytes_(bytes) {}
  void operator()(std::uint32_t& value) { value = Word(); }
  void operator()(std::int32_t& value) { value = static_cast<std::int32_t>(Word()); }
  void operator()(std::uint16_t& value) { value = static_cast<std::uint16_t>(Narrow(0xFFFF)); }
  void operator()(std::uint8_t& value) { value = static_cast<std::uint8_t>(Narrow(0xFF)); }
  void operator()(bool& value) { value = Narrow(1) != 0; }
  // The view points into the record; it holds at most what remains of it.
  void operator()(std::string_view& bytes) { bytes = Opaque(bytes_.size()); }

  std::uint32_t Word();
  // Opaque data of at most maxLength bytes.
  std::string_view Opaque(std::size_t maxLength);
  bool ok() const { return ok_; }
  // Marks the message as malformed, for a decoder that finds a field out of its range.
  void Fail() { ok_ = false; }
  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::uint32_t Narrow(std::uint32_t maximum);

  std::string_view bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Every message below lists its fields once, in wire order, through Visit; Put and Get walk them.
template <class Message>
void Put(XdrWriter& writer, Message message) {
  message.Visit(writer);
}
template <class Message>
bool Get(XdrReader& reader, Message& message) {
  message.Visit(reader);
  return reader.ok();
}

// --- ONC RPC

struct CallHeader {
  std::uint32_t xid = 0;
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t procedure = 0;
};

enum AcceptStat : std::uint32_t {
  kSuccess = 0,
  kProgramUnavailable = 1,
  kProgramMismatch = 2,
  kProcedureUnavailable = 3,
  kGarbageArguments = 4,
};

struct ReplyHeader {
  std::uint32_t xid = 0;
  bool accepted = false;         // MSG_ACCEPTED rather than MSG_DENIED
  std::uint32_t acceptStat = 0;  // when accepted
  std::uint32_t lowVersion = 0;  // with PROG_MISMATCH: the versions the server has
  std::uint32_t highVersion = 0;
};

// A call with AUTH_NULL credential and verifier.
void PutCall(XdrWriter& writer, const CallHeader& call);
// Reads a call header; any credential and verifier of sane length are skipped.
bool GetCall(XdrReader& reader, CallHeader& call);
// An accepted reply; PROG_MISMATCH carries the lowest and the highest version served.
void PutReply(XdrWriter& writer, std::uint32_t xid, AcceptStat stat, std::uint32_t lowVersion = 0,
              std::uint32_t highVersion = 0);
// Reads a reply header; after an accepted SUCCESS the reader stands at the results.
bool GetReply(XdrReader& reader, ReplyHeader& reply);

// A whole call: its header, then its arguments.
template <class Arguments>
void PutCall(XdrWriter& writer, const CallHeader& call, const Arguments& arguments) {
  PutCall(writer, call);
  Put(writer, arguments);
}
template <class Arguments>
std::string CallRecord(const CallHeader& call, const Arguments& arguments) {
  XdrWriter writer;
  PutCall(writer, call, arguments);
  return writer.TakeRecord();
}
template <class Results>
std::string ReplyRecord(std::uint32_t xid, const Results& results) {
  XdrWriter writer;
  PutReply(writer, xid, kSuccess);
  Put(writer, results);
  return writer.TakeRecord();
}
// PROG_MISMATCH with one version: `lowVersion` is also the highest.
std::string ErrorReplyRecord(std::uint32_t xid, AcceptStat stat, std::uint32_t lowVersion = 0,
                             std::uint32_t highVersion = 0);

// --- VXI-11 messages (field names as in the standard's XDR)

struct Empty {
  template <class V>
  void Visit(V&) {}
};
struct CreateLinkParms {
  std::int32_t clientId = 0;
  bool lockDevice = false;
  std::uint32_t lockTimeout = 0;
  std::string_view device;
  template <class V>
  void Visit(V& v) {
    v(clientId);
    v(lockDevice);
    v(lockTimeout);
    v(device);
  }
};
struct CreateLinkResp {
  std::uint32_t error = 0;
  std::uint32_t lid = 0;
  std::uint16_t abortPort = 0;
  std::uint32_t maxRecvSize = 0;
  template <class V>
  void Visit(V& v) {
    v(error);
    v(lid);
    v(abortPort);
    v(maxRecvSize);
  }
};
struct DeviceLink {  // destroy_link, device_trigger's and device_abort's argument
  std::uint32_t lid = 0;
  template <class V>
  void Visit(V& v) {
    v(lid);
  }
};
struct DeviceWriteParms {
  std::uint32_t lid = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::uint32_t flags = 0;
  std::string_view data;
  template <class V>
  void Visit(V& v) {
    v(lid);
    v(ioTimeout);
    v(lockTimeout);
    v(flags);
    v(data);
  }
};
struct DeviceWriteResp {
  std::uint32_t error = 0;
  std::uint32_t size = 0;
  template <class V>
  void Visit(V& v) {
    v(error);
    v(size);
  }
};
struct DeviceReadParms {
  std::uint32_t lid = 0;
  std::uint32_t requestSize = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::uint32_t flags = 0;
  std::uint32_t termChar = 0;
  template <class V>
  void Visit(V& v) {
    v(lid);
    v(requestSize);
    v(ioTimeout);
    v(lockTimeout);
    v(flags);
    v(termChar);
  }
};
struct DeviceReadResp {
  std::uint32_t error = 0;
  std::uint32_t reason = 0;
  std::string_view data;
  template <class V>
  void Visit(V& v) {
    v(error);
    v(reason);
    v(data);
  }
};
// Lock time-out before io time-out here, the reverse of write and read.
struct DeviceGenericParms {
  std::uint32_t lid = 0;
  std::uint32_t flags = 0;
  std::uint32_t lockTimeout = 0;
  std::uint32_t ioTimeout = 0;
  template <class V>
  void Visit(V& v) {
    v(lid);
    v(flags);
    v(lockTimeout);
    v(ioTimeout);
  }
};
struct DeviceReadStbResp {
  std::uint32_t error = 0;
  std::uint8_t stb = 0;
  template <class V>
  void Visit(V& v) {
    v(error);
    v(stb);
  }
};
struct DeviceError {
  std::uint32_t error = 0;
  template <class V>
  void Visit(V& v) {
    v(error);
  }
};
struct DeviceEnableSrqParms {
  std::uint32_t lid = 0;
  bool enable = false;
  std::string_view handle;  // at most kMaxSrqHandle bytes
  template <class V>
  void Visit(V& v) {
    v(lid);
    v(enable);
    v(handle);
  }
};
struct DeviceRemoteFunc {  // create_intr_chan
  std::uint32_t hostAddr = 0;
  std::uint16_t hostPort = 0;
  std::uint32_t progNum = 0;
  std::uint32_t progVers = 0;
  std::uint32_t progFamily = 0;
  template <class V>
  void Visit(V& v) {
    v(hostAddr);
    v(hostPort);
    v(progNum);
    v(progVers);
    v(progFamily);
  }
};
struct DeviceSrqParms {  // device_intr_srq
  std::string_view handle;
  template <class V>
  void Visit(V& v) {
    v(handle);
  }
};

// Portmapper GETPORT: the argument, and the reply (0: not registered).
struct PortmapMapping {
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t protocol = 0;
  std::uint32_t port = 0;
  template <class V>
  void Visit(V& v) {
    v(program);
    v(version);
    v(protocol);
    v(port);
  }
};
struct PortmapPort {
  std::uint32_t port = 0;
  template <class V>
  void Visit(V& v) {
    v(port);
  }
};

// A list as XDR chains it (`struct entry *next`): TRUE before every entry, FALSE at the end. The
// reader takes no more entries than the record holds, so a long list cannot outgrow it.
template <class Entry>
struct XdrList {
  std::vector<Entry> entries;
  void Visit(XdrWriter& writer) {
    for (Entry& entry : entries) {
      writer(true);
      entry.Visit(writer);
    }
    writer(false);
  }
  void Visit(XdrReader& reader) {
    entries.clear();
    for (;;) {
      bool more = false;
      reader(more);
      if (!reader.ok() || !more) return;
      Entry& entry = entries.emplace_back();
      entry.Visit(reader);
      if (!reader.ok()) return;
    }
  }
};

// Version 2 DUMP: every mapping.
using PortmapList = XdrList<PortmapMapping>;

// Versions 3 and 4: a mapping (GETADDR's argument, an entry of DUMP), and an address (GETADDR's
// answer; empty when not registered). The views point into the record or the caller's strings.
struct RpcbMapping {
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::string_view netid;
  std::string_view address;  // universal address
  std::string_view owner;
  template <class V>
  void Visit(V& v) {
    v(program);
    v(version);
    v(netid);
    v(address);
    v(owner);
  }
};
using RpcbList = XdrList<RpcbMapping>;
struct RpcbAddress {
  std::string_view address;
  template <class V>
  void Visit(V& v) {
    v(address);
  }
};
// Version 4 GETADDRLIST: an address of the program on one transport, with that transport's traits.
struct RpcbEntry {
  std::string_view address;
  std::string_view netid;
  std::uint32_t semantics = 0;      // kSemanticsDatagram, kSemanticsStream
  std::string_view protocolFamily;  // "inet"
  std::string_view protocol;        // "tcp", "udp"
  template <class V>
  void Visit(V& v) {
    v(address);
    v(netid);
    v(semantics);
    v(protocolFamily);
    v(protocol);
  }
};
using RpcbEntryList = XdrList<RpcbEntry>;
struct RpcbTime {  // GETTIME: seconds since 1970
  std::uint32_t seconds = 0;
  template <class V>
  void Visit(V& v) {
    v(seconds);
  }
};

// The universal address of an IPv4 host and port: "h1.h2.h3.h4.p1.p2", the port's high byte p1.
std::string UniversalAddress(in_addr host, std::uint16_t port);
// The host and port of such an address; false for anything else (six decimal numbers 0..255).
bool ParseUniversalAddress(std::string_view address, in_addr& host, std::uint16_t& port);

// --- Sockets and record marking

enum class IoResult {
  kOk,
  kTimeout,    // the deadline passed
  kClosed,     // the peer closed or reset the connection, or it could not be made; or cancelled
  kMalformed,  // a broken record, or a reply that does not parse
  kRejected,   // a well-formed reply that refuses the call (MSG_DENIED, or not SUCCESS)
};

// Owns one socket.
class Socket {
 public:
  using Handle = platform::SocketHandle;
  Socket() = default;
  explicit Socket(Handle fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  Handle fd() const { return fd_; }
  bool valid() const { return fd_ != platform::kNoSocket; }
  Handle Release();
  void Close();

 private:
  Handle fd_ = platform::kNoSocket;
};

using platform::kNoSocket;
using platform::SocketHandle;

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), the deadline passes, or `cancelFd`
// (when not kNoSocket) becomes readable, which gives kClosed. Readiness is checked even when the
// deadline has already passed; the wait is the Env's.
IoResult WaitFor(SocketHandle fd, short events, Deadline deadline,
                 SocketHandle cancelFd = kNoSocket);
// Sends all bytes, or fails at the deadline.
IoResult SendAll(SocketHandle fd, std::string_view bytes, Deadline deadline,
                 SocketHandle cancelFd = kNoSocket);
// The same within a time-out that starts when the send first has to wait: bytes that go out at
// once cost no look at the clock.
IoResult SendAll(SocketHandle fd, std::string_view bytes, std::chrono::milliseconds timeout,
                 SocketHandle cancelFd = kNoSocket);

// The IPv4 address of a host name or dotted address; false when it has none.
bool ResolveHost(const std::string& host, in_addr& address);
// A TCP connection with TCP_NODELAY, blocking once connected on POSIX and non-blocking on Windows
// (SendAll and the receives never block for longer than their deadlines); on failure an invalid
// socket and the reason in `result`.
Socket ConnectTcp(const sockaddr_in& peer, Deadline deadline, IoResult& result);
// A listening TCP socket on the address (port 0: one the system chooses).
Socket ListenTcp(const sockaddr_in& local);
// A UDP socket bound to the address, non-blocking.
Socket BindUdp(const sockaddr_in& local);
// The next connection of a listening socket, with TCP_NODELAY; blocking or not as ConnectTcp's.
Socket AcceptTcp(SocketHandle listenFd, Deadline deadline, IoResult& result,
                 SocketHandle cancelFd = kNoSocket);
// The address and port a socket is bound to (port in host order).
bool LocalAddress(SocketHandle fd, sockaddr_in& address);
sockaddr_in SocketAddress(in_addr host, std::uint16_t port);

// Reads records from one stream socket. What arrives after a record stays buffered for the next
// one, and a record cut by a time-out is resumed by the next call.
class RecordStream {
 public:
  // The record's bytes, valid until the next call. kMalformed: a record beyond kMaxRecordSize or
  // with more than kMaxEmptyFragments empty fragments (the stream is then out of step and should
  // be closed). The deadline is checked before every fragment after the first.
  IoResult Receive(SocketHandle fd, Deadline deadline, std::string_view& record,
                   SocketHandle cancelFd = kNoSocket);
  // The same without a deadline, for a connection as AcceptTcp makes it: on POSIX, where it is
  // blocking, waits in recv itself, which spares a poll per record, and another thread ends the
  // wait with ShutdownReading; on Windows it waits in the Env's poll, without a cancel.
  IoResult Receive(SocketHandle fd, std::string_view& record);
  void Reset();

 private:
  // How Fill waits for bytes: in poll, bounded by the deadline and the cancel, or in recv.
  enum class Wait { kPoll, kRecv };
  IoResult ReceiveRecord(SocketHandle fd, Wait wait, Deadline deadline, std::string_view& record,
                         SocketHandle cancelFd);
  IoResult Fill(SocketHandle fd, Wait wait, std::size_t wanted, Deadline deadline,
                SocketHandle cancelFd);

  std::string buffer_;  // received bytes; [begin_, end_) not used yet
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string assembled_;  // the fragments so far of a record of several
  bool partial_ = false;   // assembled_ holds the start of a record not yet complete
  platform::ReceiveState receiveState_;
};

// The client side of one RPC connection: a call, then records until the reply with its xid.
// Replies with another xid (late answers to calls that timed out) are dropped, up to
// kMaxStaleReplies in one call. A time-out keeps the connection (the late reply is dropped when it
// comes); a broken record, a flood or a closed peer closes it, and later calls give kClosed at
// once.
class RpcClient {
 public:
  RpcClient() = default;
  explicit RpcClient(Socket socket);

  template <class Arguments, class Results>
  IoResult Call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                const Arguments& arguments, Results& results, Deadline deadline) {
    const CallHeader call{nextXid_++, program, version, procedure};
    XdrWriter writer;  // the call is built here and sent from here
    PutCall(writer, call, arguments);
    XdrReader reply{std::string_view{}};
    const IoResult result = Exchange(writer.Record(), call.xid, deadline, reply);
    if (result != IoResult::kOk) return result;
    return Get(reply, results) ? IoResult::kOk : IoResult::kMalformed;
  }

  bool connected() const { return socket_.valid(); }
  SocketHandle fd() const { return socket_.fd(); }
  void Close() { socket_.Close(); }

 private:
  IoResult Exchange(std::string_view record, std::uint32_t xid, Deadline deadline,
                    XdrReader& results);

  Socket socket_;
  RecordStream stream_;
  std::uint32_t nextXid_ = 1;
};

}  // namespace vxi11
