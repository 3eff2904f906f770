#include "bus/lan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "bus/backend.h"
#include "bus/bus_codes.h"
#include "platform/process.h"
#include "platform/process_state.h"
#include "vxi11/protocol.h"

namespace bus::lan {
namespace {

using namespace std::chrono_literals;
using vxi11::Clock;
using vxi11::Deadline;
using vxi11::IoResult;
using vxi11::Now;

// The status bits (bus/bus_codes.h) as the transport's 16-bit status carries them.
constexpr std::uint16_t kErr = static_cast<std::uint16_t>(bus::kErr);
constexpr std::uint16_t kTimo = static_cast<std::uint16_t>(bus::kTimo);
constexpr std::uint16_t kEnd = static_cast<std::uint16_t>(bus::kEnd);
constexpr std::uint16_t kRqs = static_cast<std::uint16_t>(bus::kRqs);
constexpr std::uint16_t kCmpl = static_cast<std::uint16_t>(bus::kCmpl);
constexpr std::uint8_t kRequestBit = bus::kStatusRequest;

constexpr std::size_t kMaxLinks = 64;
constexpr std::chrono::milliseconds kDefaultTimeout = 10s;
// Our socket waits this much longer than the io_timeout given to the instrument, so that the
// instrument's own time-out answer reaches us before we give up. A silent peer is therefore
// reported after the handle's time-out plus this grace.
constexpr std::chrono::milliseconds kGrace = 500ms;
// Where no interrupt channel is offered, the status byte is polled: often at first, then less.
constexpr std::chrono::milliseconds kFirstPoll = 1ms;
constexpr std::chrono::milliseconds kSlowestPoll = 10ms;
// How long the instrument may take to connect to our interrupt channel.
constexpr std::chrono::milliseconds kInterruptConnectTimeout = 1s;
// Closing every link at the end of the program: a dead instrument must not hold the exit up.
constexpr std::chrono::milliseconds kCloseAllTimeout = 1s;
// Read replies in a row that bring no byte and no end: an instrument that will never end its
// response (each such reply comes at once, so the clock alone would not stop the loop).
constexpr int kMaxEmptyReads = 64;
// Records on the interrupt channel that one wait takes before it calls the channel flooded.
constexpr int kMaxInterruptRecords = 64;
constexpr std::string_view kDeviceName = "inst0";

// What an operation reports: status bits and error code.
struct Outcome {
  std::uint16_t status = kCmpl;
  std::int16_t error = 0;
  bool failed() const { return (status & kErr) != 0; }
};

constexpr Outcome kDone{};

Outcome Failure(std::int16_t error, std::uint16_t moreBits = 0) {
  return {static_cast<std::uint16_t>(kErr | moreBits), error};
}

Outcome FromIo(IoResult result) {
  switch (result) {
    case IoResult::kOk: return kDone;
    case IoResult::kTimeout: return Failure(kErrorAborted, kTimo);
    case IoResult::kClosed: return Failure(kErrorNoListener);
    case IoResult::kMalformed:
    case IoResult::kRejected: break;
  }
  return Failure(kErrorBus);
}

Outcome FromDeviceError(std::uint32_t error) {
  switch (error) {
    case vxi11::kNoError: return kDone;
    case vxi11::kIoTimeout: return Failure(kErrorAborted, kTimo);
    case vxi11::kAbort: return Failure(kErrorAborted);
    case vxi11::kDeviceNotAccessible:
    case vxi11::kInvalidLinkIdentifier:
    case vxi11::kChannelNotEstablished: return Failure(kErrorNoListener);
    case vxi11::kSyntaxError:
    case vxi11::kParameterError:
    case vxi11::kInvalidAddress: return Failure(kErrorArgument);
    default: return Failure(kErrorBus);
  }
}

void Report(LanStatus* out, Outcome outcome, std::uint64_t count = 0) {
  if (out == nullptr) return;
  out->status = static_cast<std::int16_t>(outcome.status);
  out->error = outcome.error;
  out->count = static_cast<std::int32_t>(std::min<std::uint64_t>(count, INT32_MAX));
}

// The time one operation may take: the instrument is given what is left as its io_timeout, our
// socket waits the grace on top.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds timeout) : end_(Now() + timeout) {}
  static Budget Until(Deadline end) { return Budget(end); }

