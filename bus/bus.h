// The device table and the bus operations: one handle-based set of operations in the manner of
// the GPIB call set for every instrument, whatever its bus. The address prefix (bus/bus_codes.h)
// chooses the bus once, when the device is opened; each bus is a table of operations of its own
// (bus/backend.h, in bus/gpib.cpp, bus/lan.cpp and bus/visa.cpp):
//
//   "device://iec/"  GPIB through the bound GPIB library, the remainder a device name ("dev2");
//   "device://lan/"  the LAN transport (bus/lan.h), the remainder HOST or HOST:PORT;
//   "device://visa/" the bound VISA library, the remainder a VISA resource string.
//
// A caller's handle is the index of its entry in the DeviceTable. Every operation that reaches a
// library leaves its outcome in the process-wide status words (GetStatusWords()); callers test
// `ibsta` (ERR, TIMO) and `iberr` right after each call, the same way on all three buses. This
// layer prints nothing.
//
// An operation that its bus does not offer, a handle that names no open entry, and every GPIB or
// VISA operation while that library is not bound do nothing, return 0 and leave the status words
// as they were. Otherwise the result is the GPIB function's own status word on GPIB and `ibsta` on
// LAN and VISA.
//
// The table and the status words are unguarded: one thread at a time uses the bus layer (the
// acquisition worker or the user-interface thread, never both at once).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bus/bus_codes.h"
#include "bus/gpib_api.h"
#include "bus/lan.h"
#include "bus/visa_api.h"

namespace bus {

// `iberr` after every failed VISA call.
inline constexpr std::int32_t kVisaError = 15;

// The status words, describing the last operation of the process that reached a library.
//   GPIB: all four copied from the GPIB library's status variables after each call.
//   LAN:  ibsta and iberr the transport's 16-bit status and error, sign-extended; ibcntl its
//         count; ibcnt unchanged.
//   VISA: success CMPL and iberr 0; failure ERR (ERR and CMPL in BusOpen and BusClear) and iberr
//         15; only BusRead sets ibcntl.
struct StatusWords {
  std::int32_t ibsta = 0;
  std::int32_t iberr = 0;
  std::int32_t ibcnt = 0;   // byte count, GPIB only
  std::int32_t ibcntl = 0;  // byte count of the last transfer

  bool operator==(const StatusWords&) const = default;
};

StatusWords& GetStatusWords();
// All four back to 0 (tests).
void ResetStatusWords();
// Copies the GPIB library's four status variables into the status words.
void CopyGpibStatus(const gpib::StatusVariables& variables);

enum class BusKind : std::int32_t { kNone = -1, kGpib = 0, kLan = 1, kVisa = 2 };

// The longest address remainder (device name, host, resource string): what fits a 1024-byte text
// field with its terminating zero. A longer one is refused.
inline constexpr std::size_t kMaxRemainderLength = 1023;

// Operations after a cured fault during which a second fault gives the instrument up: an
// instrument that faults on every query (answers that never end, say) is as dead as a silent one.
inline constexpr int kFaultMemory = 16;
// The GPIB time-out code that a device has until BusSetTimeout gives another (10 s).
inline constexpr int kInitialTimeoutCode = kTimeout10s;
// Initial VISA time-out, in milliseconds.
inline constexpr std::uint32_t kInitialVisaTimeout = 100000;

struct DeviceEntry {
  // GPIB: the device descriptor from ibfindA; LAN: the transport's handle, sign-extended.
  std::int32_t nativeHandle = -1;
  BusKind busKind = BusKind::kNone;
  // The full address given to BusOpen, prefix included.
  std::string address;
  visa::Session visaHandle = 0;  // 0: none
  // The time-out of the last BusSetTimeout: its code, and as VISA milliseconds for this session.
  int timeoutCode = kInitialTimeoutCode;
  std::uint32_t visaTimeout = kInitialVisaTimeout;

  // How the instrument has behaved. A fault (a time-out, or a connection lost) is answered with a
  // device clear (on LAN, if need be, one fresh link) within kRecoverySeconds. A fault that this
  // does not cure, or a second fault within kFaultMemory operations of the first, means that the
  // instrument has stopped working: it is `gone`, and every later operation on the entry fails at
  // once with ERR and TIMO (iberr kGoneError) without reaching the instrument, so that a dead
  // instrument costs one time-out, not one per call. BusOpen starts afresh.
  int operationsSinceFault = kFaultMemory;
  int faults = 0;  // since BusOpen
  bool gone = false;
  bool goneByTimeout = false;  // else its connection was lost

