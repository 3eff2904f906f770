/*
 * Serves the VXI-11 core channel of one simulated instrument as the RPC server's handler, with
 * faults a test can switch on. Each call goes through Serve, which counts it, applies the
 * message-count limits and the per-call delay, asks FaultForCall whether a fault has begun and how
 * it touches this call, and otherwise hands it to Dispatch, which decodes the arguments and runs
 * the procedure. stateMutex_ guards faults, connections, links and counters; instrumentMutex_
 * guards the instrument and output_, the answer left over by short reads. Service requests go out
 * on each connection's interrupt channel, from RequestService or from a flood thread that Stop
 * wakes and joins after the RPC server.
 */
#include "vxi11/server.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "vxi11/socket_system.h"

namespace vxi11 {
namespace {

// The only device name CreateLink accepts; any other name gets kInvalidAddress and no link.
constexpr std::string_view kDeviceName = "inst0";
// A message larger than this is refused rather than gathered without end.
constexpr std::size_t kMaxMessage = std::size_t{16} << 20;
// Connecting to a client's interrupt channel, and sending it a service request.
constexpr auto kInterruptTimeout = std::chrono::seconds(1);
// What a flood of records puts in the place of a reply's xid: far from any xid the client will
// use next, so that no flood record is ever taken for the answer to a later call.
constexpr std::uint32_t kForeignXid = 0x80000000u;
// A record mark of an empty fragment that is not the last.
constexpr std::string_view kEmptyFragment{"\0\0\0\0", 4};

// Some clients answer device_intr_srq although the channel carries no replies; throws their
// answers away so that they never fill the socket.
void DiscardIncoming(SocketHandle fd) {
  // Reads in 512-byte pieces until ReceiveNow gives no more bytes, so everything the client queued
  // up is taken off.
  char scratch[512];
  while (net::ReceiveNow(fd, scratch, sizeof scratch) > 0) {
  }
}

}  // namespace

// faults_ starts as the options' faults; SetFaults later replaces it without touching options_.
Vxi11Server::Vxi11Server(Vxi11Instrument& instrument, Vxi11ServerOptions options)
    : instrument_(instrument), options_(std::move(options)), faults_(options_.faults) {}

// Stopping here joins every thread before the members they use go away.
Vxi11Server::~Vxi11Server() { Stop(); }

// Only TCP is asked for, so every call arrives on a connection thread; port 0 lets the system
// choose.
bool Vxi11Server::Start() { return rpc_.Start(options_.host, options_.port); }

void Vxi11Server::Stop() {
  {
    std::lock_guard lock(stateMutex_);
    // Set under the lock before the wake, so the flood thread, whether waiting or about to wait,
    // sees it and returns.
    stopping_ = true;
  }
  srqFloodWake_.notify_all();
  // The stop signal cancels every fault's wait and send; once the connection threads are joined
  // none can start the flood thread any more.
  rpc_.Stop();
  if (srqFlood_.joinable()) srqFlood_.join();
}

void Vxi11Server::SetFaults(const Vxi11Faults& faults) {
  {
    std::lock_guard lock(stateMutex_);
    // Resetting faultBegun_ makes the new fault wait for its own trigger, and resetting lateSpent_
    // lets a kLate fault delay one reply again; the wake lets the flood thread look at the new
    // fault.
    faults_ = faults;
    faultBegun_ = false;
    lateSpent_ = false;
  }
  srqFloodWake_.notify_all();
}

void Vxi11Server::SetFaultBegunHandler(std::function<void(const Vxi11Fault&)> handler) {
  std::lock_guard lock(stateMutex_);
  // FaultBegins copies the handler under the lock and calls it outside, so the handler may call
  // the server's locking getters.
  faultBegunHandler_ = std::move(handler);
}

bool Vxi11Server::faultBegun() const {
  std::lock_guard lock(stateMutex_);
  return faultBegun_;
}

Vxi11Fault Vxi11Server::fault() const {
  std::lock_guard lock(stateMutex_);
  return faults_.fault;
}

bool Vxi11Server::FaultActive(Vxi11Fault::Kind kind) const {
  std::lock_guard lock(stateMutex_);
  // A fault counts only once it has begun; one that is set but not yet triggered is inactive.
  return faultBegun_ && faults_.fault.kind == kind;
}

std::map<std::uint32_t, int> Vxi11Server::callCounts() const {
  std::lock_guard lock(stateMutex_);
  // Counted per procedure number in Serve before any fault is applied, so calls that are closed or
  // left silent count too.
  return callCounts_;
}

int Vxi11Server::interruptsSent() const {
  std::lock_guard lock(stateMutex_);
  return interruptsSent_;
}

int Vxi11Server::linkCount() const {
  std::lock_guard lock(stateMutex_);
  // The sum over all connections; a connection's links vanish with it in Closed.
  int count = 0;
  for (const auto& [id, connection] : connections_)
    count += static_cast<int>(connection.links.size());
  return count;
}

RpcAnswer Vxi11Server::Serve(ConnectionId connection, const CallHeader& call,
                             XdrReader& arguments) {
  // The faults' limits, not the fault itself (its text is looked at under the lock, if at all).
  int closeAfterMessages;
  int silentAfterMessages;
  std::chrono::milliseconds answerDelay;
  bool faultSet;
  {
    // The counter is bumped and the limits copied under the lock, so the checks and pauses below
    // run without holding it.
    std::lock_guard lock(stateMutex_);
    ++callCounts_[call.procedure];
    closeAfterMessages = faults_.closeAfterMessages;
    silentAfterMessages = faults_.silentAfterMessages;
    answerDelay = faults_.answerDelay;
    faultSet = faults_.fault.kind != Vxi11Fault::Kind::kNone;
  }
  // The count of finished messages when the call starts: with closeAfterMessages 2, calls up to
  // the write that ends the second message are answered, and every call after that closes the
  // connection.
  const int messages = messages_;
  // A negative limit turns the check off; a limit of 0 refuses every call, create_link included.
  if (closeAfterMessages >= 0 && messages >= closeAfterMessages) return RpcAnswer::Close();
  if (silentAfterMessages >= 0 && messages >= silentAfterMessages) return RpcAnswer::Silence();
  // A delay before each call; Pause gives false once the server stops, and then the connection is
  // closed rather than answered.
  if (answerDelay.count() > 0 && !rpc_.Pause(answerDelay)) return RpcAnswer::Close();
  using Kind = Vxi11Fault::Kind;
  // The call's arguments are looked at for a fault only when one is set.
  const FaultTurn turn = faultSet ? FaultForCall(connection, call, arguments) : FaultTurn{};
  switch (turn.kind) {
    case Kind::kSilent: return RpcAnswer::Silence();
    // kExit has already stopped the server; what still comes in goes the same way.
    case Kind::kClose:
    case Kind::kExit: return RpcAnswer::Close();
    // Procedures with an io_timeout wait it out and answer kIoTimeout; any other call falls
    // through to a normal answer.
    case Kind::kTimeout:
      if (std::optional<RpcAnswer> answer = TimedOut(call, arguments)) return std::move(*answer);
      break;
    case Kind::kLate:
      // Only the call FaultForCall marked as the late one is held back; its reply is built first,
      // so the message still reaches the instrument before the delay.
      if (turn.lateReply) {
        std::string reply = Dispatch(connection, call, arguments);
        if (!rpc_.Pause(std::chrono::milliseconds(turn.delayMs))) return RpcAnswer::Close();
        return RpcAnswer::Send(std::move(reply));
      }
      break;
    case Kind::kSlow:
      // The whole reply goes out one byte at a time with delayMs between bytes.
      return RpcAnswer::SendSlowly(Dispatch(connection, call, arguments),
                                   std::chrono::milliseconds(turn.delayMs));
    case Kind::kFloodRecords: {
      // Every record the client must skip: an empty fragment that is not the last, then a
      // well-formed reply that is not the one it waits for.
      const std::string stale = ReplyRecord(call.xid ^ kForeignXid, DeviceError{kNoError});
      // turn alternates the two: turn 0, 2, 4 give the empty fragment, 1, 3, 5 the stale reply;
      // the lambda owns its copy of stale, so it outlives this call.
      return RpcAnswer::Flood([stale, turn = 0u]() mutable {
        return std::string(turn++ % 2 == 0 ? kEmptyFragment : std::string_view(stale));
      });
    }
    // kGarbage and kNoEnd show in the reads; kFloodSrq runs on a thread of its own.
    default: break;
  }
  // Reached with no fault set, under kGarbage, kNoEnd and kFloodSrq, and for kTimeout or kLate
  // calls the fault leaves alone.
  return RpcAnswer::Send(Dispatch(connection, call, arguments));
}

// Takes the reader by value, so decoding the write here works on a copy rather than on the reader
// Dispatch goes on to use.
Vxi11Server::FaultTurn Vxi11Server::FaultForCall(ConnectionId connection, const CallHeader& call,
                                                 XdrReader arguments) {
  using Kind = Vxi11Fault::Kind;
  // Only a write that completes a message can begin the fault by its text or be the late one.
  DeviceWriteParms write;
  // True only for a device_write of the core program and version that decodes and has END set;
  // write's lid and data are used only when this holds.
  const bool endWrite = call.program == kCoreProgram && call.version == kVxi11Version &&
                        call.procedure == kDeviceWrite && Get(arguments, write) &&
                        (write.flags & kFlagEnd) != 0;
  FaultTurn turn;
  Vxi11Fault begun;
  {
    std::lock_guard lock(stateMutex_);
    const Vxi11Fault& fault = faults_.fault;
    // A fault cleared meanwhile by SetFaults ends it here with an empty turn.
    if (fault.kind == Kind::kNone) return turn;
    // Null for any other call, and for an end write on a lid this connection does not own.
    const Link* link = endWrite ? FindLink(connection, write.lid) : nullptr;
    if (!faultBegun_) {
      // Due by count: with afterMessages 3, the first call after the third message has ended
      // begins the fault. Due by text: fault.at found in the message this write completes, earlier
      // pieces in partialMessage included, so text split across writes still matches.
      bool due = fault.afterMessages >= 0 && messages_ >= fault.afterMessages;
      if (!due && !fault.at.empty() && link != nullptr) {
        due = (link->partialMessage + std::string(write.data)).find(fault.at) != std::string::npos;
      }
      if (!due) return turn;
      // Begins once: later calls skip the trigger and take the fault's kind directly until
      // SetFaults resets faultBegun_.
      faultBegun_ = true;
      begun = fault;
    }
    turn.kind = fault.kind;
    turn.delayMs = fault.delayMs;
    // Only the first end write on a known link after the fault begins gets the delayed reply;
    // lateSpent_ keeps every later one normal.
    if (fault.kind == Kind::kLate && !lateSpent_ && link != nullptr) {
      lateSpent_ = true;
      turn.lateReply = true;
    }
  }
  // Outside the lock, since FaultBegins takes stateMutex_ itself and calls the test's handler.
  if (begun.kind != Kind::kNone) FaultBegins(begun);
  return turn;
}

void Vxi11Server::FaultBegins(const Vxi11Fault& fault) {
  std::function<void(const Vxi11Fault&)> handler;
  {
    std::lock_guard lock(stateMutex_);
    handler = faultBegunHandler_;
  }
  if (handler) handler(fault);
  // Halt can run on this connection thread: the port stops listening before it returns, and the
  // connections end as their threads see the stop.
  if (fault.kind == Vxi11Fault::Kind::kExit) rpc_.Halt();
  if (fault.kind == Vxi11Fault::Kind::kFloodSrq) {
    {
      std::lock_guard lock(stateMutex_);
      // Started at most once and never after Stop has begun, so Stop's join covers it; the notify
      // wakes a thread already started for an earlier kFloodSrq fault.
      if (!stopping_ && !srqFlood_.joinable())
        srqFlood_ = std::thread(&Vxi11Server::FloodServiceRequests, this);
    }
    srqFloodWake_.notify_all();
  }
}

std::optional<RpcAnswer> Vxi11Server::TimedOut(const CallHeader& call, XdrReader arguments) {
  // No answer for calls outside the core program, undecodable arguments or procedures without
  // io_timeout; Serve then answers them normally.
  if (call.program != kCoreProgram || call.version != kVxi11Version) return std::nullopt;
  std::uint32_t ioTimeout = 0;
  std::string reply;
  DeviceWriteParms write;
  DeviceReadParms read;
  DeviceGenericParms generic;
  switch (call.procedure) {
    // The write's data is never passed on: under this fault the instrument does not see the
    // message.
    case kDeviceWrite:
      if (!Get(arguments, write)) return std::nullopt;
      ioTimeout = write.ioTimeout;
      reply = ReplyRecord(call.xid, DeviceWriteResp{kIoTimeout, 0});
      break;
    case kDeviceRead:
      if (!Get(arguments, read)) return std::nullopt;
      ioTimeout = read.ioTimeout;
      reply = ReplyRecord(call.xid, DeviceReadResp{kIoTimeout, 0, {}});
      break;
    case kDeviceReadStb:
      if (!Get(arguments, generic)) return std::nullopt;
      ioTimeout = generic.ioTimeout;
      reply = ReplyRecord(call.xid, DeviceReadStbResp{kIoTimeout, 0});
      break;
    case kDeviceClear:
    case kDeviceLocal:
    case kDeviceRemote:
      if (!Get(arguments, generic)) return std::nullopt;
      ioTimeout = generic.ioTimeout;
      reply = ReplyRecord(call.xid, DeviceError{kIoTimeout});
      break;
    default: return std::nullopt;  // no io_timeout: answered as ever
  }
  // Waits the client's own io_timeout, for example 2000 ms for a read asking 2000, then answers
  // kIoTimeout; a stop during the wait closes the connection instead.
  if (!rpc_.Pause(std::chrono::milliseconds(ioTimeout))) return RpcAnswer::Close();
  return RpcAnswer::Send(std::move(reply));
}

void Vxi11Server::Closed(ConnectionId connection) {
  std::lock_guard lock(stateMutex_);
  // Drops the connection's links and its reference to the interrupt channel; a flood round still
  // holding the channel keeps it until its sends end.
  connections_.erase(connection);
}

std::string Vxi11Server::Dispatch(ConnectionId connection, const CallHeader& call,
                                  XdrReader& arguments) {
  // RPC-level errors rather than a Device_Error: a wrong program first, then a wrong version,
  // reporting the one version served.
  if (call.program != kCoreProgram) return ErrorReplyRecord(call.xid, kProgramUnavailable);
  if (call.version != kVxi11Version)
    return ErrorReplyRecord(call.xid, kProgramMismatch, kVxi11Version);
  switch (call.procedure) {
    // Procedure 0 of every RPC program: no arguments, no results, for clients that ping.
    case kNullProcedure: return ReplyRecord(call.xid, Empty{});
    case kCreateLink: return Run(&Vxi11Server::CreateLink, connection, call, arguments);
    case kDestroyLink: return Run(&Vxi11Server::DestroyLink, connection, call, arguments);
    case kDeviceWrite: return Run(&Vxi11Server::DeviceWrite, connection, call, arguments);
    case kDeviceRead: return Run(&Vxi11Server::DeviceRead, connection, call, arguments);
    case kDeviceReadStb: return Run(&Vxi11Server::DeviceReadStb, connection, call, arguments);
    case kDeviceClear: return Run(&Vxi11Server::DeviceClear, connection, call, arguments);
    case kDeviceLocal: return Run(&Vxi11Server::DeviceLocal, connection, call, arguments);
    case kDeviceRemote: return Run(&Vxi11Server::DeviceRemote, connection, call, arguments);
    case kDeviceEnableSrq: return Run(&Vxi11Server::DeviceEnableSrq, connection, call, arguments);
    case kCreateIntrChan: return Run(&Vxi11Server::CreateIntrChan, connection, call, arguments);
    case kDestroyIntrChan: return Run(&Vxi11Server::DestroyIntrChan, connection, call, arguments);
    // Known, but nothing the simulated instruments offer; all three answer a Device_Error.
    case kDeviceTrigger:
    case kDeviceLock:
    case kDeviceUnlock: return ReplyRecord(call.xid, DeviceError{kOperationNotSupported});
    // Any other procedure number of the core program.
    default: return ErrorReplyRecord(call.xid, kProcedureUnavailable);
  }
}

template <class Arguments>
std::string Vxi11Server::Run(Procedure<Arguments> procedure, ConnectionId connection,
                             const CallHeader& call, XdrReader& reader) {
  // A call whose arguments do not decode as the procedure's type gets the RPC garbage-arguments
  // error, and the procedure never runs.
  Arguments arguments;
  if (!Get(reader, arguments)) return ErrorReplyRecord(call.xid, kGarbageArguments);
  return (this->*procedure)(connection, call.xid, arguments);
}

Vxi11Server::Link* Vxi11Server::FindLink(ConnectionId connection, std::uint32_t lid) {
  // The caller must hold stateMutex_; the pointer is good only while it does, since DestroyLink
  // and Closed erase links.
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return nullptr;
  const auto link = found->second.links.find(lid);
  return link == found->second.links.end() ? nullptr : &link->second;
}

bool Vxi11Server::HasLink(ConnectionId connection, std::uint32_t lid) {
  std::lock_guard lock(stateMutex_);
  // The locked form of FindLink, for callers that only need to know the link exists.
  return FindLink(connection, lid) != nullptr;
}

std::string Vxi11Server::CreateLink(ConnectionId connection, std::uint32_t xid,
                                    const CreateLinkParms& parms) {
  CreateLinkResp response;
  // Checked before the lock; a wrong name gets kInvalidAddress and no link is made.
  if (parms.device != kDeviceName) {
    response.error = kInvalidAddress;
    return ReplyRecord(xid, response);
  }
  std::lock_guard lock(stateMutex_);
  // Ids come from one counter shared by all connections, so no two links get the same id; the link
  // is filed under the connection that made it, and FindLink finds it only there.
  response.lid = nextLid_++;
  connections_[connection].links[response.lid] = Link{};
  // No abort channel is served; port 0 says so.
  response.maxRecvSize = options_.maxRecvSize;
  return ReplyRecord(xid, response);
}

std::string Vxi11Server::DestroyLink(ConnectionId connection, std::uint32_t xid,
                                     const DeviceLink& link) {
  std::lock_guard lock(stateMutex_);
  const auto found = connections_.find(connection);
  // kInvalidLinkIdentifier for an unknown connection or a lid this connection does not own, so
  // destroying the same link twice fails the second time.
  const bool known = found != connections_.end() && found->second.links.erase(link.lid) == 1;
  return ReplyRecord(xid, DeviceError{known ? kNoError : kInvalidLinkIdentifier});
}

std::string Vxi11Server::DeviceWrite(ConnectionId connection, std::uint32_t xid,
                                     const DeviceWriteParms& parms) {
  std::string message;
  {
    std::lock_guard lock(stateMutex_);
    Link* link = FindLink(connection, parms.lid);
    if (link == nullptr) return ReplyRecord(xid, DeviceWriteResp{kInvalidLinkIdentifier, 0});
    // A piece larger than the maxRecvSize announced in create_link is refused, and what the link
    // had gathered stays.
    if (parms.data.size() > options_.maxRecvSize)
      return ReplyRecord(xid, DeviceWriteResp{kParameterError, 0});
    // Going past the 16 MiB cap also throws away what was gathered, so the next write starts a new
    // message.
    if (link->partialMessage.size() + parms.data.size() > kMaxMessage) {
      link->partialMessage.clear();
      return ReplyRecord(xid, DeviceWriteResp{kOutOfResources, 0});
    }
    link->partialMessage.append(parms.data);
    // Only a write with END hands the gathered message on; without END the piece is kept and
    // acknowledged.
    if ((parms.flags & kFlagEnd) != 0) message = std::exchange(link->partialMessage, {});
  }
  const auto written = static_cast<std::uint32_t>(parms.data.size());
  if ((parms.flags & kFlagEnd) == 0) return ReplyRecord(xid, DeviceWriteResp{kNoError, written});
  {
    // stateMutex_ has been released before instrumentMutex_ is taken here.
    std::lock_guard lock(instrumentMutex_);
    // A new message discards what is left of an answer that a read cut short.
    if (!output_.empty()) {
      output_.clear();
      instrument_.UnreadOutputDropped();
    }
    instrument_.Receive(message);
  }
  // Counted after the instrument has the message; Serve's limits and the fault's afterMessages
  // compare against this count.
  ++messages_;
  return ReplyRecord(xid, DeviceWriteResp{kNoError, written});
}

std::string Vxi11Server::TakeInstrumentOutput() {
  std::string produced = instrument_.TakeOutput();
  // Once kGarbage has begun, every non-empty output becomes the same fixed line; empty output
  // stays empty.
  if (!produced.empty() && FaultActive(Vxi11Fault::Kind::kGarbage)) return "garbage\n";
  return produced;
}

bool Vxi11Server::AwaitOutput(std::unique_lock<std::mutex>& instrumentLock,
                              std::uint32_t ioTimeoutMs) {
  // The caller holds instrumentLock; output left over from an earlier short read counts first.
  output_ += TakeInstrumentOutput();
  if (!output_.empty()) return true;
  // The instruments answer as a message arrives, so output that is not there now only comes with
  // the next message, which this read holds up: the read ends with the time-out.
  const auto deadline = Now() + std::chrono::milliseconds(ioTimeoutMs);
  // Released for the wait so that other connections are not held up on the instrument; output that
  // arrives meanwhile is collected after it.
  instrumentLock.unlock();
  const bool waited = rpc_.PauseUntil(deadline);
  instrumentLock.lock();
  output_ += TakeInstrumentOutput();
  // A stop during the wait gives false even if output came, so the read answers with a time-out.
  return waited && !output_.empty();
}

std::string Vxi11Server::DeviceRead(ConnectionId connection, std::uint32_t xid,
                                    const DeviceReadParms& parms) {
  if (!HasLink(connection, parms.lid))
    return ReplyRecord(xid, DeviceReadResp{kInvalidLinkIdentifier, 0, {}});
  if (FaultActive(Vxi11Fault::Kind::kNoEnd)) return DeviceReadWithoutEnd(parms, xid);
  std::unique_lock lock(instrumentMutex_);
  if (!AwaitOutput(lock, parms.ioTimeout))
    return ReplyRecord(xid, DeviceReadResp{kIoTimeout, 0, {}});
  // The piece is the least of the request size, what is pending and maxReadPiece when set: with 10
  // bytes pending, requestSize 4 and no piece limit, the reply carries 4 bytes with REQCNT and 6
  // wait for the next read.
  std::size_t size = std::min<std::size_t>(parms.requestSize, output_.size());
  if (options_.maxReadPiece != 0) size = std::min<std::size_t>(size, options_.maxReadPiece);
  // END marks the last byte of the response; REQCNT a piece cut by the client's request size.
  std::uint32_t reason = 0;
  // END wins when the piece empties output_, even if it also equals the request size; a piece cut
  // only by maxReadPiece gets reason 0.
  if (size == output_.size()) {
    reason = kReasonEnd;
  } else if (size == parms.requestSize) {
    reason = kReasonRequestCount;
  }
  std::string reply =
      ReplyRecord(xid, DeviceReadResp{kNoError, reason, std::string_view(output_).substr(0, size)});
  // The sent bytes leave output_; the rest waits for the next read or is dropped by the next
  // message.
  output_.erase(0, size);
  return reply;
}

// The answer as far as it goes, and then nothing, all without END and without waiting: a client
// that reads until END never gets there.
std::string Vxi11Server::DeviceReadWithoutEnd(const DeviceReadParms& parms, std::uint32_t xid) {
  // The link is checked by DeviceRead; the reason is always 0, and with nothing pending the reply
  // carries no bytes at once instead of waiting out the io_timeout.
  std::lock_guard lock(instrumentMutex_);
  output_ += TakeInstrumentOutput();
  std::size_t size = std::min<std::size_t>(parms.requestSize, output_.size());
  if (options_.maxReadPiece != 0) size = std::min<std::size_t>(size, options_.maxReadPiece);
  std::string reply =
      ReplyRecord(xid, DeviceReadResp{kNoError, 0, std::string_view(output_).substr(0, size)});
  output_.erase(0, size);
  return reply;
}

template <class Action>
std::string Vxi11Server::OnInstrument(ConnectionId connection, std::uint32_t xid, std::uint32_t lid,
                                      Action action) {
  // An unknown lid gets the action's own response type with only the error set; otherwise the
  // action runs under instrumentMutex_ and its result is the reply.
  if (!HasLink(connection, lid)) {
    // decltype does not call the action; it only names its return type.
    decltype(action()) refusal;
    refusal.error = kInvalidLinkIdentifier;
    return ReplyRecord(xid, refusal);
  }
  std::lock_guard lock(instrumentMutex_);
  return ReplyRecord(xid, action());
}

std::string Vxi11Server::DeviceReadStb(ConnectionId connection, std::uint32_t xid,
                                       const DeviceGenericParms& parms) {
  return OnInstrument(connection, xid, parms.lid, [&] {
    return DeviceReadStbResp{kNoError, instrument_.StatusByte()};
  });
}

std::string Vxi11Server::DeviceClear(ConnectionId connection, std::uint32_t xid,
                                     const DeviceGenericParms& parms) {
  {
    std::lock_guard lock(stateMutex_);
    // The link's gathered partial message goes first, under stateMutex_; an unknown lid then gets
    // its error from OnInstrument.
    if (Link* link = FindLink(connection, parms.lid)) link->partialMessage.clear();
  }
  return OnInstrument(connection, xid, parms.lid, [&] {
    output_.clear();
    (void)instrument_.TakeOutput();
    instrument_.Clear();
    return DeviceError{};
  });
}

std::string Vxi11Server::DeviceLocal(ConnectionId connection, std::uint32_t xid,
                                     const DeviceGenericParms& parms) {
  return OnInstrument(connection, xid, parms.lid, [&] {
    instrument_.Local();
    return DeviceError{};
  });
}

std::string Vxi11Server::DeviceRemote(ConnectionId connection, std::uint32_t xid,
                                      const DeviceGenericParms& parms) {
  return OnInstrument(connection, xid, parms.lid, [&] {
    instrument_.Remote();
    return DeviceError{};
  });
}

std::string Vxi11Server::DeviceEnableSrq(ConnectionId connection, std::uint32_t xid,
                                         const DeviceEnableSrqParms& parms) {
  // An over-long handle is refused before any lookup.
  if (parms.handle.size() > kMaxSrqHandle) return ReplyRecord(xid, DeviceError{kParameterError});
  {
    std::lock_guard lock(stateMutex_);
    Link* link = FindLink(connection, parms.lid);
    if (link == nullptr) return ReplyRecord(xid, DeviceError{kInvalidLinkIdentifier});
    link->srqEnabled = parms.enable;
    link->srqHandle = parms.handle;
  }
  // Enabling may give the flood thread its first target.
  srqFloodWake_.notify_all();
  return ReplyRecord(xid, DeviceError{});
}

std::string Vxi11Server::CreateIntrChan(ConnectionId connection, std::uint32_t xid,
                                        const DeviceRemoteFunc& function) {
  // Turned off by option: answered as not supported.
  if (!options_.offerInterruptChannel) return ReplyRecord(xid, DeviceError{kOperationNotSupported});
  if (function.progNum != kInterruptProgram || function.progVers != kVxi11Version ||
      function.progFamily != kFamilyTcp) {
    return ReplyRecord(xid, DeviceError{kParameterError});
  }
  {
    std::lock_guard lock(stateMutex_);
    // One channel per connection; operator[] here also makes an entry for a connection that has no
    // links yet.
    if (connections_[connection].interruptChannel != nullptr) {
      return ReplyRecord(xid, DeviceError{kChannelAlreadyEstablished});
    }
  }
  in_addr host{};
  // hostAddr arrives as a host-order number and goes into the network order in_addr expects.
  host.s_addr = htonl(function.hostAddr);
  IoResult result;
  // Connects without the lock, for up to a second; a failed connect answers
  // kChannelNotEstablished.
  Socket channel =
      ConnectTcp(SocketAddress(host, function.hostPort), Now() + kInterruptTimeout, result);
  if (!channel.valid()) return ReplyRecord(xid, DeviceError{kChannelNotEstablished});
  {
    std::lock_guard lock(stateMutex_);
    // Shared so that the flood thread can go on sending on it after DestroyIntrChan or Closed
    // drops this reference.
    connections_[connection].interruptChannel = std::make_shared<InterruptChannel>();
    connections_[connection].interruptChannel->socket = std::move(channel);
  }
  srqFloodWake_.notify_all();
  return ReplyRecord(xid, DeviceError{});
}

std::string Vxi11Server::DestroyIntrChan(ConnectionId connection, std::uint32_t xid, const Empty&) {
  std::lock_guard lock(stateMutex_);
  // operator[] makes an entry for an unknown connection, which then answers
  // kChannelNotEstablished.
  std::shared_ptr<InterruptChannel>& channel = connections_[connection].interruptChannel;
  if (channel == nullptr) return ReplyRecord(xid, DeviceError{kChannelNotEstablished});
  // Closed when the flood, if it holds it, lets go of it as well.
  channel.reset();
  return ReplyRecord(xid, DeviceError{});
}

// Sends device_intr_srq, each with a fresh xid and the link's handle, once per link with requests
// enabled on a connection that has a channel, all under stateMutex_.
void Vxi11Server::RequestService() {
  std::lock_guard lock(stateMutex_);
  for (auto& [id, connection] : connections_) {
    for (const auto& [lid, link] : connection.links) {
      // After a failed send the channel is reset, so this check skips the connection's later
      // links.
      if (connection.interruptChannel == nullptr || !link.srqEnabled) continue;
      InterruptChannel& channel = *connection.interruptChannel;
      // A one-way call: the interrupt channel carries no replies.
      const std::string call =
          CallRecord({nextInterruptXid_++, kInterruptProgram, kVxi11Version, kDeviceIntrSrq},
                     DeviceSrqParms{link.srqHandle});
      std::unique_lock send(channel.sendMutex);
      DiscardIncoming(channel.socket.fd());
      if (SendAll(channel.socket.fd(), call, kInterruptTimeout) != IoResult::kOk) {
        // Unlocked before the reset, since the reset may destroy the channel that owns this mutex.
        send.unlock();
        connection.interruptChannel.reset();
      } else {
        ++interruptsSent_;
      }
    }
  }
}

// Runs until Stop: each round builds, under the lock, one call per SRQ-enabled link on a
// connection with a channel, then sends them all without it.
void Vxi11Server::FloodServiceRequests() {
  struct Target {
    // Holding the shared channel keeps its socket open for the send even if the connection drops
    // it meanwhile.
    std::shared_ptr<InterruptChannel> channel;
    std::string call;
  };
  std::vector<Target> targets;
  for (;;) {
    targets.clear();
    {
      std::unique_lock lock(stateMutex_);
      for (;;) {
        if (stopping_) return;
        // Only while a begun kFloodSrq fault is set; after SetFaults changes or resets the fault,
        // the thread waits again.
        if (faultBegun_ && faults_.fault.kind == Vxi11Fault::Kind::kFloodSrq) {
          for (auto& [id, connection] : connections_) {
            if (connection.interruptChannel == nullptr) continue;
            for (const auto& [lid, link] : connection.links) {
              if (!link.srqEnabled) continue;
              targets.push_back(
                  {connection.interruptChannel, CallRecord({nextInterruptXid_++, kInterruptProgram,
                                                            kVxi11Version, kDeviceIntrSrq},
                                                           DeviceSrqParms{link.srqHandle})});
            }
          }
        }
        if (!targets.empty()) break;
        // Nobody to flood yet (or any more): until a link enables requests on a channel.
        srqFloodWake_.wait(lock);
      }
    }
    for (const Target& target : targets) {
      {
        std::lock_guard send(target.channel->sendMutex);
        DiscardIncoming(target.channel->socket.fd());
        // Each send waits up to a second and is cut short by the stop signal; on success the next
        // target follows at once.
        if (SendAll(target.channel->socket.fd(), target.call, Now() + kInterruptTimeout,
                    rpc_.stopSignal()) == IoResult::kOk) {
          continue;
        }
      }
      // A client that has gone or stopped reading loses its channel, as with a single request.
      std::lock_guard lock(stateMutex_);
      // The channel is compared by pointer, so a channel the connection has created since is left
      // alone.
      for (auto& [id, connection] : connections_) {
        if (connection.interruptChannel == target.channel) connection.interruptChannel.reset();
      }
    }
  }
}

}  // namespace vxi11