  // io_timeout 0 is not defined by the standard; a blocking call always gets at least 1 ms.
  std::uint32_t IoTimeoutMs() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Now()).count();
    return static_cast<std::uint32_t>(
        std::clamp<std::chrono::milliseconds::rep>(left, 1, UINT32_MAX));
  }
  Deadline socketDeadline() const { return end_ + kGrace; }
  bool Expired() const { return Now() >= end_; }

 private:
  explicit Budget(Deadline end) : end_(end) {}
  Deadline end_;
};

enum class SrqPath { kNotTried, kInterruptChannel, kPolling };

struct Address {
  std::string host;
  std::optional<std::uint16_t> port;
};

struct Link {
  Address address;  // for a fresh link after a fault
  // A fault that neither a device clear nor a fresh link cured: every call fails at once.
  bool gone = false;
  vxi11::RpcClient core;
  std::uint32_t lid = 0;
  std::uint32_t maxRecvSize = 0;
  std::uint16_t abortPort = 0;  // kept for completeness: time-outs end our calls, not device_abort
  std::chrono::milliseconds timeout = kDefaultTimeout;
  bool eot = true;
  SrqPath srqPath = SrqPath::kNotTried;
  vxi11::Socket interruptChannel;  // connected by the instrument to us
  vxi11::RecordStream interrupts;
  // The status byte that the last wait read as it found the request: the serial poll that follows
  // the wait takes it instead of asking again (the read has cleared the request). Any other call
  // drops it.
  std::optional<std::uint8_t> polledStatusByte;
  // Interrupts announced before the last write were discarded then: a request after it arrives on
  // the channel, so the wait that follows need not read the status byte first.
  bool interruptsClearedAtWrite = false;

  template <class Arguments, class Results>
  IoResult Exchange(std::uint32_t procedure, const Arguments& arguments, Results& results,
                    const Budget& budget) {
    return core.Call(vxi11::kCoreProgram, vxi11::kVxi11Version, procedure, arguments, results,
                     budget.socketDeadline());
  }
  // One core-channel call; the outcome takes in both the transport and the device's error. A
  // time-out keeps the connection: a late reply is recognised by its xid and dropped, and the bus
  // layer decides with a device clear and a fresh link (LanRecover) whether the instrument is gone.
  template <class Arguments, class Results>
  Outcome Call(std::uint32_t procedure, const Arguments& arguments, Results& results,
               const Budget& budget) {
    const IoResult result = Exchange(procedure, arguments, results, budget);
    return result == IoResult::kOk ? FromDeviceError(results.error) : FromIo(result);
  }
  vxi11::DeviceGenericParms Generic(const Budget& budget) const {
    return {lid, 0, 0, budget.IoTimeoutMs()};
  }
};

struct LanState {
  std::mutex mutex;  // the table; each handle is used by one thread at a time
  std::array<std::unique_ptr<Link>, kMaxLinks> links;
  std::uint16_t portmapperPort = vxi11::kPortmapperPort;
};

LanState& GetLanState() {
  static LanState state;
  return state;
}

Link* Find(std::int16_t handle) {
  std::lock_guard lock(GetLanState().mutex);
  if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxLinks) return nullptr;
  return GetLanState().links[static_cast<std::size_t>(handle)].get();
}

bool IsFree(const std::unique_ptr<Link>& slot) { return slot == nullptr; }

bool HasFreeSlot() {
  std::lock_guard lock(GetLanState().mutex);
  return std::ranges::any_of(GetLanState().links, IsFree);
}

std::int16_t Store(std::unique_ptr<Link> link) {
  std::lock_guard lock(GetLanState().mutex);
  const auto free = std::ranges::find_if(GetLanState().links, IsFree);
  if (free == GetLanState().links.end()) return -1;
  *free = std::move(link);
  return static_cast<std::int16_t>(free - GetLanState().links.begin());
}

std::unique_ptr<Link> Take(std::int16_t handle) {
  std::lock_guard lock(GetLanState().mutex);
  if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxLinks) return nullptr;
  return std::move(GetLanState().links[static_cast<std::size_t>(handle)]);
}

// --- Open and close

// "HOST" or "HOST:PORT", the port 1 to 65535 in decimal digits.
bool ParseAddress(const char* text, Address& address) {
  if (text == nullptr) return false;
  const std::string_view whole(text);
  const std::size_t colon = whole.rfind(':');
  address.host = std::string(whole.substr(0, colon));
  if (colon != std::string_view::npos) {
    const std::string_view digits = whole.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    const int port = std::stoi(std::string(digits));
    if (port < 1 || port > 0xFFFF) return false;
    address.port = static_cast<std::uint16_t>(port);
  }
  return !address.host.empty();
}