  bool IsFree() const { return busKind == BusKind::kNone && nativeHandle == -1; }
};

inline constexpr int kDeviceTableSize = 64;
using DeviceTable = std::array<DeviceEntry, kDeviceTableSize>;

// The eleven LAN operations that the LAN branch calls. They are the transport's own (bus/lan.h);
// a test may put others in their place.
struct LanOperations {
  decltype(&lan::LanOpen) open = &lan::LanOpen;                             // ordinal 14
  decltype(&lan::LanOnline) online = &lan::LanOnline;                       // ordinal 16
  decltype(&lan::LanRead) read = &lan::LanRead;                             // ordinal 10
  decltype(&lan::LanReadToFile) readToFile = &lan::LanReadToFile;           // ordinal 3
  decltype(&lan::LanSerialPoll) serialPoll = &lan::LanSerialPoll;           // ordinal 15
  decltype(&lan::LanSetTimeout) setTimeout = &lan::LanSetTimeout;           // ordinal 7
  decltype(&lan::LanWrite) write = &lan::LanWrite;                          // ordinal 11
  decltype(&lan::LanWriteFromFile) writeFromFile = &lan::LanWriteFromFile;  // ordinal 4
  decltype(&lan::LanSetEot) setEot = &lan::LanSetEot;                       // ordinal 2
  decltype(&lan::LanWaitForSrq) waitForSrq = &lan::LanWaitForSrq;           // ordinal 8
  decltype(&lan::LanLocal) local = &lan::LanLocal;                          // ordinal 5
};

// The LAN transport's recovery after a fault (bus/lan.h); a test may put another in its place.
using LanRecoverOperation = decltype(&lan::LanRecover);

struct BusState {
  DeviceTable deviceTable;
  // The open time-out of viOpen for every VISA handle: the last BusSetTimeout on any VISA handle
  // sets it. Each session keeps its own time-out besides (DeviceEntry::visaTimeout).
  std::uint32_t visaTimeout = kInitialVisaTimeout;
  LanOperations lan;
  LanRecoverOperation lanRecover = &lan::LanRecover;
};

// How long the clear after a fault may take, in seconds, and on LAN the fresh link after it.
inline constexpr int kRecoverySeconds = 3;
// `iberr` of every operation on an instrument that has stopped working: the GPIB library's EABO.
inline constexpr std::int32_t kGoneError = 6;

BusState& GetBusState();
// Frees every entry, restores the initial VISA time-out and the transport's LAN operations (tests).
void ResetBusState();
// Frees all 64 entries: bus kind and native handle -1, address empty, VISA handle 0. Sessions are
// not closed here (UnloadBusLibraries does that).
void ClearDeviceTable();

// Time-out codes of BusSetTimeout (the GPIB library's codes: 0 no limit, 11 1 s, 13 10 s,
// 17 1000 s) as the LAN transport's seconds and the VISA milliseconds.
std::int16_t TimeoutCodeToLanSeconds(int code);
std::uint32_t TimeoutCodeToVisaMilliseconds(int code);

// Opens the device at the address (see the top of this file); reopening an address reuses its
// entry. Returns the handle, or -1 for an unknown prefix, a remainder longer than
// kMaxRemainderLength or a full table. While the address's library is not bound the entry is
// taken and its handle returned, but nothing is opened.
int BusOpen(const char* address);
int BusClear(int handle);                           // GPIB, VISA
int BusOnline(int handle, int value);               // GPIB, LAN; 0 takes the device offline
int BusSetAddress(int handle, int primaryAddress);  // GPIB
// Reads at most `count` bytes (a negative count reads nothing). On LAN a line feed is stored after
// the response when it leaves room for one, so that every bus delivers the terminator. No
// terminating zero is added: callers clear their buffers.
int BusRead(int handle, char* buffer, int count);
// A VISA file transfer moves at most this many bytes: a response ends long before, the bound only
// stops one that never does.
inline constexpr std::uint32_t kVisaFileTransferLimit = 16u << 20;
int BusReadToFile(int handle, const char* fileName);
int BusSerialPoll(int handle, std::uint8_t* statusByte);
// GPIB receives the code; LAN the seconds and VISA the milliseconds of TimeoutCodeTo...: on VISA
// the session's own time-out attribute, where the library offers it, and the process-wide open
// time-out; it returns 0 there.
int BusSetTimeout(int handle, int code);
int BusWrite(int handle, const char* buffer, int count);  // a negative count writes nothing
int BusWriteFromFile(int handle, const char* fileName);
int BusSetEot(int handle, int value);  // GPIB, LAN
// Waits for a service request. GPIB: ibwait with the mask. LAN and VISA ignore the mask and report
// RQS and CMPL when the instrument requested service.
int BusWait(int handle, int mask);
int BusLocal(int handle);  // GPIB, LAN

// Whether the instrument at the handle has stopped working (DeviceEntry::gone).
bool BusInstrumentGone(int handle);
// Whether it went by a time-out (true) or by a lost connection; meaningful once it is gone.
bool BusInstrumentTimedOut(int handle);
// Faults of the instrument since it was opened, cured or not: a caller that compares the count
// before and after a series of operations knows whether one of them ran into a fault.
int BusFaultCount(int handle);
// LAN: whether a link can be made to the address ("device://lan/HOST[:PORT]") and taken down again
// within `seconds`; it leaves nothing open. Other buses: true.
bool BusCheckLink(const char* address, int seconds);
// One more chance for an instrument that has stopped working: the recovery of a fault, once,
// within kRecoverySeconds. True when the instrument answers again; a fault within kFaultMemory
// operations makes it gone again at once. An instrument that is not gone is left as it is (true).
bool BusRetryInstrument(int handle);

// GPIB only; on other buses they do nothing and return 0.
int BusSetEos(int handle, int value);
int BusConfigureParallelPoll(int handle, int value);
int BusParallelPoll(int handle, std::uint8_t* response);
int BusSetIndividualStatus(int handle, int value);
int BusLines(int handle, std::int16_t* lines);
int BusCommand(int handle, const char* buffer, int count);
int BusInterfaceClear(int handle);
int BusRemoteEnable(int handle, int value);
int BusTrigger(int handle);

// Board-level GPIB calls: they take the GPIB board index, not a table handle, and return `ibsta`.
int BusSendIfc(int board);
int BusReceiveResponse(int board, char* buffer, int count, int termination);
int BusReceiveSetup(int board, std::uint16_t address);
int BusSend(int board, std::uint16_t address, const char* buffer, int count, int endMode);
int BusTriggerList(int board, std::uint16_t address);

}  // namespace bus
