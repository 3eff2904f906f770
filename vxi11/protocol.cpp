#include "vxi11/protocol.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "vxi11/socket_system.h"

namespace vxi11 {
namespace {

constexpr std::size_t kWordSize = 4;
constexpr std::uint32_t kLastFragment = 0x80000000u;
constexpr std::uint32_t kCall = 0;
constexpr std::uint32_t kReply = 1;
constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kMessageAccepted = 0;
constexpr std::uint32_t kMessageDenied = 1;
constexpr std::uint32_t kAuthNull = 0;
// Bytes asked of the kernel at a time; a record's bytes usually come in one piece.
constexpr std::size_t kReceiveBlock = 64 * 1024;

std::uint32_t LoadWord(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return ntohl(word);
}

void StoreWord(char* bytes, std::uint32_t value) {
  const std::uint32_t word = htonl(value);
  std::memcpy(bytes, &word, sizeof word);
}

std::size_t Padded(std::size_t length) { return (length + kWordSize - 1) / kWordSize * kWordSize; }

// Milliseconds for poll(): rounded up, so that a wake-up never comes before the deadline; -1 for
// no deadline.
int PollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  if (deadline == kNoWait) return 0;
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(remaining.count(), 0, INT_MAX));
}

// Every message is one record written at once; waiting for more bytes would only add latency.
void SetNoDelay(SocketHandle fd) { (void)net::SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

void SkipAuth(XdrReader& reader) {
  reader.Word();  // flavor: whatever it is, we neither check nor send credentials
  reader.Opaque(kMaxAuthLength);
}

void PutNullAuth(XdrWriter& writer) {
  writer(kAuthNull);
  writer(std::string_view{});
}

}  // namespace

// --- XDR

void XdrWriter::Grow(std::size_t size) {
  const std::size_t needed = std::max(2 * capacity_, used_ + size);
  if (data_ == usual_) {
    large_.assign(usual_, used_);
  }
  large_.resize(needed);
  data_ = large_.data();
  capacity_ = large_.size();
}

void XdrWriter::operator()(std::string_view bytes) {
  (*this)(static_cast<std::uint32_t>(bytes.size()));
  const std::size_t padded = Padded(bytes.size());
  char* const at = Room(padded);
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  std::memset(at + bytes.size(), 0, padded - bytes.size());
}

std::string_view XdrWriter::Record() {
  StoreWord(data_, kLastFragment | static_cast<std::uint32_t>(used_ - kRecordMarkSize));
  return std::string_view(data_, used_);
}

std::string XdrWriter::TakeRecord() {
  std::string record(Record());
  data_ = usual_;
  capacity_ = kUsualRecord;
  used_ = kRecordMarkSize;
  return record;
}

std::string_view XdrWriter::Body() const {
  return std::string_view(data_ + kRecordMarkSize, used_ - kRecordMarkSize);
}

std::uint32_t XdrReader::Word() {
  if (!ok_ || remaining() < kWordSize) {
    ok_ = false;
    return 0;
  }
  const std::uint32_t value = LoadWord(bytes_.data() + position_);
  position_ += kWordSize;
  return value;
}

std::uint32_t XdrReader::Narrow(std::uint32_t maximum) {
  const std::uint32_t value = Word();
  if (value <= maximum) return value;
  ok_ = false;
  return 0;
}

std::string_view XdrReader::Opaque(std::size_t maxLength) {
  const std::size_t length = Word();
  if (!ok_ || length > maxLength || Padded(length) > remaining()) {
    ok_ = false;
    return {};
  }
  const std::string_view bytes = bytes_.substr(position_, length);
  position_ += Padded(length);
  return bytes;
}

// --- ONC RPC

void PutCall(XdrWriter& writer, const CallHeader& call) {
  writer(call.xid);
  writer(kCall);
  writer(kRpcVersion);
  writer(call.program);
  writer(call.version);
  writer(call.procedure);
  PutNullAuth(writer);  // credential
  PutNullAuth(writer);  // verifier
}

bool GetCall(XdrReader& reader, CallHeader& call) {
  call.xid = reader.Word();
  const bool isCall = reader.Word() == kCall;
  const bool versionTwo = reader.Word() == kRpcVersion;
  call.program = reader.Word();
  call.version = reader.Word();
  call.procedure = reader.Word();
  SkipAuth(reader);
  SkipAuth(reader);
  return reader.ok() && isCall && versionTwo;
}