// The core channel's port as the host's portmapper knows it.
Outcome AskPortmapper(in_addr host, const Budget& budget, std::uint16_t& port) {
  IoResult result;
  vxi11::RpcClient portmapper(vxi11::ConnectTcp(
      vxi11::SocketAddress(host, GetLanState().portmapperPort), budget.socketDeadline(), result));
  if (result != IoResult::kOk) return FromIo(result);
  const vxi11::PortmapMapping mapping{vxi11::kCoreProgram, vxi11::kVxi11Version,
                                      vxi11::kProtocolTcp, 0};
  vxi11::PortmapPort answer;
  result = portmapper.Call(vxi11::kPortmapperProgram, vxi11::kPortmapperVersion,
                           vxi11::kPortmapperGetPort, mapping, answer, budget.socketDeadline());
  if (result != IoResult::kOk) return FromIo(result);
  if (answer.port == 0) return Failure(kErrorNoListener);  // no VXI-11 server registered
  if (answer.port > 0xFFFF) return Failure(kErrorBus);
  port = static_cast<std::uint16_t>(answer.port);
  return kDone;
}

Outcome Connect(const Address& address, Link& link, const Budget& budget) {
  in_addr host{};
  if (!vxi11::ResolveHost(address.host, host)) return Failure(kErrorNoListener);
  std::uint16_t port = address.port.value_or(0);
  if (!address.port) {
    const Outcome asked = AskPortmapper(host, budget, port);
    if (asked.failed()) return asked;
  }
  IoResult result;
  vxi11::Socket socket =
      vxi11::ConnectTcp(vxi11::SocketAddress(host, port), budget.socketDeadline(), result);
  if (!socket.valid()) return FromIo(result);
  link.core = vxi11::RpcClient(std::move(socket));
  const vxi11::CreateLinkParms parms{static_cast<std::int32_t>(platform::ProcessId()), false, 0,
                                     kDeviceName};
  vxi11::CreateLinkResp response;
  const Outcome outcome = link.Call(vxi11::kCreateLink, parms, response, budget);
  if (outcome.failed()) return outcome;
  link.lid = response.lid;
  link.maxRecvSize = response.maxRecvSize;
  link.abortPort = response.abortPort;
  return kDone;
}

Outcome CloseLink(Link& link, const Budget& budget) {
  if (link.gone || !link.core.connected()) {
    // Nobody to say goodbye to.
    link.interruptChannel.Close();
    link.core.Close();
    return kDone;
  }
  vxi11::DeviceError error;
  if (link.interruptChannel.valid())
    (void)link.Call(vxi11::kDestroyIntrChan, vxi11::Empty{}, error, budget);
  const Outcome outcome =
      link.Call(vxi11::kDestroyLink, vxi11::DeviceLink{link.lid}, error, budget);
  link.interruptChannel.Close();
  link.core.Close();
  return outcome;
}

// --- Transfers

// Takes one piece of a response; false when it could not be stored (a file error).
using PieceStore = std::function<bool(std::string_view)>;

// Reads one response with device_read until the instrument marks its end, or until `room` bytes
// are in (the rest waits for the next read). A piece that fills a request exactly says nothing
// about the end: only the END reason does.
Outcome ReadResponse(Link& link, std::uint64_t room, const PieceStore& store,
                     std::uint64_t& count) {
  const Budget budget(link.timeout);
  count = 0;
  int emptyReads = 0;
  for (bool first = true; count < room; first = false) {
    // The whole response shares one time-out, however many pieces it comes in: looked at from
    // the second piece on (the budget has just begun for the first).
    if (!first && (budget.Expired() || emptyReads > kMaxEmptyReads))
      return Failure(kErrorAborted, kTimo);
    const auto request =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(room - count, vxi11::kMaxDataChunk));
    const vxi11::DeviceReadParms parms{link.lid, request, budget.IoTimeoutMs(), 0, 0, 0};
    vxi11::DeviceReadResp response;
    const Outcome outcome = link.Call(vxi11::kDeviceRead, parms, response, budget);
    if (outcome.failed()) return outcome;
    if (response.data.size() > request) return Failure(kErrorBus);
    if (!store(response.data)) return Failure(kErrorFile);
    count += response.data.size();
    emptyReads = response.data.empty() ? emptyReads + 1 : 0;
    if ((response.reason & vxi11::kReasonEnd) != 0) return {kCmpl | kEnd, 0};
    // We never set a termination character; an instrument that reports one has ended all the same.
    if ((response.reason & vxi11::kReasonChar) != 0) return kDone;
  }
  return kDone;
}

