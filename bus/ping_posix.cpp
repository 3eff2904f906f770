#include <arpa/inet.h>
#include <errno.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "bus/ping.h"
#include "platform/env.h"
#include "platform/process_state.h"

namespace bus {
namespace {

// ICMP message layout (after the IP header, where there is one).
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kCodeOffset = 1;
constexpr std::size_t kChecksumOffset = 2;
constexpr std::size_t kIdentifierOffset = 4;
constexpr std::size_t kSequenceOffset = 6;
constexpr std::size_t kTimeStampOffset = 8;
constexpr std::size_t kPayloadOffset = 12;
// What the parser reads of the ICMP message: type, code, checksum, identifier, sequence, stamp.
constexpr std::size_t kIcmpBytesRead = 12;
constexpr std::size_t kMinimumIpHeaderLength = 20;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kPayloadByte = 0x45;  // 'E'

// The probe's state and how it opens its sockets, for the whole process.
PingState& Probe() {
  static PingState probe;
  return probe;
}
PingSocketOpener& SocketOpener() {
  static PingSocketOpener opener;
  return opener;
}

int OpenSocket(int domain, int type, int protocol) {
  return SocketOpener() ? SocketOpener()(domain, type, protocol) : socket(domain, type, protocol);
}

bool RefusedForPrivilege(int error) { return error == EPERM || error == EACCES; }

// Multi-byte fields travel in the processor's own byte order: the host echoes them unchanged.
std::uint16_t Read16(const std::uint8_t* bytes) {
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
std::uint32_t Read32(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
void Write16(std::uint8_t* bytes, std::uint16_t value) { std::memcpy(bytes, &value, sizeof value); }
void Write32(std::uint8_t* bytes, std::uint32_t value) { std::memcpy(bytes, &value, sizeof value); }

std::uint16_t ProcessIdentifier() { return static_cast<std::uint16_t>(getpid()); }

void CloseSocket() {
  if (Probe().socket >= 0) close(Probe().socket);
  Probe().socket = -1;
}

// Dotted form of an IPv4 address into a 20-character field; empty when it cannot be formed.
void AddressText(const in_addr& address, char (&text)[20]) {
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) text[0] = '\0';
}

// On the local host a raw socket sees our own outgoing request before the reply and would take it
// for the answer; the probe of a bench on this machine (the simulated one) would always fail. The
// kernel drops echo requests for this socket. Without the filter the probe still works for other
// hosts, so a refusal is not an error.
void IgnoreEchoRequests(int socket) {
  icmp_filter filter{};
  filter.data = 1u << kEchoRequest;
  (void)setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

// The datagram socket gets its identifier (its local "port") when bound; the kernel writes it into
// every request in place of ours and hands us only the replies that carry it.
bool BindDatagramSocket(int socket, std::uint16_t& identifier) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
  socklen_t localLength = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
  // The port is in network byte order, the same two bytes that the replies carry.
  identifier = local.sin_port;
  return true;
}

// A raw ICMP socket, or the ICMP datagram socket where raw sockets are refused to us. Sets the
// socket and the reply form in the state; false when there is none. When privilege is what is
// missing, the state says so: the caller cannot mend that by trying again, only by configuration.
bool OpenIcmpSocket(PingSocketChoice choice) {
  if (choice == PingSocketChoice::kRawFirst) {
    Probe().socket = OpenSocket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (Probe().socket >= 0) {
      IgnoreEchoRequests(Probe().socket);
      Probe().replyForm = {.ipHeaderIncluded = true, .identifier = ProcessIdentifier()};
      return true;
    }
    if (!RefusedForPrivilege(errno)) return false;
  }
  // The datagram socket delivers the ICMP message without the IP header and replaces our
  // identifier with its own; everything else of the request and the reply stays as it is.
  Probe().socket = OpenSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (Probe().socket < 0) {
    // After the raw socket was refused for privilege, any refusal here leaves no way to ping.
    Probe().icmpNotPermitted = choice == PingSocketChoice::kRawFirst || RefusedForPrivilege(errno);
    return false;
  }
  Probe().replyForm.ipHeaderIncluded = false;
  if (!BindDatagramSocket(Probe().socket, Probe().replyForm.identifier)) {
    CloseSocket();
    return false;
  }
  return true;
}

bool SetTimeouts(std::uint32_t timeoutMs) {
  // A time-out of 0 would let the socket wait for ever.
  if (timeoutMs == 0) return false;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  return setsockopt(Probe().socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
         setsockopt(Probe().socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

// The host by name, else as a dotted address; false when it is neither.
bool ResolveHost(const char* host, sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    std::memcpy(&address.sin_addr, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr,
                sizeof address.sin_addr);
    freeaddrinfo(found);
    return true;
  }
  if (found != nullptr) freeaddrinfo(found);
  const in_addr_t converted = inet_addr(host);
  if (converted == INADDR_NONE) return false;
  address.sin_addr.s_addr = converted;
  return true;
}

// The echo request as the state's send buffer holds it until PingSend stamps it.
void BuildRequest() {
  std::uint8_t* packet = Probe().sendBuffer.data();
  packet[kTypeOffset] = kEchoRequest;
  packet[kCodeOffset] = 0;
  Write16(packet + kIdentifierOffset, ProcessIdentifier());
  Write16(packet + kChecksumOffset, 0);
  Write16(packet + kSequenceOffset, 0);
  std::fill(packet + kPayloadOffset, packet + Probe().packetSize, kPayloadByte);
}

}  // namespace

int PingOpen(const char* host, std::uint32_t timeoutMs, PingSocketChoice choice) {
  PingClose();
  if (host == nullptr) return 0;
  if (!OpenIcmpSocket(choice)) return 0;
  if (!SetTimeouts(timeoutMs)) {
    CloseSocket();
    return 0;
  }
  if (!ResolveHost(host, Probe().destination)) {
    CloseSocket();
    return 0;
  }
  Probe().timeoutMs = timeoutMs;
  AddressText(Probe().destination.sin_addr, Probe().destinationText);
  Probe().packetSize = kPingPacketSize;
  BuildRequest();
  return 1;
}

std::int64_t PingSend() {
  if (Probe().socket < 0) return Probe().icmpNotPermitted ? kPingNotPermitted : kPingNoSocket;
  std::uint8_t* packet = Probe().sendBuffer.data();
  const std::uint32_t sentAt = platform::GetEnv().GetTickCount();
  const auto sequence = static_cast<std::uint16_t>(Probe().sequenceCounter);
  Write16(packet + kChecksumOffset, 0);
  Write32(packet + kTimeStampOffset, sentAt);
  Write16(packet + kSequenceOffset, sequence);
  ++Probe().sequenceCounter;
  Write16(packet + kChecksumOffset, PingChecksum(packet, Probe().packetSize));

  const ssize_t sent =
      sendto(Probe().socket, packet, Probe().packetSize, 0,
             reinterpret_cast<const sockaddr*>(&Probe().destination), sizeof Probe().destination);
  if (sent != static_cast<ssize_t>(Probe().packetSize)) {
    --Probe().sequenceCounter;
    return kPingNoSocket;
  }

  return PingAwaitReply(Probe(), sequence, sentAt);
}

std::int64_t PingAwaitReply(PingState& probe, std::uint16_t sequence, std::uint32_t sentAt) {
  platform::Env& env = platform::GetEnv();
  probe.replySourceText[0] = '\0';
  probe.replySequence = kPingNotOurReply;
  for (;;) {
    // Before every read, not only when the socket falls silent: foreign traffic may never stop.
    const std::uint32_t elapsed = env.GetTickCount() - sentAt;
    if (elapsed >= probe.timeoutMs) return kPingNothingReceived;
    pollfd ready{probe.socket, POLLIN, 0};
    const std::uint32_t left = probe.timeoutMs - elapsed;
    if (env.Poll(&ready, 1, static_cast<int>(std::min<std::uint32_t>(left, INT_MAX))) <= 0) {
      continue;
    }
    // Without waiting: a datagram seen by poll may be gone, and the deadline is ours to keep.
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t received =
        recvfrom(probe.socket, probe.receiveBuffer.data(), probe.receiveBuffer.size(), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // Errors include ICMP errors reported on a datagram socket; like those messages, skipped.
    if (received < 0) continue;
    std::uint32_t replySequence = kPingNotOurReply;
    const std::int64_t result =
        PingParseReply(probe.receiveBuffer.data(), static_cast<std::size_t>(received), sender,
                       replySequence, probe.replyForm);
    // A reply to an earlier request of ours (one that came late) is not the answer to this one.
    if (result < 0 || replySequence != sequence) continue;
    probe.replySequence = replySequence;
    AddressText(sender.sin_addr, probe.replySourceText);
    return result;
  }
}

void PingClose() {
  CloseSocket();
  Probe() = PingState{};
}

// The sender is not judged: a reply is ours by its identifier.
std::int64_t PingParseReply(const std::uint8_t* datagram, std::size_t length,
                            const sockaddr_in& /*sender*/, std::uint32_t& replySequence,
                            const PingReplyForm& form) {
  const auto notOurReply = [&replySequence](std::int64_t result) {
    replySequence = kPingNotOurReply;
    return result;
  };
  // Every field is read only after the length shows it is there: a datagram too short for its
  // IP header plus the 12 ICMP bytes read, or whose IP header length is below 20 bytes or beyond
  // the datagram, is no echo reply.
  std::size_t headerLength = 0;
  if (form.ipHeaderIncluded) {
    if (length < 1) return notOurReply(kPingNotEchoReply);
    headerLength = 4 * static_cast<std::size_t>(datagram[0] & 0x0F);
    if (headerLength < kMinimumIpHeaderLength || headerLength > length) {
      return notOurReply(kPingNotEchoReply);
    }
  }
  if (length - headerLength < kIcmpBytesRead) return notOurReply(kPingNotEchoReply);
  const std::uint8_t* icmp = datagram + headerLength;

  if (icmp[kTypeOffset] != kEchoReply) return notOurReply(kPingNotEchoReply);
  if (Read16(icmp + kIdentifierOffset) != form.identifier) return notOurReply(kPingForeignReply);
  replySequence = Read16(icmp + kSequenceOffset);
  const std::uint32_t echoTime =
      platform::GetEnv().GetTickCount() - Read32(icmp + kTimeStampOffset);
  return echoTime;
}

std::uint16_t PingChecksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t sum = 0;
  std::size_t index = 0;
  for (; index + 1 < length; index += 2) sum += Read16(bytes + index);
  if (index < length) {
    // The odd last byte with a zero byte after it: the low byte of the word on this processor.
    const std::uint8_t last[2] = {bytes[index], 0};
    sum += Read16(last);
  }
  while ((sum >> 16) != 0) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

const PingState& GetPingState() { return Probe(); }

void SetPingSocketOpener(PingSocketOpener opener) { SocketOpener() = std::move(opener); }

void ResetPingState() {
  PingClose();
  SocketOpener() = nullptr;
}

[[maybe_unused]] const bool kPingStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetPingState);

}  // namespace bus
