// A portmapper that answers GETPORT (and NULL) over TCP, so that clients which ask for the core
// channel's port find the simulated instruments. On the standard port 111 it needs privilege; tests
// run it on a port of their own.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "sim/rpc_server.h"

namespace sim {

class Portmapper final : private RpcServer::Handler {
 public:
  Portmapper() = default;
  ~Portmapper() override { Stop(); }

  // The TCP port of a program and version; any thread.
  void Register(std::uint32_t program, std::uint32_t version, std::uint16_t port);
  bool Start(const std::string& host, std::uint16_t port = bus::vxi11::kPortmapperPort) {
    return rpc_.Start(host, port);
  }
  void Stop() { rpc_.Stop(); }
  std::uint16_t port() const { return rpc_.port(); }

 private:
  RpcAnswer Serve(RpcServer::ConnectionId connection, const bus::vxi11::CallHeader& call,
                  bus::vxi11::XdrReader& arguments) override;

  std::mutex mutex_;
  std::map<std::tuple<std::uint32_t, std::uint32_t>, std::uint16_t> ports_;
  RpcServer rpc_{*this};
};

}  // namespace sim