// Writes the bytes in pieces the instrument takes, END with the last when EOT is on.
Outcome WriteMessage(Link& link, std::string_view data, std::uint64_t& written) {
  const Budget budget(link.timeout);
  const std::size_t chunk = std::clamp<std::uint32_t>(link.maxRecvSize, 1, vxi11::kMaxDataChunk);
  written = 0;
  do {
    const std::string_view piece = data.substr(written, chunk);
    const bool last = written + piece.size() == data.size();
    const vxi11::DeviceWriteParms parms{link.lid, budget.IoTimeoutMs(), 0,
                                        last && link.eot ? vxi11::kFlagEnd : 0, piece};
    vxi11::DeviceWriteResp response;
    const Outcome outcome = link.Call(vxi11::kDeviceWrite, parms, response, budget);
    if (outcome.failed()) return outcome;
    // An instrument may take less than it was given, and the rest goes again; taking more, or
    // nothing of a piece, would never end.
    if (response.size > piece.size() || (response.size == 0 && !piece.empty()))
      return Failure(kErrorBus);
    written += response.size;
  } while (written < data.size());
  return kDone;
}

Outcome ReadStatusByte(Link& link, const Budget& budget, std::uint8_t& statusByte) {
  vxi11::DeviceReadStbResp response;
  const Outcome outcome = link.Call(vxi11::kDeviceReadStb, link.Generic(budget), response, budget);
  statusByte = response.stb;
  return outcome;
}

// --- Service requests

// A well-formed device_intr_srq call; anything else on the channel is ignored, since some
// instruments send messages there that do not parse.
bool IsServiceRequest(std::string_view record) {
  vxi11::XdrReader reader(record);
  vxi11::CallHeader call;
  vxi11::DeviceSrqParms parms;
  return vxi11::GetCall(reader, call) && call.program == vxi11::kInterruptProgram &&
         call.version == vxi11::kVxi11Version && call.procedure == vxi11::kDeviceIntrSrq &&
         vxi11::Get(reader, parms) && parms.handle.size() <= vxi11::kMaxSrqHandle;
}

void DropInterruptChannel(Link& link) {
  link.interruptChannel.Close();
  link.interrupts.Reset();
  link.srqPath = SrqPath::kPolling;
}

// The instrument opened the channel but will not use it: tell it to close it; we poll instead.
Outcome WithdrawInterruptChannel(Link& link, const Budget& budget) {
  vxi11::DeviceError error;
  (void)link.Exchange(vxi11::kDestroyIntrChan, vxi11::Empty{}, error, budget);
  return kDone;
}

// Asks the instrument to announce service requests on a channel of ours. Where it declines, the
// link polls the status byte instead; only a failing connection fails the wait.
Outcome OpenInterruptChannel(Link& link, const Budget& budget) {
  link.srqPath = SrqPath::kPolling;
  sockaddr_in local{};
  if (!vxi11::LocalAddress(link.core.fd(), local)) return kDone;
  local.sin_port = 0;  // the address the instrument sees us at, any port
  const vxi11::Socket listener = vxi11::ListenTcp(local);
  if (!listener.valid() || !vxi11::LocalAddress(listener.fd(), local)) return kDone;

  const vxi11::DeviceRemoteFunc function{ntohl(local.sin_addr.s_addr), ntohs(local.sin_port),
                                         vxi11::kInterruptProgram, vxi11::kVxi11Version,
                                         vxi11::kFamilyTcp};
  vxi11::DeviceError error;
  IoResult result = link.Exchange(vxi11::kCreateIntrChan, function, error, budget);
  if (result != IoResult::kOk) return FromIo(result);
  if (error.error != vxi11::kNoError) return kDone;

  const Deadline acceptDeadline =
      std::min(budget.socketDeadline(), Now() + kInterruptConnectTimeout);
  vxi11::Socket channel = vxi11::AcceptTcp(listener.fd(), acceptDeadline, result);
  if (!channel.valid()) return WithdrawInterruptChannel(link, budget);
  const std::uint32_t handle = htonl(link.lid);  // any bytes do: the channel serves this link only
  const vxi11::DeviceEnableSrqParms enable{
      link.lid, true, std::string_view(reinterpret_cast<const char*>(&handle), sizeof handle)};
  result = link.Exchange(vxi11::kDeviceEnableSrq, enable, error, budget);
  if (result != IoResult::kOk) return FromIo(result);
  if (error.error != vxi11::kNoError) return WithdrawInterruptChannel(link, budget);
  link.interruptChannel = std::move(channel);
  link.interrupts.Reset();
  link.srqPath = SrqPath::kInterruptChannel;
  return kDone;
}

