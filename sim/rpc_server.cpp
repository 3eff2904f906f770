#include "sim/rpc_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {
namespace {

namespace vxi11 = bus::vxi11;

// A client that does not take its answer within this time is dropped.
constexpr auto kSendTimeout = std::chrono::seconds(5);

}  // namespace

RpcServer::RpcServer(Handler& handler)
    : handler_(handler), stopSignal_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RpcServer::~RpcServer() { Stop(); }

bool RpcServer::Start(const std::string& host, std::uint16_t port) {
  in_addr address{};
  if (!stopSignal_.valid() || acceptThread_.joinable() || !vxi11::ResolveHost(host, address)) {
    return false;
  }
  listener_ = vxi11::ListenTcp(vxi11::SocketAddress(address, port));
  sockaddr_in bound{};
  if (!listener_.valid() || !vxi11::LocalAddress(listener_.fd(), bound)) return false;
  port_ = ntohs(bound.sin_port);
  {
    std::lock_guard lock(acceptMutex_);
    accepting_ = true;
  }
  acceptThread_ = std::thread(&RpcServer::AcceptConnections, this);
  return true;
}

void RpcServer::SignalStop() {
  if (stopSignal_.valid()) {
    const std::uint64_t one = 1;
    (void)write(stopSignal_.fd(), &one, sizeof one);
  }
}

void RpcServer::Halt() {
  SignalStop();
  // The accept thread closes the listener as it ends, so that a client knocking after this
  // returns is refused rather than left in the backlog.
  std::unique_lock lock(acceptMutex_);
  acceptEnded_.wait(lock, [this] { return !accepting_; });
}

bool RpcServer::stopping() const {
  if (!stopSignal_.valid()) return false;
  pollfd signal{stopSignal_.fd(), POLLIN, 0};
  return poll(&signal, 1, 0) > 0;
}

void RpcServer::Stop() {
  SignalStop();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::lock_guard lock(workersMutex_);
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
  listener_.Close();
}

bool RpcServer::Pause(std::chrono::milliseconds duration) const {
  return PauseUntil(vxi11::Now() + duration);
}

bool RpcServer::PauseUntil(vxi11::Deadline until) const {
  // The Env's wait: under a test's clock the instrument waits for the program's waits to get there.
  return platform::GetEnv().WaitUntil(until, stopSignal_.fd());
}

void RpcServer::AcceptConnections() {
  for (;;) {
    vxi11::IoResult result;
    vxi11::Socket connection =
        vxi11::AcceptTcp(listener_.fd(), vxi11::kNoDeadline, result, stopSignal_.fd());
    if (!connection.valid()) break;  // stopping
    JoinFinishedWorkers();
    std::lock_guard lock(workersMutex_);
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, id = nextConnection_++, &worker,
                                 socket = std::move(connection)]() mutable {
      ServeConnection(id, std::move(socket));
      worker.finished = true;
    });
  }
  listener_.Close();
  std::lock_guard lock(acceptMutex_);
  accepting_ = false;
  acceptEnded_.notify_all();
}

void RpcServer::ServeConnection(ConnectionId id, vxi11::Socket socket) {
  vxi11::RecordStream stream;
  for (;;) {
    std::string_view record;
    if (stream.Receive(socket.fd(), vxi11::kNoDeadline, record, stopSignal_.fd()) != vxi11::IoResult::kOk) {
      break;
    }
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
  socket.Close();
  handler_.Closed(id);
}

bool RpcServer::SendAnswer(int fd, const RpcAnswer& answer) const {
  const std::string_view record = answer.record;
  if (answer.byteDelay.count() <= 0) {
    return vxi11::SendAll(fd, record, vxi11::Now() + kSendTimeout, stopSignal_.fd()) ==
           vxi11::IoResult::kOk;
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i > 0 && !Pause(answer.byteDelay)) return false;
    if (vxi11::SendAll(fd, record.substr(i, 1), vxi11::Now() + kSendTimeout, stopSignal_.fd()) !=
        vxi11::IoResult::kOk) {
      return false;
    }
  }
  return true;
}

// Sends as fast as the peer takes it. A peer that reads on keeps it going; one that closes ends
// it with the next send, one that stops reading with the send time-out, and Stop() at any turn,
// also between sends that never have to wait.
void RpcServer::SendFlood(int fd, const std::function<std::string()>& next) const {
  while (!stopping()) {
    if (vxi11::SendAll(fd, next(), vxi11::Now() + kSendTimeout, stopSignal_.fd()) !=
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

}  // namespace sim
