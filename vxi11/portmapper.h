// A portmapper for the simulated bench, so that clients which ask for the core channel's port find
// the simulated instruments. It answers version 2 (GETPORT, DUMP) and versions 3 and 4 (GETADDR,
// DUMP, GETTIME, and in version 4 GETVERSADDR and GETADDRLIST), each with NULL, over TCP and UDP on
// one port. It knows what the bench registers and itself, and takes no registrations from the
// network. On the standard port 111 it needs privilege; tests run it on a port of their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vxi11/rpc_server.h"

namespace vxi11 {

class Portmapper final : private RpcServer::Handler {
 public:
  // A program served on the portmapper's own host.
  struct Registration {
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t protocol = vxi11::kProtocolTcp;  // kProtocolTcp, kProtocolUdp
    std::uint16_t port = 0;
    bool operator==(const Registration&) const = default;
  };

  Portmapper() = default;
  ~Portmapper() override { Stop(); }

  // Names the port of a program and version on one transport, replacing an earlier one; any thread.
  void Register(std::uint32_t program, std::uint32_t version, std::uint16_t port,
                std::uint32_t protocol = vxi11::kProtocolTcp);
  // Serves on host:port (0: a port the system chooses, free for TCP and UDP) and registers itself
  // there for versions 2 to 4 on both transports; false when it cannot listen.
  bool Start(const std::string& host, std::uint16_t port = vxi11::kPortmapperPort);
  void Stop() { rpc_.Stop(); }
  std::uint16_t port() const { return rpc_.port(); }
  // What DUMP answers, in the order registered.
  std::vector<Registration> registrations() const;

 private:
  RpcAnswer Serve(RpcServer::ConnectionId connection, const vxi11::CallHeader& call,
                  vxi11::XdrReader& arguments) override;
  std::string ServePortmap(const vxi11::CallHeader& call, vxi11::XdrReader& arguments);
  std::string ServeRpcbind(std::uint32_t transport, const vxi11::CallHeader& call,
                           vxi11::XdrReader& arguments);
  // The port of the program and version on the transport; with `anyVersion`, the first version
  // registered when that one is not. 0: none.
  std::uint16_t Find(std::uint32_t program, std::uint32_t version, std::uint32_t protocol,
                     bool anyVersion = false) const;
  std::string AddressOf(std::uint16_t port) const;

  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
  in_addr host_{};  // set by Start before the first call is served
  RpcServer rpc_{*this};
};

}  // namespace vxi11