// Requests announced before this wait are old news: the status byte read next tells whether one
// is still pending.
void DiscardOldInterrupts(Link& link) {
  std::string_view record;
  IoResult result = IoResult::kOk;
  for (int taken = 0; result == IoResult::kOk; ++taken) {
    // An instrument that keeps sending is no use as a messenger: poll it instead.
    if (taken == kMaxInterruptRecords) return DropInterruptChannel(link);
    result = link.interrupts.Receive(link.interruptChannel.fd(), vxi11::kNoWait, record);
  }
  if (result != IoResult::kTimeout) DropInterruptChannel(link);
}

enum class InterruptWait { kRequested, kTimedOut, kChannelLost };

InterruptWait AwaitInterrupt(Link& link, Deadline end) {
  for (int ignored = 0;; ++ignored) {
    if (ignored == kMaxInterruptRecords) {
      DropInterruptChannel(link);  // nothing but noise on it
      return InterruptWait::kChannelLost;
    }
    if (ignored > 0 && Now() >= end) return InterruptWait::kTimedOut;
    std::string_view record;
    const IoResult result = link.interrupts.Receive(link.interruptChannel.fd(), end, record);
    if (result == IoResult::kTimeout) return InterruptWait::kTimedOut;
    if (result != IoResult::kOk) {
      DropInterruptChannel(link);
      return InterruptWait::kChannelLost;
    }
    if (IsServiceRequest(record)) return InterruptWait::kRequested;
  }
}

// Waits until `end` for the request bit: on the interrupt channel where there is one, else by
// polling the status byte. No request in time is not an error: TIMO alone. A request found leaves
// the status byte that told it in polledStatusByte.
Outcome WaitForRequest(Link& link, Deadline end, bool& requested) {
  constexpr Outcome kRequested{kCmpl | kRqs, 0};
  constexpr Outcome kNoRequest{kTimo, 0};
  link.polledStatusByte.reset();
  // Without the write's discard, a request may have come before this wait: the status byte tells.
  bool readFirst = !std::exchange(link.interruptsClearedAtWrite, false);
  if (link.srqPath == SrqPath::kNotTried) {
    const Outcome opened = OpenInterruptChannel(link, Budget::Until(end));
    if (opened.failed()) return opened;
    readFirst = true;  // the write went before there was a channel to announce its request
  }
  if (link.srqPath == SrqPath::kInterruptChannel && readFirst) DiscardOldInterrupts(link);
  std::chrono::milliseconds pause = kFirstPoll;
  for (;;) {
    if (readFirst || link.srqPath != SrqPath::kInterruptChannel) {
      std::uint8_t statusByte = 0;
      const Outcome polled = ReadStatusByte(link, Budget::Until(end), statusByte);
      if (polled.failed()) return polled;
      requested = (statusByte & kRequestBit) != 0;
      if (requested) {
        link.polledStatusByte = statusByte;
        return kRequested;
      }
    }
    readFirst = true;
    if (link.srqPath == SrqPath::kInterruptChannel) {
      const InterruptWait waited = AwaitInterrupt(link, end);
      if (waited == InterruptWait::kRequested) {
        // One read of the status byte clears the request and serves the poll after the wait; it
        // has the link's whole time-out, however late in the wait the request came.
        std::uint8_t statusByte = 0;
        const Outcome polled = ReadStatusByte(link, Budget(link.timeout), statusByte);
        if (polled.failed()) return polled;
        requested = true;
        link.polledStatusByte = statusByte;
        return kRequested;
      }
      requested = false;
      if (waited != InterruptWait::kChannelLost) return kNoRequest;
      continue;  // the channel broke: poll for the rest of the time
    }
    const auto now = Now();
    if (now >= end) return kNoRequest;
    platform::GetEnv().Sleep(static_cast<std::uint32_t>(
        std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(pause, end - now))
            .count()));
    pause = std::min(pause * 2, kSlowestPoll);
  }
}

// What every call on a gone link reports: the time-out it would have run into.
Outcome GoneFailure() { return Failure(kErrorAborted, kTimo); }

