/*
 * Records TCP ports by program and version and answers portmapper RPC calls: only its own program
 * and version are served, NULL gets an empty reply, GETPORT looks up the map, and any other
 * procedure is refused.
 */
#include "sim/portmapper.h"

namespace sim {
namespace {

using namespace bus::vxi11;

constexpr std::uint32_t kNullProcedure = 0;

}  // namespace

void Portmapper::Register(std::uint32_t program, std::uint32_t version, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  ports_[{program, version}] = port;
}

RpcAnswer Portmapper::Serve(RpcServer::ConnectionId, const CallHeader& call, XdrReader& arguments) {
  if (call.program != kPortmapperProgram) return RpcAnswer::Send(ErrorReplyRecord(call.xid, kProgramUnavailable));
  if (call.version != kPortmapperVersion) {
    // The reply names the one version served.
    return RpcAnswer::Send(ErrorReplyRecord(call.xid, kProgramMismatch, kPortmapperVersion));
  }
  if (call.procedure == kNullProcedure) return RpcAnswer::Send(ReplyRecord(call.xid, Empty{}));
  if (call.procedure != kPortmapperGetPort) return RpcAnswer::Send(ErrorReplyRecord(call.xid, kProcedureUnavailable));
  PortmapMapping mapping;
  if (!Get(arguments, mapping)) return RpcAnswer::Send(ErrorReplyRecord(call.xid, kGarbageArguments));
  // Port 0 answers a mapping that is not registered, or one asked for with any protocol but TCP.
  PortmapPort answer;  // 0: not registered
  if (mapping.protocol == kProtocolTcp) {
    std::lock_guard lock(mutex_);
    const auto found = ports_.find({mapping.program, mapping.version});
    if (found != ports_.end()) answer.port = found->second;
  }
  return RpcAnswer::Send(ReplyRecord(call.xid, answer));
}

}  // namespace sim