void PutReply(XdrWriter& writer, std::uint32_t xid, AcceptStat stat, std::uint32_t lowVersion,
              std::uint32_t highVersion) {
  writer(xid);
  writer(kReply);
  writer(kMessageAccepted);
  PutNullAuth(writer);
  writer(static_cast<std::uint32_t>(stat));
  if (stat == kProgramMismatch) {
    writer(lowVersion);
    writer(std::max(lowVersion, highVersion));
  }
}

bool GetReply(XdrReader& reader, ReplyHeader& reply) {
  reply.xid = reader.Word();
  if (reader.Word() != kReply) return false;
  const std::uint32_t replyStat = reader.Word();
  reply.accepted = replyStat == kMessageAccepted;
  if (replyStat == kMessageDenied) return reader.ok();
  if (!reply.accepted) return false;
  SkipAuth(reader);
  reply.acceptStat = reader.Word();
  if (reply.acceptStat == kProgramMismatch) {
    reply.lowVersion = reader.Word();
    reply.highVersion = reader.Word();
  }
  return reader.ok();
}

std::string ErrorReplyRecord(std::uint32_t xid, AcceptStat stat, std::uint32_t lowVersion,
                             std::uint32_t highVersion) {
  XdrWriter writer;
  PutReply(writer, xid, stat, lowVersion, highVersion);
  return writer.TakeRecord();
}

// --- Portmapper addresses

std::string UniversalAddress(in_addr host, std::uint16_t port) {
  const std::uint32_t address = ntohl(host.s_addr);
  std::string text;
  for (const std::uint32_t field : {address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                                    address & 0xFFu, std::uint32_t{port} >> 8, port & 0xFFu}) {
    if (!text.empty()) text += '.';
    text += std::to_string(field);
  }
  return text;
}

bool ParseUniversalAddress(std::string_view address, in_addr& host, std::uint16_t& port) {
  std::uint32_t fields[6];
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = address.find('.');
    const std::string_view field = address.substr(0, dot);
    if (count == 6 || field.empty() || field.size() > 3) return false;
    std::uint32_t value = 0;
    for (const char digit : field) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (value > 255) return false;
    fields[count++] = value;
    if (dot == std::string_view::npos) break;
    address.remove_prefix(dot + 1);
  }
  if (count != 6) return false;
  host.s_addr = htonl(fields[0] << 24 | fields[1] << 16 | fields[2] << 8 | fields[3]);
  port = static_cast<std::uint16_t>(fields[4] << 8 | fields[5]);
  return true;
}

// --- Sockets

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

Socket::Handle Socket::Release() {
  const Handle fd = fd_;
  fd_ = kNoSocket;
  return fd;
}

void Socket::Close() {
  if (fd_ != kNoSocket) net::Close(fd_);
  fd_ = kNoSocket;
}

IoResult WaitFor(SocketHandle fd, short events, Deadline deadline, SocketHandle cancelFd) {
  pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
  const std::size_t count = cancelFd != kNoSocket ? 2 : 1;
  for (;;) {
    const int ready = platform::GetEnv().Poll(fds, count, PollTimeout(deadline));
    if (ready < 0) {
      if (net::Interrupted()) continue;
      return IoResult::kClosed;
    }
    if (count == 2 && fds[1].revents != 0) return IoResult::kClosed;
    // An error or hang-up counts as ready: the next send or recv tells what happened.
    if (fds[0].revents != 0) return IoResult::kOk;
    if (Passed(deadline)) return IoResult::kTimeout;
  }
}

IoResult SendAll(SocketHandle fd, std::string_view bytes, Deadline deadline,
                 SocketHandle cancelFd) {
  while (!bytes.empty()) {
    net::ForgetFailure();
    const std::ptrdiff_t sent = net::SendNow(fd, bytes.data(), bytes.size());
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && net::Interrupted()) continue;
    if (sent < 0 && net::WouldBlock()) {
      const IoResult ready = WaitFor(fd, POLLOUT, deadline, cancelFd);
      if (ready != IoResult::kOk) return ready;
      continue;
    }
    return IoResult::kClosed;
  }
  return IoResult::kOk;
}

