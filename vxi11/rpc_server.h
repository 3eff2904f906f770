// An ONC RPC server over TCP for the simulated bench: one listening port, a thread that accepts,
// and a thread per connection that reads calls and hands them to a handler one at a time. On
// request it also takes calls as UDP datagrams on the same port number, one call per datagram, on
// a thread of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cancel_signal.h"
#include "vxi11/protocol.h"

namespace vxi11 {

// What the server does with one call.
struct RpcAnswer {
  enum class Action {
    kSend,        // send `record` (mark included)
    kStaySilent,  // send nothing and go on reading calls
    kClose,       // close the connection without an answer
    kFlood,       // send what `flood` gives, again and again, until the peer or Stop() ends it
  };
  Action action = Action::kSend;
  std::string record;
  // kSend: more than zero sends the record one byte at a time with this pause between bytes.
  std::chrono::milliseconds byteDelay{0};
  std::function<std::string()> flood;

  static RpcAnswer Send(std::string record) { return Make(Action::kSend, std::move(record)); }
  static RpcAnswer SendSlowly(std::string record, std::chrono::milliseconds byteDelay) {
    RpcAnswer answer = Make(Action::kSend, std::move(record));
    answer.byteDelay = byteDelay;
    return answer;
  }
  static RpcAnswer Silence() { return Make(Action::kStaySilent); }
  static RpcAnswer Close() { return Make(Action::kClose); }
  static RpcAnswer Flood(std::function<std::string()> next) {
    RpcAnswer answer = Make(Action::kFlood);
    answer.flood = std::move(next);
    return answer;
  }

 private:
  static RpcAnswer Make(Action action, std::string record = {}) {
    RpcAnswer answer;
    answer.action = action;
    answer.record = std::move(record);
    return answer;
  }
};

class RpcServer {
 public:
  using ConnectionId = std::uint64_t;
  // The connection id of calls that came as datagrams; connections count from 1.
  static constexpr ConnectionId kDatagrams = 0;
  enum class Transports { kTcp, kTcpAndUdp };

  class Handler {
   public:
    virtual ~Handler() = default;
    // One call; `arguments` stands after the call header and is valid only during the call.
    // Called on the connection's own thread, so calls of different connections overlap; datagrams
    // come on one thread of their own, and of their answers only kSend means something.
    virtual RpcAnswer Serve(ConnectionId connection, const vxi11::CallHeader& call,
                            vxi11::XdrReader& arguments) = 0;
    // The connection has ended (peer closed, a kClose answer, a broken record, or Stop()).
    virtual void Closed(ConnectionId) {}
  };

  explicit RpcServer(Handler& handler);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listens on host:port (port 0: one the system chooses, free for both transports when both are
  // asked) and starts serving; false when it cannot listen. A server starts once.
  bool Start(const std::string& host, std::uint16_t port, Transports transports = Transports::kTcp);
  // Stops accepting, ends every connection and joins the threads. Later calls do nothing.
  void Stop();
  // Like Stop() but callable from a connection's own thread, and without joining: on return the
  // TCP port no longer listens; the connections, and the datagrams' thread, end as their threads
  // see it. Stop() still joins.
  void Halt();
  // The socket that becomes readable once Stop() or Halt() begins: a cancel for waits of the
  // handler's own (kNoSocket when the server could not make it).
  vxi11::SocketHandle stopSignal() const { return stopSignal_.handle(); }
  bool stopping() const;
  std::uint16_t port() const { return port_; }
  // Waits for the duration unless Stop() comes first; false when stopping.
  bool Pause(std::chrono::milliseconds duration) const;
  bool PauseUntil(vxi11::Deadline until) const;

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
    // The connection while its thread serves it; SignalStop shuts its reading down (under
    // workersMutex_).
    vxi11::SocketHandle fd = vxi11::kNoSocket;
  };

  void AcceptConnections();
  void ServeConnection(ConnectionId id, vxi11::Socket socket, Worker& worker);
  void ServeDatagrams();
  bool Bind(const in_addr& address, std::uint16_t port, Transports transports);
  bool SendAnswer(vxi11::SocketHandle fd, const RpcAnswer& answer) const;
  void SendFlood(vxi11::SocketHandle fd, const std::function<std::string()>& next) const;
  void JoinFinishedWorkers();
  void SignalStop();

  Handler& handler_;
  vxi11::Socket listener_;
  platform::CancelSignal stopSignal_;       // readable once Stop() begins
  std::atomic<bool> stopRequested_{false};  // the same, for a look without a system call
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  vxi11::Socket datagrams_;  // the UDP socket, when asked for
  std::thread datagramThread_;
  // Whether the accept thread has ended and closed the listener; for Halt().
  std::mutex acceptMutex_;
  std::condition_variable acceptEnded_;
  bool accepting_ = false;
  std::mutex workersMutex_;
  std::list<Worker> workers_;
  ConnectionId nextConnection_ = 1;
};

}  // namespace vxi11