// A device clear within the budget: the instrument is still there and its I/O starts afresh.
Outcome ClearDevice(Link& link, const Budget& budget) {
  vxi11::DeviceError error;
  return link.Call(vxi11::kDeviceClear, link.Generic(budget), error, budget);
}

// After a fault: a device clear on the link; where that fails, one fresh link and a clear on it,
// each within the time given. A link that neither cures is gone.
Outcome Recover(Link& link, std::chrono::milliseconds time) {
  link.polledStatusByte.reset();
  link.interruptsClearedAtWrite = false;
  if (!link.gone && link.core.connected() && !ClearDevice(link, Budget(time)).failed())
    return kDone;
  link.interruptChannel.Close();
  link.interrupts.Reset();
  link.srqPath = SrqPath::kNotTried;
  link.core.Close();
  const Budget budget(time);
  Outcome outcome = Connect(link.address, link, budget);
  if (!outcome.failed()) outcome = ClearDevice(link, budget);
  link.gone = outcome.failed();
  if (link.gone) link.core.Close();
  return link.gone ? GoneFailure() : kDone;
}

}  // namespace

std::int16_t LanOpen(const char* address, LanStatus* out) {
  Address parsed;
  if (!ParseAddress(address, parsed)) {
    Report(out, Failure(kErrorArgument));
    return -1;
  }
  if (!HasFreeSlot()) {
    Report(out, Failure(kErrorNoListener));  // no link left
    return -1;
  }
  auto link = std::make_unique<Link>();
  link->address = parsed;
  const Outcome outcome = Connect(parsed, *link, Budget(link->timeout));
  Report(out, outcome);
  return outcome.failed() ? -1
                          : Store(std::move(link));  // the free slot checked above is still there
}

void LanOnline(std::int16_t handle, std::int16_t value, LanStatus* out) {
  if (Find(handle) == nullptr) return Report(out, Failure(kErrorArgument));
  if (value != 0) return Report(out, kDone);
  const std::unique_ptr<Link> link = Take(handle);
  Report(out, CloseLink(*link, Budget(link->timeout)));
}

void LanRead(std::int16_t handle, char* buffer, std::uint32_t count, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr || (buffer == nullptr && count > 0))
    return Report(out, Failure(kErrorArgument));
  link->polledStatusByte.reset();
  char* next = buffer;
  const PieceStore store = [&next](std::string_view piece) {
    if (!piece.empty()) std::memcpy(next, piece.data(), piece.size());
    next += piece.size();
    return true;
  };
  std::uint64_t got = 0;
  const Outcome outcome = ReadResponse(*link, count, store, got);
  // The response without its terminator: the bus layer puts the one line feed back, as every bus
  // delivers it.
  if ((outcome.status & kEnd) != 0 && got > 0 && buffer[got - 1] == '\n') --got;
  Report(out, outcome, got);
}

void LanReadToFile(std::int16_t handle, const char* fileName, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr || fileName == nullptr) return Report(out, Failure(kErrorArgument));
  link->polledStatusByte.reset();
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) return Report(out, Failure(kErrorFile));
  const PieceStore store = [&file](std::string_view piece) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return static_cast<bool>(file);
  };
  std::uint64_t got = 0;
  Outcome outcome = ReadResponse(*link, UINT64_MAX, store, got);
  file.close();
  if (!outcome.failed() && !file) outcome = Failure(kErrorFile);
  Report(out, outcome, got);
}

void LanSerialPoll(std::int16_t handle, std::uint8_t* statusByte, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr || statusByte == nullptr) return Report(out, Failure(kErrorArgument));
  if (link->polledStatusByte) {
    *statusByte = *std::exchange(link->polledStatusByte, std::nullopt);
    return Report(out, kDone);
  }
  Report(out, ReadStatusByte(*link, Budget(link->timeout), *statusByte));
}

void LanSetTimeout(std::int16_t handle, std::int16_t seconds, LanStatus* out) {
  Link* link = Find(handle);
  if (link == nullptr || seconds <= 0) return Report(out, Failure(kErrorArgument));
  link->timeout = std::chrono::seconds(seconds);
  Report(out, kDone);
}

void LanWrite(std::int16_t handle, const char* buffer, std::uint32_t count, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr || (buffer == nullptr && count > 0))
    return Report(out, Failure(kErrorArgument));
  link->polledStatusByte.reset();
  // Requests announced before this write are old news; its own request comes after.
  if (link->srqPath == SrqPath::kInterruptChannel) DiscardOldInterrupts(*link);
  link->interruptsClearedAtWrite = link->srqPath == SrqPath::kInterruptChannel;
  std::uint64_t written = 0;
  const Outcome outcome = WriteMessage(*link, std::string_view(buffer, count), written);
  Report(out, outcome, written);
}

