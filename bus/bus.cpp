/*
 * Turns each handle-based bus call into a lookup in the process-wide device table and a call
 * through the operations table of the entry's bus, and keeps a health record for each instrument
 * from the status words those calls leave. BusOpen takes an entry by address: the entry already
 * holding that address, else the first free one. It then picks the bus from the address prefix and
 * calls that bus's open. Observe, NoteFault and NoteSuccess keep the health record: a time-out or
 * a lost connection counts a fault and either recovers the instrument or marks it gone, while
 * successes rebuild the count since the last fault. The status words and the bus state are
 * function-local statics that are registered for reset with the process state.
 */
#include "bus/bus.h"

#include <cstring>
#include <string_view>

#include "bus/backend.h"
#include "platform/process_state.h"

namespace bus {
namespace backend {
namespace {

// One address prefix and the bus it selects.
struct Prefix {
  std::string_view text;
  BusKind kind;
};

// None of these prefixes is the start of another, so at most one of them matches an address in
// BusOpen.
constexpr Prefix kPrefixes[] = {
    {kGpibPrefix, BusKind::kGpib},
    {kLanPrefix, BusKind::kLan},
    {kVisaPrefix, BusKind::kVisa},
};

// The entry that holds exactly this address, else the first free one; -1 when the table is full.
int TakeEntry(std::string_view address) {
  const DeviceTable& table = GetBusState().deviceTable;
  for (int i = 0; i < kDeviceTableSize; ++i) {
    // An exact match is looked for before any free entry, so opening the same address twice yields
    // the same handle. With all 64 entries taken, a new address gets -1.
    if (table[static_cast<std::size_t>(i)].address == address) return i;
  }
  for (int i = 0; i < kDeviceTableSize; ++i) {
    if (table[static_cast<std::size_t>(i)].IsFree()) return i;
  }
  return -1;
}

}  // namespace

// kNone, as in a free entry, gives nullptr, which Dispatch tests before any call.
const Operations* OperationsOf(const DeviceEntry& entry) {
  switch (entry.busKind) {
    case BusKind::kGpib: return &kGpibOperations;
    case BusKind::kLan: return &kLanOperations;
    case BusKind::kVisa: return &kVisaOperations;
    case BusKind::kNone: break;
  }
  return nullptr;
}

DeviceEntry* FindEntry(int handle) {
  // The handle is the index itself. A negative handle, or one of 64 and up, gives nullptr, but an
  // in-range free entry is still returned.
  if (handle < 0 || handle >= kDeviceTableSize) return nullptr;
  return &GetBusState().deviceTable[static_cast<std::size_t>(handle)];
}

// The status of an operation refused because the instrument is gone: ibsta is ERR|TIMO
// (0x8000|0x4000 = 0xC000), iberr is kGoneError and ibcntl is 0, while ibcnt is left as it was.
// Returns that ibsta.
int GoneStatus() {
  StatusWords& words = GetStatusWords();
  words.ibsta = kErr | kTimo;
  words.iberr = kGoneError;
  words.ibcntl = 0;
  return words.ibsta;
}

void NoteFault(DeviceEntry& entry, bool byTimeout) {
  // The status words are saved here and restored at the end, so the recovery's own calls do not
  // replace the status of the operation that faulted.
  const StatusWords words = GetStatusWords();
  ++entry.faults;
  // BusOpen starts the count at kFaultMemory, so the first fault after opening gets a recovery.
  // With operationsSinceFault at 5, this is true and recover is not even called: the instrument is
  // gone at once.
  const bool soonAfterTheLast = entry.operationsSinceFault < kFaultMemory;
  entry.operationsSinceFault = 0;
  if (soonAfterTheLast || !OperationsOf(entry)->recover(entry)) {
    entry.gone = true;
    entry.goneByTimeout = byTimeout;
  }
  GetStatusWords() = words;
}

void NoteSuccess(DeviceEntry& entry) {
  // The count saturates at kFaultMemory (16); once there, the next fault is treated as a fresh
  // one.
  if (entry.operationsSinceFault < kFaultMemory) ++entry.operationsSinceFault;
}

void Observe(DeviceEntry& entry) {
  const StatusWords& words = GetStatusWords();
  // TIMO alone already counts as a fault by time-out. ERR counts only when the bus's
  // connectionLost says so, and then not by time-out. An ERR that it does not count leaves the
  // success count unchanged.
  const bool timedOut = (words.ibsta & kTimo) != 0;
  const bool failed = (words.ibsta & kErr) != 0;
  if (timedOut || (failed && OperationsOf(entry)->connectionLost(words))) {
    return NoteFault(entry, timedOut);
  }
  if (!failed) NoteSuccess(entry);
}

namespace {

// Runs the operation of the handle's bus; 0 for a handle that names no open entry or an operation
// that its bus does not offer.
template <auto Operation, typename... Arguments>
int Dispatch(int handle, Arguments... arguments) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  const Operations* operations = OperationsOf(*entry);
  // operations->*Operation reads that member of the bus's table; a null member is how a bus leaves
  // an operation out.
  if (operations == nullptr || operations->*Operation == nullptr) return 0;
  return (operations->*Operation)(*entry, arguments...);
}

}  // namespace
}  // namespace backend