IoResult SendAll(SocketHandle fd, std::string_view bytes, std::chrono::milliseconds timeout,
                 SocketHandle cancelFd) {
  net::ForgetFailure();
  const std::ptrdiff_t sent = net::SendNow(fd, bytes.data(), bytes.size());
  if (sent == static_cast<std::ptrdiff_t>(bytes.size())) return IoResult::kOk;
  // The rest, or a failure looked at once more, within the time-out from here.
  if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
  return SendAll(fd, bytes, Now() + timeout, cancelFd);
}

bool ResolveHost(const std::string& host, in_addr& address) {
  if (!net::Start()) return false;
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

sockaddr_in SocketAddress(in_addr host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = host;
  address.sin_port = htons(port);
  return address;
}

Socket ConnectTcp(const sockaddr_in& peer, Deadline deadline, IoResult& result) {
  Socket socket(net::Open(SOCK_STREAM));
  result = IoResult::kClosed;
  if (!socket.valid()) return {};
  if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (!net::ConnectPending()) return {};
    result = WaitFor(socket.fd(), POLLOUT, deadline);
    if (result != IoResult::kOk) return {};
    int error = 0;
    if (!net::PendingError(socket.fd(), error) || error != 0) {
      result = IoResult::kClosed;
      return {};
    }
  }
  SetNoDelay(socket.fd());
  // Blocking from here on where the system lets a receive wait in recv itself (the Env's Receive);
  // sends never block (SendAll).
  if constexpr (net::kConnectionsBlock) net::SetBlocking(socket.fd(), true);
  result = IoResult::kOk;
  return socket;
}

Socket ListenTcp(const sockaddr_in& local) {
  Socket socket(net::Open(SOCK_STREAM));
  if (!socket.valid()) return {};
  (void)net::SetOption(socket.fd(), SOL_SOCKET, net::kListenOption, 1);
  if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      listen(socket.fd(), 16) != 0) {
    return {};
  }
  return socket;
}

Socket BindUdp(const sockaddr_in& local) {
  Socket socket(net::Open(SOCK_DGRAM));
  if (!socket.valid()) return {};
  if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  return socket;
}

Socket AcceptTcp(SocketHandle listenFd, Deadline deadline, IoResult& result,
                 SocketHandle cancelFd) {
  for (;;) {
    result = WaitFor(listenFd, POLLIN, deadline, cancelFd);
    if (result != IoResult::kOk) return {};
    // Blocking or not like a connection we make: receives wait in recv on POSIX; sends never
    // block.
    net::ForgetFailure();
    Socket socket(net::Accept(listenFd));
    if (socket.valid()) {
      SetNoDelay(socket.fd());
      return socket;
    }
    // The connection may have gone again before we took it; wait for the next one.
    if (!net::AcceptAgain()) {
      result = IoResult::kClosed;
      return {};
    }
  }
}

bool LocalAddress(SocketHandle fd, sockaddr_in& address) {
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.sin_family == AF_INET;
}

// --- Record marking

void RecordStream::Reset() {
  receiveState_ = {};
  begin_ = end_ = 0;
  assembled_.clear();
  partial_ = false;
}

IoResult RecordStream::Fill(SocketHandle fd, Wait wait, std::size_t wanted, Deadline deadline,
                            SocketHandle cancelFd) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ - begin_ >= wanted) return IoResult::kOk;
  const std::size_t room = std::max(wanted, kReceiveBlock);
  if (buffer_.size() - begin_ < room) {
    // Move what is left to the front, and grow for a large fragment.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (buffer_.size() < room) buffer_.resize(room);
  }
  while (end_ - begin_ < wanted) {
    char* const into = buffer_.data() + end_;
    const std::size_t space = buffer_.size() - end_;
    std::ptrdiff_t got;
    net::ForgetFailure();
    if (wait == Wait::kRecv) {
      got = net::ReceiveWaiting(fd, into, space);
    } else if (cancelFd == kNoSocket) {
      // The Env's receive: on the process's own clock it waits in recv (POSIX) or its poll
      // (Windows), on a test's in its Poll.
      got = platform::GetEnv().Receive(fd, into, space, PollTimeout(deadline), receiveState_);
      if (got < 0 && net::WouldBlock() && Passed(deadline)) return IoResult::kTimeout;
    } else {
      const IoResult ready = WaitFor(fd, POLLIN, deadline, cancelFd);
      if (ready != IoResult::kOk) return ready;
      net::ForgetFailure();
      got = net::ReceiveNow(fd, into, space);
    }
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
    } else if (got == 0 || (!net::Interrupted() && !net::WouldBlock())) {
      return IoResult::kClosed;
    }
  }
  return IoResult::kOk;
}

