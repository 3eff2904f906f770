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
  acceptThread_ = std::thread(&RpcServer::AcceptConnections, this);
  return true;
}

void RpcServer::Stop() {
  if (stopSignal_.valid()) {
    const std::uint64_t one = 1;
    (void)write(stopSignal_.fd(), &one, sizeof one);
  }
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
    if (!connection.valid()) return;  // stopping
    JoinFinishedWorkers();
    std::lock_guard lock(workersMutex_);
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, id = nextConnection_++, &worker,
                                 socket = std::move(connection)]() mutable {
      ServeConnection(id, std::move(socket));
      worker.finished = true;
    });
  }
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
    if (answer.action == RpcAnswer::Action::kSend &&
        vxi11::SendAll(socket.fd(), answer.record, vxi11::Now() + kSendTimeout,
                       stopSignal_.fd()) != vxi11::IoResult::kOk) {
      break;
    }
  }
  socket.Close();
  handler_.Closed(id);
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