void LanWriteFromFile(std::int16_t handle, const char* fileName, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr || fileName == nullptr) return Report(out, Failure(kErrorArgument));
  link->polledStatusByte.reset();
  std::ifstream file(fileName, std::ios::binary);
  const std::string contents{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
  if (!file.is_open() || file.bad()) return Report(out, Failure(kErrorFile));
  std::uint64_t written = 0;
  const Outcome outcome = WriteMessage(*link, contents, written);
  Report(out, outcome, written);
}

void LanSetEot(std::int16_t handle, std::int16_t value, LanStatus* out) {
  Link* link = Find(handle);
  if (link == nullptr) return Report(out, Failure(kErrorArgument));
  link->eot = value != 0;
  Report(out, kDone);
}

void LanWaitForSrq(std::int16_t handle, std::int16_t* requested, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr || requested == nullptr) return Report(out, Failure(kErrorArgument));
  bool asked = false;
  const Outcome outcome = WaitForRequest(*link, Now() + link->timeout, asked);
  *requested = asked ? 1 : 0;
  Report(out, outcome);
}

void LanLocal(std::int16_t handle, LanStatus* out) {
  Link* link = Find(handle);
  if (link != nullptr && link->gone) return Report(out, GoneFailure());
  if (link == nullptr) return Report(out, Failure(kErrorArgument));
  link->polledStatusByte.reset();
  const Budget budget(link->timeout);
  vxi11::DeviceError error;
  Report(out, link->Call(vxi11::kDeviceLocal, link->Generic(budget), error, budget));
}

void LanRecover(std::int16_t handle, std::int16_t seconds, LanStatus* out) {
  Link* link = Find(handle);
  if (link == nullptr || seconds <= 0) return Report(out, Failure(kErrorArgument));
  Report(out, Recover(*link, std::chrono::seconds(seconds)));
}

bool LanLinkGone(std::int16_t handle) {
  const Link* link = Find(handle);
  return link != nullptr && link->gone;
}

void LanProbe(const char* address, std::int16_t seconds, LanStatus* out) {
  Address parsed;
  if (!ParseAddress(address, parsed) || seconds <= 0) return Report(out, Failure(kErrorArgument));
  Link link;
  link.address = parsed;
  const Budget budget{std::chrono::seconds(seconds)};
  Outcome outcome = Connect(parsed, link, budget);
  if (!outcome.failed()) (void)CloseLink(link, budget);
  Report(out, outcome);
}

void LanCloseAll() {
  for (std::size_t handle = 0; handle < kMaxLinks; ++handle) {
    const std::unique_ptr<Link> link = Take(static_cast<std::int16_t>(handle));
    if (link != nullptr) (void)CloseLink(*link, Budget(kCloseAllTimeout));
  }
}

void LanSetPortmapperPort(std::uint16_t port) { GetLanState().portmapperPort = port; }

void ResetLanState() {
  LanCloseAll();
  GetLanState().portmapperPort = vxi11::kPortmapperPort;
}

[[maybe_unused]] const bool kLanStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetLanState);

}  // namespace bus::lan

// ---- The LAN bus of the bus layer: the transport's operations, through BusState::lan so that a
// test may put others in their place.

