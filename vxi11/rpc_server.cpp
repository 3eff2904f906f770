#include "vxi11/rpc_server.h"

#include "vxi11/socket_system.h"

namespace vxi11 {
namespace {

// A client that does not take its answer within this time is dropped.
constexpr auto kSendTimeout = std::chrono::seconds(5);
// The largest call a datagram can bring.
constexpr std::size_t kMaxDatagram = 64 * 1024;
// Tries for a port free for both TCP and UDP when the system chooses it.
constexpr int kBindTries = 16;

}  // namespace

RpcServer::RpcServer(Handler& handler) : handler_(handler) {}

RpcServer::~RpcServer() { Stop(); }

bool RpcServer::Start(const std::string& host, std::uint16_t port, Transports transports) {
  in_addr address{};
  if (!stopSignal_.valid() || acceptThread_.joinable() || !vxi11::ResolveHost(host, address)) {
    return false;
  }
  // A port the system chose for TCP may be taken for UDP; then another one.
  bool bound = false;
  for (int tries = port == 0 ? kBindTries : 1; !bound && tries > 0; --tries) {
    bound = Bind(address, port, transports);
  }
  if (!bound) return false;
  {
    std::lock_guard lock(acceptMutex_);
    accepting_ = true;
  }
  acceptThread_ = std::thread(&RpcServer::AcceptConnections, this);
  if (datagrams_.valid()) datagramThread_ = std::thread(&RpcServer::ServeDatagrams, this);
  return true;
}

bool RpcServer::Bind(const in_addr& address, std::uint16_t port, Transports transports) {
  listener_ = vxi11::ListenTcp(vxi11::SocketAddress(address, port));
  sockaddr_in bound{};
  if (!listener_.valid() || !vxi11::LocalAddress(listener_.fd(), bound)) {
    listener_.Close();
    return false;
  }
  port_ = ntohs(bound.sin_port);
  if (transports == Transports::kTcp) return true;
  datagrams_ = vxi11::BindUdp(vxi11::SocketAddress(address, port_));
  if (datagrams_.valid()) return true;
  listener_.Close();
  return false;
}

void RpcServer::SignalStop() {
  stopRequested_ = true;
  stopSignal_.Raise();
  if constexpr (vxi11::net::kConnectionsBlock) {
    // The connections wait in recv rather than in poll on the signal: wake them.
    std::lock_guard lock(workersMutex_);
    for (const Worker& worker : workers_) {
      if (worker.fd != vxi11::kNoSocket) vxi11::net::ShutdownReading(worker.fd);
    }
  }
}

void RpcServer::Halt() {
  SignalStop();
  // The accept thread closes the listener as it ends, so that a client knocking after this
  // returns is refused rather than left in the backlog.
  std::unique_lock lock(acceptMutex_);
  acceptEnded_.wait(lock, [this] { return !accepting_; });
}

bool RpcServer::stopping() const { return stopRequested_; }

void RpcServer::Stop() {
  SignalStop();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (datagramThread_.joinable()) datagramThread_.join();
  // Joined outside the lock, which a connection's thread takes as it ends.
  std::list<Worker> workers;
  {
    std::lock_guard lock(workersMutex_);
    workers.splice(workers.end(), workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
  listener_.Close();
}

bool RpcServer::Pause(std::chrono::milliseconds duration) const {
  return PauseUntil(vxi11::Now() + duration);
}

bool RpcServer::PauseUntil(vxi11::Deadline until) const {
  // The Env's wait: under a test's clock the instrument waits for the program's waits to get there.
  return platform::GetEnv().WaitUntil(until, stopSignal_.handle());
}

void RpcServer::AcceptConnections() {
  for (;;) {
    vxi11::IoResult result;
    vxi11::Socket connection =
        vxi11::AcceptTcp(listener_.fd(), vxi11::kNoDeadline, result, stopSignal_.handle());
    if (!connection.valid()) break;  // stopping
    JoinFinishedWorkers();
    // Checked under the workers' lock: a stop that begins after this sees the new worker.
    std::lock_guard lock(workersMutex_);
    if (stopping()) break;
    Worker& worker = workers_.emplace_back();
    worker.fd = connection.fd();
    worker.thread = std::thread(
        [this, id = nextConnection_++, &worker, socket = std::move(connection)]() mutable {
          ServeConnection(id, std::move(socket), worker);
          worker.finished = true;
        });
  }
  listener_.Close();
  std::lock_guard lock(acceptMutex_);
  accepting_ = false;
  acceptEnded_.notify_all();
}

void RpcServer::ServeConnection(ConnectionId id, vxi11::Socket socket, Worker& worker) {
  vxi11::RecordStream stream;
  for (;;) {
    // On POSIX a call waits in recv itself (two system calls per call, not three); Stop() wakes
    // it by shutting the reading down. On Windows it waits in poll, which the stop signal
    // cancels. Calls that were already on their way when Stop() came are not served.
    std::string_view record;
    vxi11::IoResult received;
    if constexpr (vxi11::net::kConnectionsBlock) {
      received = stream.Receive(socket.fd(), record);
    } else {
      received = stream.Receive(socket.fd(), vxi11::kNoDeadline, record, stopSignal_.handle());
    }
    if (received != vxi11::IoResult::kOk || stopping()) break;
    vxi11::XdrReader reader(record);
    vxi11::CallHeader call;
    if (!vxi11::GetCall(reader, call)) break;  // not an RPC call: nothing sensible to answer
    const RpcAnswer answer = handler_.Serve(id, call, reader);
    if (answer.action == RpcAnswer::Action::kClose) break;
    if (answer.action == RpcAnswer::Action::kFlood) {
      SendFlood(socket.fd(), answer.flood);
      break;
    }
    if (answer.action == RpcAnswer::Action::kSend && !SendAnswer(socket.fd(), answer)) break;
  }
  {
    std::lock_guard lock(workersMutex_);
    worker.fd = vxi11::kNoSocket;
  }
  socket.Close();
  handler_.Closed(id);
}

// One call per datagram, answered to where it came from, without a record mark. What does not parse
// as a call is dropped, as is a datagram cut short by the buffer.
void RpcServer::ServeDatagrams() {
  std::string buffer(kMaxDatagram, '\0');
  while (vxi11::WaitFor(datagrams_.fd(), POLLIN, vxi11::kNoDeadline, stopSignal_.handle()) ==
         vxi11::IoResult::kOk) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const std::ptrdiff_t got = vxi11::net::ReceiveDatagram(datagrams_.fd(), buffer.data(),
                                                           buffer.size(), peer, peerLength);
    // Nothing after all, a refusal left over from an earlier answer, or too large.
    if (got <= 0 || static_cast<std::size_t>(got) > buffer.size()) continue;
    vxi11::XdrReader reader(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    vxi11::CallHeader call;
    if (!vxi11::GetCall(reader, call)) continue;
    const RpcAnswer answer = handler_.Serve(kDatagrams, call, reader);
    if (answer.action != RpcAnswer::Action::kSend ||
        answer.record.size() < vxi11::kRecordMarkSize) {
      continue;
    }
    const std::string_view message = std::string_view(answer.record).substr(vxi11::kRecordMarkSize);
    vxi11::net::SendDatagram(datagrams_.fd(), message.data(), message.size(), peer, peerLength);
  }
  datagrams_.Close();
}

bool RpcServer::SendAnswer(vxi11::SocketHandle fd, const RpcAnswer& answer) const {
  const std::string_view record = answer.record;
  if (answer.byteDelay.count() <= 0) {
    return vxi11::SendAll(fd, record, kSendTimeout, stopSignal_.handle()) == vxi11::IoResult::kOk;
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i > 0 && !Pause(answer.byteDelay)) return false;
    if (vxi11::SendAll(fd, record.substr(i, 1), vxi11::Now() + kSendTimeout,
                       stopSignal_.handle()) != vxi11::IoResult::kOk) {
      return false;
    }
  }
  return true;
}

// Sends as fast as the peer takes it. A peer that reads on keeps it going; one that closes ends
// it with the next send, one that stops reading with the send time-out, and Stop() at any turn,
// also between sends that never have to wait.
void RpcServer::SendFlood(vxi11::SocketHandle fd, const std::function<std::string()>& next) const {
  while (!stopping()) {
    if (vxi11::SendAll(fd, next(), vxi11::Now() + kSendTimeout, stopSignal_.handle()) !=
        vxi11::IoResult::kOk) {
      return;
    }
  }
}

// Connections come and go for as long as the bench runs; their threads are joined as they end.
void RpcServer::JoinFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (worker->finished) {
      worker->thread.join();
      worker = workers_.erase(worker);
    } else {
      ++worker;
    }
  }
}

}  // namespace vxi11
