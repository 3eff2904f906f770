// The floor of a request and its answer on loopback: the same bytes over one plain TCP connection
// on blocking sockets (as ConnectTcp and AcceptTcp make them), answered by a thread of its own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "vxi11/protocol.h"

namespace bench {

class PlainTcpEcho {
 public:
  PlainTcpEcho(std::string_view request, std::string_view answer)
      : request_(request), answer_(answer) {
    in_addr loopback{};
    vxi11::ResolveHost("127.0.0.1", loopback);
    listener_ = vxi11::ListenTcp(vxi11::SocketAddress(loopback, 0));
    sockaddr_in bound{};
    vxi11::LocalAddress(listener_.fd(), bound);
    vxi11::IoResult result;
    client_ = vxi11::ConnectTcp(bound, vxi11::Clock::now() + std::chrono::seconds(2), result);
    server_ =
        vxi11::AcceptTcp(listener_.fd(), vxi11::Clock::now() + std::chrono::seconds(2), result);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PlainTcpEcho() {
    client_.Close();  // the server sees the end and returns
    thread_.join();
  }
  bool ok() const { return client_.valid() && server_.valid(); }

  // One request and its whole answer.
  bool Query() {
    std::string answer(answer_.size(), '\0');
    return send(client_.fd(), request_.data(), request_.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request_.size()) &&
           ReceiveExactly(client_.fd(), answer.data(), answer_.size());
  }

 private:
  static bool ReceiveExactly(int fd, char* buffer, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = recv(fd, buffer + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Serve() {
    std::string request(request_.size(), '\0');
    while (ReceiveExactly(server_.fd(), request.data(), request_.size())) {
      if (send(server_.fd(), answer_.data(), answer_.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::string request_;
  std::string answer_;
  vxi11::Socket listener_;
  vxi11::Socket client_;
  vxi11::Socket server_;
  std::thread thread_;
};

}  // namespace bench