namespace bus {
namespace backend {
namespace {

void SetLanStatus(const lan::LanStatus& out) {
  StatusWords& words = GetStatusWords();
  words.ibsta = out.status;
  words.iberr = out.error;
  words.ibcntl = out.count;
}

// Runs call(operations, handle, &out) on the entry's LAN handle; returns ibsta.
template <typename Call>
int OnLan(DeviceEntry& entry, Call call, Reach reach = Reach::kInstrument) {
  if (entry.gone && reach == Reach::kInstrument) return GoneStatus();
  lan::LanStatus out;
  call(GetBusState().lan, NativeHandle16(entry), &out);
  SetLanStatus(out);
  if (reach == Reach::kInstrument) Observe(entry);
  return GetStatusWords().ibsta;
}

void Open(DeviceEntry& entry, const char* remainder) {
  lan::LanStatus out;
  // Reopening an address replaces its link: the old one goes, or every connect would keep one.
  if (entry.nativeHandle >= 0) GetBusState().lan.online(NativeHandle16(entry), 0, &out);
  entry.nativeHandle = GetBusState().lan.open(remainder, &out);
  SetLanStatus(out);
}

bool Recover(const DeviceEntry& entry) {
  lan::LanStatus out;
  GetBusState().lanRecover(NativeHandle16(entry), kRecoverySeconds, &out);
  return (out.status & kErr) == 0;
}

// The transport's lost link and broken stream.
bool ConnectionLost(const StatusWords& words) {
  return words.iberr == lan::kErrorNoListener || words.iberr == lan::kErrorBus;
}

int Online(DeviceEntry& entry, int value) {
  return OnLan(
      entry,
      [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.online(h, static_cast<std::int16_t>(value), out);
      },
      Reach::kEvenIfGone);
}

int Read(DeviceEntry& entry, char* buffer, std::uint32_t limit) {
  const int status = OnLan(entry, [=](const LanOperations& lan, std::int16_t h,
                                      lan::LanStatus* out) { lan.read(h, buffer, limit, out); });
  // The response gets the line feed that the other buses deliver, when it leaves room.
  StatusWords& words = GetStatusWords();
  if (words.ibcntl >= 0 && static_cast<std::uint32_t>(words.ibcntl) < limit) {
    buffer[words.ibcntl] = '\n';
    ++words.ibcntl;
  }
  return status;
}

int ReadToFile(DeviceEntry& entry, const char* fileName) {
  return OnLan(entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
    lan.readToFile(h, fileName, out);
  });
}

int SerialPoll(DeviceEntry& entry, std::uint8_t* statusByte) {
  return OnLan(entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
    lan.serialPoll(h, statusByte, out);
  });
}

int SetTimeout(DeviceEntry& entry, int code) {
  return OnLan(
      entry,
      [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.setTimeout(h, TimeoutCodeToLanSeconds(code), out);
      },
      Reach::kEvenIfGone);
}

int Write(DeviceEntry& entry, const char* buffer, std::uint32_t limit) {
  return OnLan(entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
    lan.write(h, buffer, limit, out);
  });
}

int WriteFromFile(DeviceEntry& entry, const char* fileName) {
  return OnLan(entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
    lan.writeFromFile(h, fileName, out);
  });
}

int SetEot(DeviceEntry& entry, int value) {
  return OnLan(
      entry,
      [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.setEot(h, static_cast<std::int16_t>(value), out);
      },
      Reach::kEvenIfGone);
}

// The mask is GPIB's; a request reports RQS and CMPL.
int Wait(DeviceEntry& entry, int) {
  std::int16_t requested = 0;
  OnLan(entry, [&](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
    lan.waitForSrq(h, &requested, out);
  });
  if (entry.gone) return GetStatusWords().ibsta;
  // The wait has read the status byte, which cleared the request; the transport keeps it for the
  // serial poll that follows.
  if (requested == 1) GetStatusWords().ibsta |= kRqs | kCmpl;
  return GetStatusWords().ibsta;
}

int Local(DeviceEntry& entry) {
  return OnLan(entry, [](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
    lan.local(h, out);
  });
}

}  // namespace

// A LAN instrument has no device clear of its own here (the transport's recovery clears).
const Operations kLanOperations = {
    .open = &Open,
    .recover = &Recover,
    .connectionLost = &ConnectionLost,
    .clear = nullptr,
    .online = &Online,
    .read = &Read,
    .readToFile = &ReadToFile,
    .serialPoll = &SerialPoll,
    .setTimeout = &SetTimeout,
    .write = &Write,
    .writeFromFile = &WriteFromFile,
    .setEot = &SetEot,
    .wait = &Wait,
    .local = &Local,
};

}  // namespace backend

std::int16_t TimeoutCodeToLanSeconds(int code) {
  constexpr std::int16_t kSeconds[] = {10000, 1, 1, 1, 1,  1,  1,   1,   1,
                                       1,     1, 1, 3, 10, 30, 100, 300, 1000};
  if (code < 0 || code > kTimeout1000s) return 10000;
  return kSeconds[code];
}

bool BusCheckLink(const char* address, int seconds) {
  if (address == nullptr || !std::string_view(address).starts_with(kLanPrefix)) return true;
  lan::LanStatus out;
  lan::LanProbe(address + kLanPrefix.size(), static_cast<std::int16_t>(seconds), &out);
  return (out.status & kErr) == 0;
}

}  // namespace bus
