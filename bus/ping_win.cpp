// The reachability probe through the system's ICMP helper: it builds the echo request, matches
// the reply to it and times it, and needs no privilege.
// The helper's headers need the Winsock and IP types before them.
// clang-format off
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "bus/ping.h"
#include "platform/process_state.h"

namespace bus {
namespace {

constexpr std::size_t kPayloadSize = kPingPacketSize - 12;  // the request's data, as on POSIX
constexpr std::uint8_t kPayloadByte = 0x45;                 // 'E'

PingState& Probe() {
  static PingState probe;
  return probe;
}

void CloseHandle() {
  if (Probe().icmpHandle != nullptr) IcmpCloseHandle(Probe().icmpHandle);
  Probe().icmpHandle = nullptr;
}

void AddressText(const in_addr& address, char (&text)[20]) {
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) text[0] = '\0';
}

// The host by name, else as a dotted address; false when it is neither.
bool ResolveHost(const char* host, sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  if (!platform::StartSockets()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
  }
  if (found != nullptr) freeaddrinfo(found);
  return inet_pton(AF_INET, host, &address.sin_addr) == 1;
}

}  // namespace

int PingOpen(const char* host, std::uint32_t timeoutMs, PingSocketChoice /*choice*/) {
  PingClose();
  // A time-out of 0 would not wait for any reply.
  if (host == nullptr || timeoutMs == 0) return 0;
  if (!ResolveHost(host, Probe().destination)) return 0;
  const HANDLE handle = IcmpCreateFile();
  if (handle == INVALID_HANDLE_VALUE) return 0;
  Probe().icmpHandle = handle;
  Probe().timeoutMs = timeoutMs;
  AddressText(Probe().destination.sin_addr, Probe().destinationText);
  Probe().packetSize = kPingPacketSize;
  std::fill_n(Probe().sendBuffer.data(), kPayloadSize, kPayloadByte);
  return 1;
}

std::int64_t PingSend() {
  PingState& probe = Probe();
  if (probe.icmpHandle == nullptr) return kPingNoSocket;
  probe.replySourceText[0] = '\0';
  probe.replySequence = kPingNotOurReply;
  const auto sequence = static_cast<std::uint16_t>(probe.sequenceCounter++);
  // Room for the reply records, the echoed data and an ICMP error's 8 bytes, as the helper asks.
  alignas(ICMP_ECHO_REPLY) unsigned char replies[sizeof(ICMP_ECHO_REPLY) * 4 + kPingBufferSize];
  const DWORD count =
      IcmpSendEcho(probe.icmpHandle, probe.destination.sin_addr.s_addr, probe.sendBuffer.data(),
                   static_cast<WORD>(kPayloadSize), nullptr, replies, sizeof replies,
                   static_cast<DWORD>(probe.timeoutMs));
  // Nothing within the time-out, or only ICMP errors: the host did not answer.
  const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(replies);
  for (DWORD i = 0; i < count; ++i, ++reply) {
    // An unreachable destination or an expired TTL comes back as a reply too; only an echo
    // reply proves that the host is there.
    if (reply->Status != IP_SUCCESS) continue;
    probe.replySequence = sequence;
    in_addr source{};
    source.s_addr = reply->Address;
    AddressText(source, probe.replySourceText);
    return reply->RoundTripTime;
  }
  return kPingNothingReceived;
}

void PingClose() {
  CloseHandle();
  Probe() = PingState{};
}

const PingState& GetPingState() { return Probe(); }

void ResetPingState() { PingClose(); }

[[maybe_unused]] const bool kPingStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetPingState);

}  // namespace bus
