// The VXI-11 server core of the simulated bench: serves one instrument on its own core-channel
// port, with links, writes gathered into whole messages, reads, the status byte, clear, local and
// remote, and service requests over the interrupt channel. Faults on request, for tests and for
// the simulated bench: an instrument that closes its connection or falls silent after a number of
// messages, or answers slowly; and one Vxi11Fault (see sim/vxi11_fault.h) that begins after a
// number of messages or with a given message.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vxi11/fault.h"
#include "vxi11/protocol.h"
#include "vxi11/rpc_server.h"

namespace vxi11 {

// The instrument behind a server. The server calls it from one thread at a time.
class Vxi11Instrument {
 public:
  virtual ~Vxi11Instrument() = default;
  // One whole message: the bytes of the writes up to the one that carries END.
  virtual void Receive(std::string_view message) = 0;
  // Output produced since the last call (empty: none); reads hand it out in order.
  virtual std::string TakeOutput() = 0;
  // The status byte that device_readstb reports; the request bit is 0x40.
  virtual std::uint8_t StatusByte() = 0;
  // device_clear (the server has already dropped the output it held), device_local, device_remote.
  virtual void Clear() {}
  // A new message arrived while part of an answer was still unread; the server has dropped it.
  virtual void UnreadOutputDropped() {}
  virtual void Local() {}
  virtual void Remote() {}
};

struct Vxi11Faults {
  // Once this many messages have reached the instrument, every further call closes its
  // connection unanswered (-1: never).
  int closeAfterMessages = -1;
  // Once this many messages have reached the instrument, calls are read but never answered
  // (-1: never).
  int silentAfterMessages = -1;
  // Waited before every answer.
  std::chrono::milliseconds answerDelay{0};
  // Acted out after the three above have let a call through.
  Vxi11Fault fault{};
};

struct Vxi11ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: one the system chooses, see Vxi11Server::port()
  // The largest write the server takes in one call, reported by create_link.
  std::uint32_t maxRecvSize = vxi11::kMaxDataChunk;
  // The most bytes one read answer carries whatever the client asks (0: as asked), for clients
  // that must go on reading until END.
  std::uint32_t maxReadPiece = 0;
  // false: create_intr_chan is refused, so clients poll the status byte.
  bool offerInterruptChannel = true;
  Vxi11Faults faults;
};

class Vxi11Server final : private RpcServer::Handler {
 public:
  // The instrument must outlive the server.
  explicit Vxi11Server(Vxi11Instrument& instrument, Vxi11ServerOptions options = {});
  ~Vxi11Server() override;

  // Listens and serves on threads of its own; false when the port cannot be had.
  bool Start();
  // Ends every connection and joins the threads, also those in a fault's wait or flood.
  void Stop();
  std::uint16_t port() const { return rpc_.port(); }

  // Sends device_intr_srq on the interrupt channel of every link that enabled service requests.
  // Any thread, also from inside the instrument's Receive.
  void RequestService();
  // Replaces the faults; the fault's trigger is then looked for anew.
  void SetFaults(const Vxi11Faults& faults);
  // Called once when the fault begins, on the thread of the call at which it begins and before
  // that call is acted on (dxq-sim ends the process there for kExit).
  void SetFaultBegunHandler(std::function<void(const Vxi11Fault&)> handler);
  // Whether the fault has begun (its trigger was met since the faults were last set).
  bool faultBegun() const;
  Vxi11Fault fault() const;
  // Whole messages handed to the instrument so far.
  int messagesReceived() const { return messages_; }
  // Links now open, over all connections.
  int linkCount() const;
  // The core channel's calls served so far, by procedure number.
  std::map<std::uint32_t, int> callCounts() const;
  // The service requests sent so far (device_intr_srq on an interrupt channel).
  int interruptsSent() const;

 private:
  using ConnectionId = RpcServer::ConnectionId;
  template <class Arguments>
  using Procedure = std::string (Vxi11Server::*)(ConnectionId, std::uint32_t xid, const Arguments&);

  struct Link {
    std::string partialMessage;  // written bytes still waiting for END
    bool srqEnabled = false;
    std::string srqHandle;
  };
  struct InterruptChannel {
    vxi11::Socket socket;
    // One record at a time: the service-request flood and RequestService may both send.
    std::mutex sendMutex;
  };
  struct Connection {
    std::map<std::uint32_t, Link> links;
    // Shared with the service-request flood, which sends without holding the state's lock.
    std::shared_ptr<InterruptChannel> interruptChannel;
  };
  // What the fault does to one call.
  struct FaultTurn {
    Vxi11Fault::Kind kind = Vxi11Fault::Kind::kNone;  // kNone: not (yet) on
    bool lateReply = false;                           // kLate: this call's reply is the late one
    int delayMs = 0;
  };