IoResult RecordStream::Receive(SocketHandle fd, Deadline deadline, std::string_view& record,
                               SocketHandle cancelFd) {
  return ReceiveRecord(fd, Wait::kPoll, deadline, record, cancelFd);
}

IoResult RecordStream::Receive(SocketHandle fd, std::string_view& record) {
  return ReceiveRecord(fd, net::kConnectionsBlock ? Wait::kRecv : Wait::kPoll, kNoDeadline, record,
                       kNoSocket);
}

IoResult RecordStream::ReceiveRecord(SocketHandle fd, Wait wait, Deadline deadline,
                                     std::string_view& record, SocketHandle cancelFd) {
  if (!partial_) assembled_.clear();
  // A peer that sends empty fragments without end must not hold the call past its deadline, nor,
  // where the clock does not run while bytes keep coming, for ever.
  std::size_t emptyFragments = 0;
  for (bool first = true;; first = false) {
    if (!first && Passed(deadline)) return IoResult::kTimeout;
    IoResult result = Fill(fd, wait, kRecordMarkSize, deadline, cancelFd);
    if (result != IoResult::kOk) return result;
    const std::uint32_t mark = LoadWord(buffer_.data() + begin_);
    const std::size_t length = mark & ~kLastFragment;
    if (assembled_.size() + length > kMaxRecordSize) return IoResult::kMalformed;
    result = Fill(fd, wait, kRecordMarkSize + length, deadline, cancelFd);
    if (result != IoResult::kOk) return result;
    const std::string_view fragment(buffer_.data() + begin_ + kRecordMarkSize, length);
    begin_ += kRecordMarkSize + length;
    const bool last = (mark & kLastFragment) != 0;
    if (length == 0 && !last && ++emptyFragments > kMaxEmptyFragments) return IoResult::kMalformed;
    if (last && !partial_) {
      record = fragment;  // the usual case: one fragment, handed out where it lies
      return IoResult::kOk;
    }
    assembled_.append(fragment);
    partial_ = !last;
    if (last) {
      record = assembled_;
      return IoResult::kOk;
    }
  }
}

// --- RPC client

RpcClient::RpcClient(Socket socket)
    : socket_(std::move(socket)),
      // Start where a client of an earlier run is unlikely to have been, so that a reply meant for
      // an old connection is never taken for ours.
      nextXid_(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {}

IoResult RpcClient::Exchange(std::string_view record, std::uint32_t xid, Deadline deadline,
                             XdrReader& results) {
  if (!socket_.valid()) return IoResult::kClosed;
  IoResult result = SendAll(socket_.fd(), record, deadline);
  std::size_t stale = 0;
  while (result == IoResult::kOk) {
    std::string_view reply;
    result = stream_.Receive(socket_.fd(), deadline, reply);
    if (result != IoResult::kOk) break;
    if (XdrReader(reply).Word() != xid) {
      // A late reply to an earlier call, or garbage. Only a few calls can be late at once; a peer
      // that sends more replies than it was asked for is out of step.
      if (++stale > kMaxStaleReplies) {
        result = IoResult::kMalformed;
        break;
      }
      if (Passed(deadline)) {
        result = IoResult::kTimeout;
        break;
      }
      continue;
    }
    XdrReader reader(reply);
    ReplyHeader header;
    if (!GetReply(reader, header)) return IoResult::kMalformed;
    if (!header.accepted || header.acceptStat != kSuccess) return IoResult::kRejected;
    results = reader;
    return IoResult::kOk;
  }
  // A time-out leaves the stream in step (the late reply is dropped later); anything else does not.
  if (result != IoResult::kTimeout) {
    socket_.Close();
    stream_.Reset();
  }
  return result;
}

}  // namespace vxi11
