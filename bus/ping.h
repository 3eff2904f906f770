// The host reachability probe: one ICMP echo request to a LAN host, its reply awaited.
//
// A reply proves that the host is reachable, nothing about the instrument software on it. The
// connection check calls PingOpen with the host and 3000 ms, one PingSend and PingClose; the host
// is reachable when PingSend returned 0 or more. The result of PingOpen need not be consulted:
// after a failed open PingSend finds no socket and returns -1, or kPingNotPermitted where the
// system allows this process no ICMP socket at all. The probe prints nothing.
//
// One probe at a time, from one thread: the state is one record for the process.
//
// POSIX (ping_posix.cpp): our own echo request on an ICMP socket, raw or datagram. Windows
// (ping_win.cpp): the system's ICMP helper (IcmpSendEcho), which needs no privilege, builds the
// request and judges the reply itself; the socket-level parts below are POSIX's only.
#pragma once

#if defined(_WIN32)
#include "platform/socket_types.h"  // sockaddr_in
#else
#include <netinet/in.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace bus {

// Bytes of the echo request: 12 of ICMP header and time stamp, 32 of payload.
inline constexpr std::uint32_t kPingPacketSize = 44;
inline constexpr std::size_t kPingBufferSize = 1024;
// Reply sequence while no reply of ours has been accepted.
inline constexpr std::uint32_t kPingNotOurReply = 99;

// Results below 0; 0 or more is the echo time in ms. PingSend gives -1, -2 and -5; PingParseReply
// gives -3 and -4, which PingSend skips while it waits for its own reply.
inline constexpr std::int64_t kPingNoSocket = -1;         // no socket, or sending failed
inline constexpr std::int64_t kPingNothingReceived = -2;  // no reply of ours before the time-out
inline constexpr std::int64_t kPingNotEchoReply = -3;     // not an echo reply (or malformed)
inline constexpr std::int64_t kPingForeignReply = -4;     // an echo reply with another identifier
// No ICMP socket is allowed to this process: the raw one needs privilege, the datagram one a group
// inside net.ipv4.ping_group_range. Reachability must then be judged some other way.
inline constexpr std::int64_t kPingNotPermitted = -5;

// Which socket PingOpen may use. The raw ICMP socket needs privilege; where the system refuses it,
// the ICMP datagram socket serves unprivileged users (as far as net.ipv4.ping_group_range allows).
enum class PingSocketChoice {
  kRawFirst,      // raw socket, the datagram socket when the raw one is refused (normal use)
  kDatagramOnly,  // the datagram socket only (tests take that path on a privileged machine)
};

// What a reply on the socket in use looks like.
struct PingReplyForm {
  // A raw socket delivers the IP header before the ICMP message; the datagram socket strips it.
  bool ipHeaderIncluded = true;
  // The identifier that our replies carry, as its two bytes read in the processor's byte order:
  // the low 16 bits of the process identifier on a raw socket; on the datagram socket the kernel
  // puts the socket's local port (network byte order) in place of what we wrote.
  std::uint16_t identifier = 0;
};

// The probe's state. PingOpen fills it, PingClose clears it.
struct PingState {
#if defined(_WIN32)
  void* icmpHandle = nullptr;  // the ICMP helper's (IcmpCreateFile); null: none
#else
  int socket = -1;  // -1: none
#endif
  // PingOpen found every ICMP socket refused for want of privilege (the socket is -1 then).
  bool icmpNotPermitted = false;
  std::uint32_t timeoutMs = 0;        // how long PingSend waits for its reply
  std::uint32_t sequenceCounter = 0;  // sequence number of the next request
  std::uint32_t replySequence = 0;    // of the last accepted reply; kPingNotOurReply otherwise
  std::uint32_t packetSize = 0;       // kPingPacketSize once open
  PingReplyForm replyForm;
  sockaddr_in destination{};
  std::array<std::uint8_t, kPingBufferSize> sendBuffer{};
  std::array<std::uint8_t, kPingBufferSize> receiveBuffer{};
  char destinationText[20] = {};  // dotted destination address, empty when not available
  char replySourceText[20] = {};  // dotted sender of the accepted reply
};

// Opens the socket, resolves the host (a name or a dotted IPv4 address) and builds the request.
// Replies are awaited up to `timeoutMs` (more than 0). Returns 1 when ready, 0 on failure (no
// socket then). A probe still open is closed first. When the raw socket is refused for want of
// privilege and the datagram socket is refused as well (with kDatagramOnly: the datagram socket
// refused for want of privilege), the result is 0 and the state's icmpNotPermitted is set.
int PingOpen(const char* host, std::uint32_t timeoutMs,
             PingSocketChoice choice = PingSocketChoice::kRawFirst);

// Sends one echo request and waits for its reply (PingAwaitReply). Returns the echo time in ms
// (0 or more), kPingNothingReceived when no reply of ours came within the time-out, kPingNoSocket
// without a socket or when the request could not be sent, kPingNotPermitted after an open that
// found ICMP not permitted.
std::int64_t PingSend();

// Closes the socket and clears the state; without an open probe it only clears. Tests call it to
// start from a clean state.
void PingClose();

// The probe's state, for reading (tests, and the reply source text after a successful send).
const PingState& GetPingState();

// Closes the probe and, on POSIX, restores socket(2) as the opener.
void ResetPingState();

#if !defined(_WIN32)

// Reads datagrams from `probe.socket` until the echo reply to our request with sequence number
// `sequence`, stamped and sent at tick count `sentAt`, arrives: an echo reply with our identifier
// (PingParseReply) and that sequence number. Everything else is skipped: other processes' replies,
// replies to our earlier requests, echo requests, ICMP errors, malformed datagrams, receive errors;
// a raw socket sees every ICMP message of the host. The deadline is `sentAt` plus
// `probe.timeoutMs` on the Env's tick count and is checked before every read, so a stream of
// foreign datagrams cannot hold the probe beyond it. Returns the echo time and sets
// `probe.replySequence` and `probe.replySourceText`; after the deadline kPingNothingReceived, with
// `replySequence` kPingNotOurReply and the source text empty.
std::int64_t PingAwaitReply(PingState& probe, std::uint16_t sequence, std::uint32_t sentAt);

// Judges one received datagram of `length` bytes. An echo reply with our identifier sets
// `replySequence` to its sequence field and returns the echo time: the tick count now minus the
// echoed time stamp (32-bit difference, so a wrapped tick count still gives the right time). Else
// `replySequence` becomes kPingNotOurReply and the result is kPingNotEchoReply (also for a datagram
// too short for what is read, or with an impossible IP header length) or kPingForeignReply.
std::int64_t PingParseReply(const std::uint8_t* datagram, std::size_t length,
                            const sockaddr_in& sender, std::uint32_t& replySequence,
                            const PingReplyForm& form);

// The Internet checksum (RFC 1071) of `length` bytes: 16-bit words in the processor's byte order,
// an odd last byte padded with a zero byte, carries folded in, one's complement.
std::uint16_t PingChecksum(const std::uint8_t* bytes, std::size_t length);

// How PingOpen creates its ICMP sockets: like socket(2), -1 with errno set on refusal. Tests put
// in one that refuses, so that the not-permitted path does not depend on the machine's settings.
using PingSocketOpener = std::function<int(int domain, int type, int protocol)>;
// Replaces the opener; an empty one restores socket(2).
void SetPingSocketOpener(PingSocketOpener opener);

#endif

}  // namespace bus
