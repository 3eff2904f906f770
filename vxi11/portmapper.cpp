/*
 * Serves portmap version 2 and rpcbind versions 3 and 4 from a mutex-guarded list of
 * registrations. Serve dispatches on program and version, ServePortmap and ServeRpcbind on
 * procedure, and both look ports up through Find and turn them into universal addresses on the
 * host that Start resolved. Start must succeed before calls are served, since it sets host_ and
 * adds the portmapper's own six entries.
 */
#include "vxi11/portmapper.h"

#include <ctime>

namespace vxi11 {
namespace {

// The owner that versions 3 and 4 name for every registration.
constexpr std::string_view kOwner = "dxq-sim";
// Every GETADDRLIST entry names this family, since host_ holds an IPv4 address.
constexpr std::string_view kProtocolFamily = "inet";

std::string_view NetId(std::uint32_t protocol) { return protocol == kProtocolUdp ? "udp" : "tcp"; }

std::uint32_t Semantics(std::uint32_t protocol) {
  return protocol == kProtocolUdp ? kSemanticsDatagram : kSemanticsStream;
}

// Decodes the call's arguments as Arguments and replies with what answer returns; arguments that
// fail to decode, such as a mapping cut short, get a GARBAGE_ARGS reply instead of any answer.
template <class Arguments, class Results, class Answer>
std::string Answered(std::uint32_t xid, XdrReader& arguments, Answer answer) {
  Arguments parsed;
  if (!Get(arguments, parsed)) return ErrorReplyRecord(xid, kGarbageArguments);
  return ReplyRecord(xid, answer(parsed));
}

}  // namespace

// The search keyed on program, version and protocol keeps at most one entry per triple; a repeat
// keeps its place and only its port changes, so DUMP order stays that of first registration.
void Portmapper::Register(std::uint32_t program, std::uint32_t version, std::uint16_t port,
                          std::uint32_t protocol) {
  std::lock_guard lock(mutex_);
  for (Registration& registration : registrations_) {
    if (registration.program == program && registration.version == version &&
        registration.protocol == protocol) {
      registration.port = port;
      return;
    }
  }
  registrations_.push_back({program, version, protocol, port});
}

bool Portmapper::Start(const std::string& host, std::uint16_t port) {
  if (!ResolveHost(host, host_)) return false;
  // Listening comes first, so a failed start adds no self entries; rpc_.port() is the port
  // actually bound, also when 0 was asked.
  if (!rpc_.Start(host, port, RpcServer::Transports::kTcpAndUdp)) return false;
  for (const std::uint32_t version : {kPortmapperVersion, kRpcbindVersion3, kRpcbindVersion4}) {
    for (const std::uint32_t protocol : {kProtocolTcp, kProtocolUdp}) {
      Register(kPortmapperProgram, version, rpc_.port(), protocol);
    }
  }
  return true;
}

std::vector<Portmapper::Registration> Portmapper::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::uint16_t Portmapper::Find(std::uint32_t program, std::uint32_t version, std::uint32_t protocol,
                               bool anyVersion) const {
  std::lock_guard lock(mutex_);
  // Keeps the first other-version port of the same program and transport, with 0 meaning none:
  // versions 2 on port 700 and 3 on port 800, asked for version 5, give 700 with anyVersion and 0
  // without.
  std::uint16_t otherVersion = 0;
  for (const Registration& registration : registrations_) {
    if (registration.program != program || registration.protocol != protocol) continue;
    if (registration.version == version) return registration.port;
    if (otherVersion == 0) otherVersion = registration.port;
  }
  return anyVersion ? otherVersion : 0;
}

std::string Portmapper::AddressOf(std::uint16_t port) const {
  // Port 0 means not registered, and the reply then carries an empty address string.
  return port == 0 ? std::string() : UniversalAddress(host_, port);
}

RpcAnswer Portmapper::Serve(RpcServer::ConnectionId connection, const CallHeader& call,
                            XdrReader& arguments) {
  if (call.program != kPortmapperProgram)
    return RpcAnswer::Send(ErrorReplyRecord(call.xid, kProgramUnavailable));
  if (call.version == kPortmapperVersion) return RpcAnswer::Send(ServePortmap(call, arguments));
  if (call.version == kRpcbindVersion3 || call.version == kRpcbindVersion4) {
    // Versions 3 and 4 answer for the transport the call came on, whatever netid it names.
    const std::uint32_t transport =
        connection == RpcServer::kDatagrams ? kProtocolUdp : kProtocolTcp;
    return RpcAnswer::Send(ServeRpcbind(transport, call, arguments));
  }
  // Unknown versions get PROG_MISMATCH naming 2 to 4 as the range served.
  return RpcAnswer::Send(
      ErrorReplyRecord(call.xid, kProgramMismatch, kPortmapperVersion, kRpcbindVersion4));
}

std::string Portmapper::ServePortmap(const CallHeader& call, XdrReader& arguments) {
  switch (call.procedure) {
    case kNullProcedure: return ReplyRecord(call.xid, Empty{});
    case kPortmapperGetPort:
      return Answered<PortmapMapping, PortmapPort>(
          call.xid, arguments, [this](const PortmapMapping& mapping) {
            return PortmapPort{Find(mapping.program, mapping.version, mapping.protocol)};
          });
    case kPortmapperDump: {
      PortmapList list;
      for (const Registration& registration : registrations()) {
        list.entries.push_back(
            {registration.program, registration.version, registration.protocol, registration.port});
      }
      return ReplyRecord(call.xid, list);
    }
    default: return ErrorReplyRecord(call.xid, kProcedureUnavailable);
  }
}

std::string Portmapper::ServeRpcbind(std::uint32_t transport, const CallHeader& call,
                                     XdrReader& arguments) {
  const bool version4 = call.version == kRpcbindVersion4;
  switch (call.procedure) {
    case kNullProcedure: return ReplyRecord(call.xid, Empty{});
    case kRpcbindGetTime:
      return ReplyRecord(call.xid, RpcbTime{static_cast<std::uint32_t>(std::time(nullptr))});
    case kPortmapperDump: {
      const std::vector<Registration> registrations = this->registrations();
      // All addresses are built before the list takes views of them, since growing this vector
      // while views exist could move the strings they point into.
      std::vector<std::string> addresses;  // the list's views point here
      for (const Registration& registration : registrations)
        addresses.push_back(AddressOf(registration.port));
      RpcbList list;
      for (std::size_t i = 0; i < registrations.size(); ++i) {
        list.entries.push_back({registrations[i].program, registrations[i].version,
                                NetId(registrations[i].protocol), addresses[i], kOwner});
      }
      return ReplyRecord(call.xid, list);
    }
    case kRpcbindGetVersAddr:
      // In version 3 GETVERSADDR breaks out to the PROC_UNAVAIL reply; in version 4 it shares
      // GETADDR's code with anyVersion false.
      if (!version4) break;
      [[fallthrough]];
    case kRpcbindGetAddr: {
      // GETADDR names another version of the program when the one asked for is not there, so that
      // the client learns of the mismatch from the program itself; GETVERSADDR does not.
      const bool anyVersion = call.procedure == kRpcbindGetAddr;
      // Declared outside the lambda so the address string outlives the lambda and stays alive
      // while ReplyRecord encodes it.
      std::string address;
      return Answered<RpcbMapping, RpcbAddress>(
          call.xid, arguments, [&](const RpcbMapping& mapping) {
            address = AddressOf(Find(mapping.program, mapping.version, transport, anyVersion));
            return RpcbAddress{address};
          });
    }
    case kRpcbindGetAddrList: {
      if (!version4) break;
      std::vector<std::pair<std::uint32_t, std::string>> found;  // the list's views point here
      return Answered<RpcbMapping, RpcbEntryList>(
          call.xid, arguments, [&](const RpcbMapping& mapping) {
            // Ignores the netid asked for and looks up both transports, TCP first; the core
            // channel on TCP alone gives one entry, and an unregistered version gives an empty
            // list.
            for (const std::uint32_t protocol : {kProtocolTcp, kProtocolUdp}) {
              const std::uint16_t port = Find(mapping.program, mapping.version, protocol);
              if (port != 0) found.emplace_back(protocol, AddressOf(port));
            }
            RpcbEntryList list;
            for (const auto& [protocol, address] : found) {
              list.entries.push_back({address, NetId(protocol), Semantics(protocol),
                                      kProtocolFamily, NetId(protocol)});
            }
            return list;
          });
    }
    default: break;
  }
  // Procedures not handled, and the version 4 ones asked in version 3, end here.
  return ErrorReplyRecord(call.xid, kProcedureUnavailable);
}

}  // namespace vxi11