using backend::Dispatch;
using backend::FindEntry;
using backend::Operations;

bool BusInstrumentGone(int handle) {
  const DeviceEntry* entry = FindEntry(handle);
  return entry != nullptr && entry->gone;
}

bool BusInstrumentTimedOut(int handle) {
  const DeviceEntry* entry = FindEntry(handle);
  return entry != nullptr && entry->goneByTimeout;
}

int BusFaultCount(int handle) {
  const DeviceEntry* entry = FindEntry(handle);
  return entry != nullptr ? entry->faults : 0;
}

bool BusRetryInstrument(int handle) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr || !entry->gone) return true;
  // The recovery runs with the status words saved and restored, as in NoteFault. Setting the count
  // to 0 rather than kFaultMemory means a fault within the next 16 operations makes the instrument
  // gone again without another recovery.
  const StatusWords words = GetStatusWords();
  const bool cured = backend::OperationsOf(*entry)->recover(*entry);
  GetStatusWords() = words;
  if (cured) {
    entry->gone = false;
    entry->operationsSinceFault = 0;  // on probation: a fault soon gets no second recovery
  }
  return cured;
}

StatusWords& GetStatusWords() {
  static StatusWords words;
  return words;
}

void ResetStatusWords() { GetStatusWords() = {}; }

// Registers the reset at static initialization; the bool exists only so that the call runs.
[[maybe_unused]] const bool kStatusWordsJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetStatusWords);

void CopyGpibStatus(const gpib::StatusVariables& variables) {
  StatusWords& words = GetStatusWords();
  // Dereferences all four looked-up pointers, so it is called only when every variable was found.
  words.ibsta = *variables.ibsta;
  words.iberr = *variables.iberr;
  words.ibcnt = *variables.ibcnt;
  words.ibcntl = *variables.ibcntl;
}

BusState& GetBusState() {
  static BusState state;
  return state;
}

void ResetBusState() { GetBusState() = {}; }

[[maybe_unused]] const bool kBusStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetBusState);

// Unlike ResetBusState, this keeps the VISA open time-out and the LAN operations.
void ClearDeviceTable() { GetBusState().deviceTable = {}; }

int BusOpen(const char* address) {
  if (address == nullptr) return -1;
  const std::string_view text(address);
  const int handle = backend::TakeEntry(text);
  if (handle < 0) return -1;
  DeviceEntry& entry = *FindEntry(handle);
  entry.address = text;
  // A new start: whatever the instrument did before, it is given its chance.
  entry.operationsSinceFault = kFaultMemory;
  entry.faults = 0;
  entry.gone = false;
  // The session starts from the time-out of the last BusSetTimeout on any VISA handle.
  entry.visaTimeout = GetBusState().visaTimeout;

  const backend::Prefix* prefix = nullptr;
  for (const backend::Prefix& candidate : backend::kPrefixes) {
    if (text.starts_with(candidate.text)) prefix = &candidate;
  }
  if (prefix == nullptr) return -1;
  // The remainder must fit a 1024-byte text field; a longer one is refused before anything opens.
  const char* remainder = address + prefix->text.size();
  if (std::strlen(remainder) > kMaxRemainderLength) return -1;
  entry.busKind = prefix->kind;
  // The result of open is not used: the handle is returned whatever happened, and the outcome
  // stays in the status words.
  backend::OperationsOf(entry)->open(entry, remainder);
  return handle;
}

int BusClear(int handle) { return Dispatch<&Operations::clear>(handle); }

int BusOnline(int handle, int value) { return Dispatch<&Operations::online>(handle, value); }

int BusRead(int handle, char* buffer, int count) {
  return Dispatch<&Operations::read>(handle, buffer, backend::CountOrZero(count));
}

int BusReadToFile(int handle, const char* fileName) {
  return Dispatch<&Operations::readToFile>(handle, fileName);
}

int BusSerialPoll(int handle, std::uint8_t* statusByte) {
  return Dispatch<&Operations::serialPoll>(handle, statusByte);
}

int BusSetTimeout(int handle, int code) {
  // The code is stored even when the bus offers no setTimeout, so the entry keeps the last code
  // requested.
  if (DeviceEntry* entry = FindEntry(handle)) entry->timeoutCode = code;
  return Dispatch<&Operations::setTimeout>(handle, code);
}

int BusWrite(int handle, const char* buffer, int count) {
  return Dispatch<&Operations::write>(handle, buffer, backend::CountOrZero(count));
}

int BusWriteFromFile(int handle, const char* fileName) {
  return Dispatch<&Operations::writeFromFile>(handle, fileName);
}

int BusSetEot(int handle, int value) { return Dispatch<&Operations::setEot>(handle, value); }

int BusWait(int handle, int mask) { return Dispatch<&Operations::wait>(handle, mask); }

int BusLocal(int handle) { return Dispatch<&Operations::local>(handle); }

}  // namespace bus
