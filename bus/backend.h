// Inside the bus layer: what one bus (GPIB, LAN, VISA) does for the operations of bus/bus.h. Each
// bus's file ends in its table of operations; the dispatch in bus.cpp chooses the table once, by
// the address prefix, and calls through it. Not for callers of the bus layer.
#pragma once

#include <cstdint>

#include "bus/bus.h"

namespace bus::backend {

// The operations of one bus on an open entry. Each fills the status words and returns what the
// bus layer returns (bus/bus.h); a null operation is one that the bus does not offer (0).
struct Operations {
  // Opens the device named by the address's remainder into the entry.
  void (*open)(DeviceEntry& entry, const char* remainder);
  // A device clear within kRecoverySeconds (on LAN, if need be, one fresh link); true when it
  // worked. The status words are left to the caller.
  bool (*recover)(const DeviceEntry& entry);
  // Whether the status words of a failed operation tell of a lost connection.
  bool (*connectionLost)(const StatusWords& words);

  int (*clear)(DeviceEntry& entry);
  int (*online)(DeviceEntry& entry, int value);
  int (*read)(DeviceEntry& entry, char* buffer, std::uint32_t limit);
  int (*readToFile)(DeviceEntry& entry, const char* fileName);
  int (*serialPoll)(DeviceEntry& entry, std::uint8_t* statusByte);
  int (*setTimeout)(DeviceEntry& entry, int code);
  int (*write)(DeviceEntry& entry, const char* buffer, std::uint32_t limit);
  int (*writeFromFile)(DeviceEntry& entry, const char* fileName);
  int (*setEot)(DeviceEntry& entry, int value);
  int (*wait)(DeviceEntry& entry, int mask);
  int (*local)(DeviceEntry& entry);
};

extern const Operations kGpibOperations;  // bus/gpib.cpp
extern const Operations kLanOperations;   // bus/lan.cpp
extern const Operations kVisaOperations;  // bus/visa.cpp

// The table of the entry's bus; null for a free entry.
const Operations* OperationsOf(const DeviceEntry& entry);

// The entry of a handle; null for a handle outside the table.
DeviceEntry* FindEntry(int handle);

// Operations that only set something up on our side, or take the device offline, still run for an
// instrument that has gone: they wait for nothing.
enum class Reach { kInstrument, kEvenIfGone };

// What an operation on a gone instrument reports, at once: ERR and TIMO, iberr kGoneError.
int GoneStatus();
// A fault of the instrument: it is recovered from if it can be; one that recovery does not cure,
// or one soon after the last, leaves the instrument gone. The caller's status words stay.
void NoteFault(DeviceEntry& entry, bool byTimeout);
// Looks at the outcome of an operation that reached the instrument: a time-out or a lost
// connection is a fault; a success counts towards forgetting the last fault.
void Observe(DeviceEntry& entry);
// A success that counts towards forgetting the last fault.
void NoteSuccess(DeviceEntry& entry);

// A byte count as the libraries take it: a negative one is none.
inline std::uint32_t CountOrZero(int count) {
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

// GPIB and LAN libraries take their native handles as 16-bit values.
inline std::int16_t NativeHandle16(const DeviceEntry& entry) {
  return static_cast<std::int16_t>(entry.nativeHandle);
}

}  // namespace bus::backend