  RpcAnswer Serve(ConnectionId connection, const vxi11::CallHeader& call,
                  vxi11::XdrReader& arguments) override;
  void Closed(ConnectionId connection) override;
  std::string Dispatch(ConnectionId connection, const vxi11::CallHeader& call,
                       vxi11::XdrReader& arguments);
  template <class Arguments>
  std::string Run(Procedure<Arguments> procedure, ConnectionId connection,
                  const vxi11::CallHeader& call, vxi11::XdrReader& arguments);
  // The link, or nullptr; stateMutex_ held.
  Link* FindLink(ConnectionId connection, std::uint32_t lid);
  bool HasLink(ConnectionId connection, std::uint32_t lid);
  // Output for a read, waiting up to the time-out for the instrument to produce some;
  // instrumentMutex_ held on return.
  bool AwaitOutput(std::unique_lock<std::mutex>& instrumentLock, std::uint32_t ioTimeoutMs);

  std::string CreateLink(ConnectionId, std::uint32_t xid, const vxi11::CreateLinkParms&);
  std::string DestroyLink(ConnectionId, std::uint32_t xid, const vxi11::DeviceLink&);
  std::string DeviceWrite(ConnectionId, std::uint32_t xid, const vxi11::DeviceWriteParms&);
  std::string DeviceRead(ConnectionId, std::uint32_t xid, const vxi11::DeviceReadParms&);
  std::string DeviceReadStb(ConnectionId, std::uint32_t xid, const vxi11::DeviceGenericParms&);
  std::string DeviceClear(ConnectionId, std::uint32_t xid, const vxi11::DeviceGenericParms&);
  std::string DeviceLocal(ConnectionId, std::uint32_t xid, const vxi11::DeviceGenericParms&);
  std::string DeviceRemote(ConnectionId, std::uint32_t xid, const vxi11::DeviceGenericParms&);
  std::string DeviceEnableSrq(ConnectionId, std::uint32_t xid, const vxi11::DeviceEnableSrqParms&);
  std::string CreateIntrChan(ConnectionId, std::uint32_t xid, const vxi11::DeviceRemoteFunc&);
  std::string DestroyIntrChan(ConnectionId, std::uint32_t xid, const vxi11::Empty&);
  // Looks for the fault's trigger in the call and tells what the fault does to it.
  FaultTurn FaultForCall(ConnectionId connection, const vxi11::CallHeader& call,
                         vxi11::XdrReader arguments);
  void FaultBegins(const Vxi11Fault& fault);
  // The fault is on and of this kind; stateMutex_ not held.
  bool FaultActive(Vxi11Fault::Kind kind) const;
  // kTimeout: the error-15 answer after the call's io_timeout; nullopt for calls without one.
  std::optional<RpcAnswer> TimedOut(const vxi11::CallHeader& call, vxi11::XdrReader arguments);
  // The instrument's output, each piece replaced while kGarbage is on; instrumentMutex_ held.
  std::string TakeInstrumentOutput();
  std::string DeviceReadWithoutEnd(const vxi11::DeviceReadParms& parms, std::uint32_t xid);
  // kFloodSrq: device_intr_srq on every channel with a link that enabled them, until Stop().
  void FloodServiceRequests();
  // Runs an instrument call for a device_generic call on a valid link.
  template <class Action>
  std::string OnInstrument(ConnectionId connection, std::uint32_t xid, std::uint32_t lid,
                           Action action);

  Vxi11Instrument& instrument_;
  const Vxi11ServerOptions options_;

  std::mutex instrumentMutex_;  // the instrument and its output
  std::string output_;          // output taken from the instrument and not yet read

  mutable std::mutex stateMutex_;  // links, interrupt channels, faults
  std::map<ConnectionId, Connection> connections_;
  std::uint32_t nextLid_ = 1;
  std::uint32_t nextInterruptXid_ = 1;
  std::map<std::uint32_t, int> callCounts_;
  int interruptsSent_ = 0;
  Vxi11Faults faults_;
  bool faultBegun_ = false;
  bool lateSpent_ = false;  // kLate's one late reply has gone
  std::function<void(const Vxi11Fault&)> faultBegunHandler_;
  bool stopping_ = false;
  std::condition_variable srqFloodWake_;  // with stateMutex_: channels, the fault, stopping_
  std::thread srqFlood_;
  std::atomic<int> messages_{0};

  RpcServer rpc_{*this};  // last: its threads end before the state above goes
};

}  // namespace vxi11
