// The LAN transport: the eleven operations through which the bus layer reaches an instrument on
// the network. Instruments answer VXI-11 (ONC RPC over TCP); the address after "device://lan/" is
// HOST or HOST:PORT. Without a port the core channel's port is asked from the host's portmapper;
// with a port that port is the core channel. The device name is "inst0".
//
// Every operation reports in three out-values in the manner of the status words: `status` holds
// ERR 0x8000, TIMO 0x4000, END 0x2000, RQS 0x0800, CMPL 0x0100; `error` is 0 on success and
// non-zero on every failure; `count` is the byte count of a transfer. Every socket operation is
// bounded by the handle's time-out (10 s until set): the instrument gets it as its io_timeout, and
// our socket waits half a second longer so that the instrument's own time-out answer arrives
// first. A silent peer thus gives ERR and TIMO after the time-out plus 0.5 s, a peer that closes
// gives ERR at once, never a hang; whatever the peer sends, an operation ends by its time-out. The
// instrument's own I/O time-out (VXI-11 error 15) also gives TIMO. A time-out keeps the
// connection (a late reply is dropped by its xid); LanRecover decides whether the link is gone.
// One thread at a time per handle; at most 64 handles are open at once.
#pragma once

#include <cstdint>

namespace bus::lan {

struct LanStatus {
  std::int16_t status = 0;
  std::int16_t error = 0;
  std::int32_t count = 0;
};

// Error codes in `error`, in the numbering of the GPIB library.
inline constexpr std::int16_t kErrorNoListener = 2;  // no link, peer gone, connection refused
inline constexpr std::int16_t kErrorArgument = 4;    // bad handle or argument
inline constexpr std::int16_t kErrorAborted = 6;     // time-out or aborted transfer
inline constexpr std::int16_t kErrorFile = 12;       // file of ReadToFile / WriteFromFile
inline constexpr std::int16_t kErrorBus = 14;        // protocol error, malformed reply

// Opens a link to "HOST" or "HOST:PORT"; returns the handle (0 or more) or -1.
std::int16_t LanOpen(const char* address, LanStatus* out);
// value 0: destroy the link and close the connection; the handle is free afterwards. Other
// values: nothing to do.
void LanOnline(std::int16_t handle, std::int16_t value, LanStatus* out);
// Reads one response, up to `count` bytes, until the instrument marks its end. A line feed that
// ends the response is its terminator and is not counted; no terminator is added.
void LanRead(std::int16_t handle, char* buffer, std::uint32_t count, LanStatus* out);
// Reads one response into a file (created anew).
void LanReadToFile(std::int16_t handle, const char* fileName, LanStatus* out);
// Reads the status byte.
void LanSerialPoll(std::int16_t handle, std::uint8_t* statusByte, LanStatus* out);
// Time-out of later operations on the handle, in seconds.
void LanSetTimeout(std::int16_t handle, std::int16_t seconds, LanStatus* out);
// Writes the bytes; the last one carries END when EOT is on (the default).
void LanWrite(std::int16_t handle, const char* buffer, std::uint32_t count, LanStatus* out);
// Writes a file's contents.
void LanWriteFromFile(std::int16_t handle, const char* fileName, LanStatus* out);
// END with the last byte of a write: on (non-zero) or off.
void LanSetEot(std::int16_t handle, std::int16_t value, LanStatus* out);
// Waits up to the time-out for a service request; `requested` 1 when the instrument asked for it
// (status RQS and CMPL). No request in time is no failure: status TIMO alone, error 0. Requests
// come on an interrupt channel where the instrument offers one, else the status byte is polled
// for the request bit 0x40. Either way a request bit already set ends the wait at once.
void LanWaitForSrq(std::int16_t handle, std::int16_t* requested, LanStatus* out);
// Returns the instrument to local operation.
void LanLocal(std::int16_t handle, LanStatus* out);

// After a time-out or a lost connection: a device clear within `seconds`; where that fails, one
// fresh link to the same address and a clear on it, within `seconds` more. Neither curing it, the
// link is gone: every later operation on it fails at once with ERR and TIMO (error kErrorAborted),
// and closing it says nothing to the instrument. A gone link that this cures is usable again.
void LanRecover(std::int16_t handle, std::int16_t seconds, LanStatus* out);
// Whether the link is gone (see LanRecover); false for a free handle.
bool LanLinkGone(std::int16_t handle);
// Whether an instrument can be talked to at "HOST" or "HOST:PORT": a link is made (through the
// portmapper without a port) and destroyed again within `seconds`. Leaves no handle behind.
void LanProbe(const char* address, std::int16_t seconds, LanStatus* out);

// Closes every link (end of program, tests); a dead instrument holds each close up for at most
// 1.5 s. No other operation may run meanwhile.
void LanCloseAll();

// Tests: the TCP port where LanOpen asks the portmapper (111 until changed).
void LanSetPortmapperPort(std::uint16_t port);

// Closes every link and asks the portmapper on port 111 again.
void ResetLanState();

}  // namespace bus::lan
