#include "bus/bus.h"

#include <cstring>
#include <string_view>

#include "bus/bus_libraries.h"

namespace bus {
namespace {

struct Prefix {
  std::string_view text;
  BusKind kind;
};

constexpr Prefix kPrefixes[] = {
    {"device://iec/", BusKind::kIec},
    {"device://lan/", BusKind::kLan},
    {"device://visa/", BusKind::kVisa},
};

// A VISA failure in BusOpen and BusClear also carries CMPL.
constexpr std::int32_t kVisaOpenFailure = kErr | kCmpl;

// ---- The device table

DeviceEntry* FindEntry(int handle) {
  if (handle < 0 || handle >= kDeviceTableSize) return nullptr;
  return &GetBusState().deviceTable[static_cast<std::size_t>(handle)];
}

// The entry that holds exactly this address, else the first free one; -1 when the table is full.
int TakeEntry(std::string_view address) {
  const DeviceTable& table = GetBusState().deviceTable;
  for (int i = 0; i < kDeviceTableSize; ++i) {
    if (table[static_cast<std::size_t>(i)].address == address) return i;
  }
  for (int i = 0; i < kDeviceTableSize; ++i) {
    if (table[static_cast<std::size_t>(i)].IsFree()) return i;
  }
  return -1;
}

// GPIB and LAN libraries take their native handles as 16-bit values.
std::int16_t NativeHandle16(const DeviceEntry& entry) {
  return static_cast<std::int16_t>(entry.nativeHandle);
}

std::uint32_t CountOrZero(int count) { return count > 0 ? static_cast<std::uint32_t>(count) : 0; }

// ---- The three buses: each runs one library call and fills the status words.

bool GpibBound() { return GetBindingState().gpibBound == 1; }
bool VisaBound() { return GetBindingState().visaBound == 1; }

// ---- Instruments that stop working (DeviceEntry::gone)

// Operations that only set something up on our side, or take the device offline, still run for an
// instrument that has gone: they wait for nothing.
enum class Reach { kInstrument, kEvenIfGone };

// What an operation on a gone instrument reports, at once.
int GoneStatus() {
  StatusWords& words = GetStatusWords();
  words.ibsta = kErr | kTimo;
  words.iberr = kGoneError;
  words.ibcntl = 0;
  return words.ibsta;
}

// A connection that broke or could not be used: the LAN transport's lost link and broken stream,
// GPIB's missing listener, VISA's lost connection.
constexpr std::int32_t kGpibNoListener = 2;
constexpr visa::Status kVisaConnectionLost = static_cast<visa::Status>(0xBFFF00A6u);

bool IsConnectionLost(const DeviceEntry& entry, const StatusWords& words) {
  if ((words.ibsta & kErr) == 0) return false;
  switch (entry.busKind) {
    case BusKind::kLan: return words.iberr == lan::kErrorNoListener || words.iberr == lan::kErrorBus;
    case BusKind::kIec: return words.iberr == kGpibNoListener;
    default: return false;
  }
}

void SetGpibTimeoutCode(const DeviceEntry& entry, int code) {
  GetBindingState().gpib.ibtmo(NativeHandle16(entry), code);
}

void SetVisaSessionTimeout(const DeviceEntry& entry, std::uint32_t milliseconds) {
  const visa::Functions& f = GetBindingState().visa;
  if (f.viSetAttribute != nullptr) f.viSetAttribute(entry.visaHandle, visa::kAttributeTimeout, milliseconds);
}

// A device clear within kRecoverySeconds (on LAN, if need be, one fresh link); true when it worked.
// The status words are left to the caller.
bool Recover(const DeviceEntry& entry) {
  switch (entry.busKind) {
    case BusKind::kIec: {
      if (!GpibBound()) return false;
      constexpr int kThreeSeconds = 12;
      SetGpibTimeoutCode(entry, kThreeSeconds);
      const int status = GetBindingState().gpib.ibclr(NativeHandle16(entry));
      SetGpibTimeoutCode(entry, entry.timeoutCode);
      return (status & (kErr | kTimo)) == 0;
    }
    case BusKind::kLan: {
      lan::LanStatus out;
      GetBusState().lanRecover(NativeHandle16(entry), kRecoverySeconds, &out);
      return (out.status & kErr) == 0;
    }
    case BusKind::kVisa: {
      if (!VisaBound()) return false;
      SetVisaSessionTimeout(entry, kRecoverySeconds * 1000);
      const visa::Status status = GetBindingState().visa.viClear(entry.visaHandle);
      SetVisaSessionTimeout(entry, entry.visaTimeout);
      return status >= 0;
    }
    case BusKind::kNone: break;
  }
  return false;
}

// A fault of the instrument: it is recovered from if it can be; one that recovery does not cure,
// or one soon after the last, leaves the instrument gone. The caller's status words stay.
void NoteFault(DeviceEntry& entry, bool byTimeout) {
  const StatusWords words = GetStatusWords();
  ++entry.faults;
  const bool soonAfterTheLast = entry.operationsSinceFault < kFaultMemory;
  entry.operationsSinceFault = 0;
  if (soonAfterTheLast || !Recover(entry)) {
    entry.gone = true;
    entry.goneByTimeout = byTimeout;
  }
  GetStatusWords() = words;
}

// Looks at the outcome of an operation that reached the instrument.
void Observe(DeviceEntry& entry) {
  const StatusWords& words = GetStatusWords();
  const bool timedOut = (words.ibsta & kTimo) != 0;
  if (timedOut || IsConnectionLost(entry, words)) return NoteFault(entry, timedOut);
  if ((words.ibsta & kErr) == 0 && entry.operationsSinceFault < kFaultMemory) ++entry.operationsSinceFault;
}

// Runs call(functions, ud) on the entry's device descriptor; returns the function's status word.
template <typename Call>
int OnGpib(DeviceEntry& entry, Call call, Reach reach = Reach::kInstrument) {
  if (!GpibBound()) return 0;
  if (entry.gone && reach == Reach::kInstrument) return GoneStatus();
  const int result = call(GetBindingState().gpib, NativeHandle16(entry));
  CopyGpibStatus(GetBindingState().gpibStatus);
  if (reach == Reach::kInstrument) Observe(entry);
  return result;
}

// Runs call(functions) on the board level; returns ibsta.
template <typename Call>
int OnGpibBoard(Call call) {
  if (!GpibBound()) return 0;
  call(GetBindingState().gpib);
  CopyGpibStatus(GetBindingState().gpibStatus);
  return GetStatusWords().ibsta;
}

void SetVisaStatus(visa::Status status, std::int32_t failure) {
  StatusWords& words = GetStatusWords();
  words.iberr = status < 0 ? kVisaError : 0;
  words.ibsta = status < 0 ? failure : kCmpl;
}

// Runs call(functions, session) on the entry's VISA session; returns ibsta.
template <typename Call>
int OnVisa(DeviceEntry& entry, Call call, std::int32_t failure = kErr) {
  if (!VisaBound()) return 0;
  if (entry.gone) return GoneStatus();
  const visa::Status status = call(GetBindingState().visa, entry.visaHandle);
  SetVisaStatus(status, failure);
  // The status words of VISA tell no time-out from other failures; the status does.
  if (status == visa::kErrorTimeout || status == kVisaConnectionLost) {
    NoteFault(entry, status == visa::kErrorTimeout);
  } else if (status >= 0) {
    if (entry.operationsSinceFault < kFaultMemory) ++entry.operationsSinceFault;
  }
  return GetStatusWords().ibsta;
}

void SetLanStatus(const lan::LanStatus& out) {
  StatusWords& words = GetStatusWords();
  words.ibsta = out.status;
  words.iberr = out.error;
  words.ibcntl = out.count;
}

// Runs call(operations, handle, &out) on the entry's LAN handle; returns ibsta.
template <typename Call>
int OnLan(DeviceEntry& entry, Call call, Reach reach = Reach::kInstrument) {
  if (entry.gone && reach == Reach::kInstrument) return GoneStatus();
  lan::LanStatus out;
  call(GetBusState().lan, NativeHandle16(entry), &out);
  SetLanStatus(out);
  if (reach == Reach::kInstrument) Observe(entry);
  return GetStatusWords().ibsta;
}

// ---- Opening

void OpenOnGpib(DeviceEntry& entry, const char* remainder) {
  if (!GpibBound()) return;
  entry.nativeHandle = GetBindingState().gpib.ibfindA(remainder);
  CopyGpibStatus(GetBindingState().gpibStatus);
}

void OpenOnLan(DeviceEntry& entry, const char* remainder) {
  lan::LanStatus out;
  // Reopening an address replaces its link: the old one goes, or every connect would keep one.
  if (entry.nativeHandle >= 0) {
    GetBusState().lan.online(static_cast<std::int16_t>(entry.nativeHandle), 0, &out);
  }
  entry.nativeHandle = GetBusState().lan.open(remainder, &out);
  SetLanStatus(out);
}

void OpenOnVisa(DeviceEntry& entry, const char* remainder) {
  if (!VisaBound()) return;
  const BindingState& binding = GetBindingState();
  // Reopening an address replaces its session, as on LAN.
  if (entry.visaHandle != 0) binding.visa.viClose(entry.visaHandle);
  visa::Session session = 0;
  const visa::Status status = binding.visa.viOpen(binding.resourceManager, remainder, 0,
                                                  GetBusState().visaTimeout, &session);
  entry.visaHandle = session;
  SetVisaStatus(status, kVisaOpenFailure);
  // Service requests wait in the queue for BusWait; this call's status is not evaluated.
  binding.visa.viEnableEvent(session, visa::kEventServiceRequest, visa::kMechanismQueue, 0);
}

}  // namespace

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

bool BusCheckLink(const char* address, int seconds) {
  const std::string_view lanPrefix = kPrefixes[1].text;
  if (address == nullptr || !std::string_view(address).starts_with(lanPrefix)) return true;
  lan::LanStatus out;
  lan::LanProbe(address + lanPrefix.size(), static_cast<std::int16_t>(seconds), &out);
  return (out.status & kErr) == 0;
}

bool BusRetryInstrument(int handle) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr || !entry->gone) return true;
  const StatusWords words = GetStatusWords();
  const bool cured = Recover(*entry);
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

void CopyGpibStatus(const gpib::StatusVariables& variables) {
  StatusWords& words = GetStatusWords();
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

void ClearDeviceTable() { GetBusState().deviceTable = {}; }

std::int16_t TimeoutCodeToLanSeconds(int code) {
  constexpr std::int16_t kSeconds[] = {10000, 1, 1, 1, 1, 1,  1,   1,   1,
                                       1,     1, 1, 3, 10, 30, 100, 300, 1000};
  if (code < 0 || code > 17) return 10000;
  return kSeconds[code];
}

std::uint32_t TimeoutCodeToVisaMilliseconds(int code) {
  constexpr std::uint32_t kMilliseconds[] = {10000000, 1,     1,     1,      1,      1,
                                             3,        10,    30,    100,    300,    1000,
                                             3000,     10000, 30000, 100000, 300000, 1000000};
  if (code < 0 || code > 17) return 10000;
  return kMilliseconds[code];
}

int BusOpen(const char* address) {
  if (address == nullptr) return -1;
  const std::string_view text(address);
  const int handle = TakeEntry(text);
  if (handle < 0) return -1;
  DeviceEntry& entry = *FindEntry(handle);
  entry.address = text;
  // A new start: whatever the instrument did before, it is given its chance.
  entry.operationsSinceFault = kFaultMemory;
  entry.faults = 0;
  entry.gone = false;
  entry.visaTimeout = GetBusState().visaTimeout;

  const Prefix* prefix = nullptr;
  for (const Prefix& candidate : kPrefixes) {
    if (text.starts_with(candidate.text)) prefix = &candidate;
  }
  if (prefix == nullptr) return -1;
  // The remainder must fit a 1024-byte text field; a longer one is refused before anything opens.
  const char* remainder = address + prefix->text.size();
  if (std::strlen(remainder) > kMaxRemainderLength) return -1;
  entry.busKind = prefix->kind;

  switch (entry.busKind) {
    case BusKind::kIec:
      OpenOnGpib(entry, remainder);
      break;
    case BusKind::kLan:
      OpenOnLan(entry, remainder);
      break;
    case BusKind::kVisa:
      OpenOnVisa(entry, remainder);
      break;
    case BusKind::kNone:
      break;
  }
  return handle;
}

int BusClear(int handle) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry, [](const gpib::Functions& f, int ud) { return f.ibclr(ud); });
    case BusKind::kVisa:
      return OnVisa(
          *entry, [](const visa::Functions& f, visa::Session vi) { return f.viClear(vi); },
          kVisaOpenFailure);
    default:
      return 0;
  }
}

int BusOnline(int handle, int value) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(
          *entry, [=](const gpib::Functions& f, int ud) { return f.ibonl(ud, value); }, Reach::kEvenIfGone);
    case BusKind::kLan:
      return OnLan(
          *entry,
          [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
            lan.online(h, static_cast<std::int16_t>(value), out);
          },
          Reach::kEvenIfGone);
    default:
      return 0;
  }
}

int BusSetAddress(int handle, int primaryAddress) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr || entry->busKind != BusKind::kIec) return 0;
  return OnGpib(*entry,
                [=](const gpib::Functions& f, int ud) { return f.ibpad(ud, primaryAddress); });
}

int BusRead(int handle, char* buffer, int count) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  const std::uint32_t limit = CountOrZero(count);
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry, [=](const gpib::Functions& f, int ud) {
        return f.ibrd(ud, buffer, static_cast<long>(limit));
      });
    case BusKind::kLan: {
      const int status =
          OnLan(*entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
            lan.read(h, buffer, limit, out);
          });
      // The response gets the line feed that the other buses deliver, when it leaves room.
      StatusWords& words = GetStatusWords();
      if (words.ibcntl >= 0 && static_cast<std::uint32_t>(words.ibcntl) < limit) {
        buffer[words.ibcntl] = '\n';
        ++words.ibcntl;
      }
      return status;
    }
    case BusKind::kVisa: {
      std::uint32_t received = 0;
      const int status = OnVisa(*entry, [&](const visa::Functions& f, visa::Session vi) {
        return f.viRead(vi, reinterpret_cast<unsigned char*>(buffer), limit, &received);
      });
      if (VisaBound()) GetStatusWords().ibcntl = static_cast<std::int32_t>(received);
      return status;
    }
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusReadToFile(int handle, const char* fileName) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry,
                    [=](const gpib::Functions& f, int ud) { return f.ibrdfA(ud, fileName); });
    case BusKind::kLan:
      return OnLan(*entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.readToFile(h, fileName, out);
      });
    case BusKind::kVisa:
      return OnVisa(*entry, [=](const visa::Functions& f, visa::Session vi) {
        return f.viReadToFile(vi, fileName, kVisaFileTransferLimit, nullptr);
      });
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusSerialPoll(int handle, std::uint8_t* statusByte) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry, [=](const gpib::Functions& f, int ud) {
        return f.ibrsp(ud, reinterpret_cast<char*>(statusByte));
      });
    case BusKind::kLan:
      return OnLan(*entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.serialPoll(h, statusByte, out);
      });
    case BusKind::kVisa:
      return OnVisa(*entry, [=](const visa::Functions& f, visa::Session vi) {
        std::uint16_t status = 0;
        const visa::Status result = f.viReadSTB(vi, &status);
        *statusByte = static_cast<std::uint8_t>(status & 0xFF);
        return result;
      });
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusSetTimeout(int handle, int code) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  entry->timeoutCode = code;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(
          *entry, [=](const gpib::Functions& f, int ud) { return f.ibtmo(ud, code); }, Reach::kEvenIfGone);
    case BusKind::kLan:
      return OnLan(
          *entry,
          [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
            lan.setTimeout(h, TimeoutCodeToLanSeconds(code), out);
          },
          Reach::kEvenIfGone);
    case BusKind::kVisa:
      if (!VisaBound()) return 0;
      // Each session keeps its own time-out; the last call also sets the open time-out of later
      // sessions.
      entry->visaTimeout = TimeoutCodeToVisaMilliseconds(code);
      GetBusState().visaTimeout = entry->visaTimeout;
      SetVisaSessionTimeout(*entry, entry->visaTimeout);
      return 0;
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusWrite(int handle, const char* buffer, int count) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  const std::uint32_t limit = CountOrZero(count);
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry, [=](const gpib::Functions& f, int ud) {
        return f.ibwrt(ud, buffer, static_cast<long>(limit));
      });
    case BusKind::kLan:
      return OnLan(*entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.write(h, buffer, limit, out);
      });
    case BusKind::kVisa:
      return OnVisa(*entry, [=](const visa::Functions& f, visa::Session vi) {
        return f.viWrite(vi, reinterpret_cast<const unsigned char*>(buffer), limit, nullptr);
      });
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusWriteFromFile(int handle, const char* fileName) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry,
                    [=](const gpib::Functions& f, int ud) { return f.ibwrtfA(ud, fileName); });
    case BusKind::kLan:
      return OnLan(*entry, [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.writeFromFile(h, fileName, out);
      });
    case BusKind::kVisa:
      return OnVisa(*entry, [=](const visa::Functions& f, visa::Session vi) {
        return f.viWriteFromFile(vi, fileName, kVisaFileTransferLimit, nullptr);
      });
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusSetEot(int handle, int value) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(
          *entry, [=](const gpib::Functions& f, int ud) { return f.ibeot(ud, value); }, Reach::kEvenIfGone);
    case BusKind::kLan:
      return OnLan(
          *entry,
          [=](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
            lan.setEot(h, static_cast<std::int16_t>(value), out);
          },
          Reach::kEvenIfGone);
    default:
      return 0;
  }
}

int BusWait(int handle, int mask) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry, [=](const gpib::Functions& f, int ud) { return f.ibwait(ud, mask); });
    case BusKind::kLan: {
      std::int16_t requested = 0;
      OnLan(*entry, [&](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.waitForSrq(h, &requested, out);
      });
      if (entry->gone) return GetStatusWords().ibsta;
      // The wait has read the status byte, which cleared the request; the transport keeps it for
      // the serial poll that follows.
      if (requested == 1) GetStatusWords().ibsta |= kRqs | kCmpl;
      return GetStatusWords().ibsta;
    }
    case BusKind::kVisa: {
      if (!VisaBound()) return 0;
      if (entry->gone) return GoneStatus();
      const visa::Functions& f = GetBindingState().visa;
      visa::EventType type = 0;
      visa::Event context = 0;
      const visa::Status waited = f.viWaitOnEvent(entry->visaHandle, visa::kEventServiceRequest,
                                                  entry->visaTimeout, &type, &context);
      // The wait's own outcome is not the status words' (the discard's is), but a wait that ran
      // into its time-out is a fault like any other.
      if (waited == visa::kErrorTimeout) {
        NoteFault(*entry, true);
        if (entry->gone) return GoneStatus();
      }
      const visa::Status discarded = f.viDiscardEvents(
          entry->visaHandle, visa::kEventServiceRequest, visa::kMechanismQueue);
      StatusWords& words = GetStatusWords();
      words.iberr = discarded < 0 ? kVisaError : 0;
      words.ibsta = discarded < 0 ? kErr : kRqs | kCmpl;
      return words.ibsta;
    }
    case BusKind::kNone:
      break;
  }
  return 0;
}

int BusLocal(int handle) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  switch (entry->busKind) {
    case BusKind::kIec:
      return OnGpib(*entry, [](const gpib::Functions& f, int ud) { return f.ibloc(ud); });
    case BusKind::kLan:
      return OnLan(*entry, [](const LanOperations& lan, std::int16_t h, lan::LanStatus* out) {
        lan.local(h, out);
      });
    default:
      return 0;
  }
}

// ---- GPIB only

namespace {

// Runs call(functions, ud) when the handle is a GPIB device; otherwise nothing happens.
template <typename Call>
int OnGpibOnly(int handle, Call call) {
  DeviceEntry* entry = FindEntry(handle);
  if (entry == nullptr || entry->busKind != BusKind::kIec) return 0;
  return OnGpib(*entry, call);
}

}  // namespace

int BusSetEos(int handle, int value) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) { return f.ibeos(ud, value); });
}

int BusConfigureParallelPoll(int handle, int value) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) { return f.ibppc(ud, value); });
}

int BusParallelPoll(int handle, std::uint8_t* response) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) {
    return f.ibrpp(ud, reinterpret_cast<char*>(response));
  });
}

int BusSetIndividualStatus(int handle, int value) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) { return f.ibist(ud, value); });
}

int BusLines(int handle, std::int16_t* lines) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) { return f.iblines(ud, lines); });
}

int BusCommand(int handle, const char* buffer, int count) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) {
    return f.ibcmd(ud, buffer, static_cast<long>(CountOrZero(count)));
  });
}

int BusInterfaceClear(int handle) {
  return OnGpibOnly(handle, [](const gpib::Functions& f, int ud) { return f.ibsic(ud); });
}

int BusRemoteEnable(int handle, int value) {
  return OnGpibOnly(handle, [=](const gpib::Functions& f, int ud) { return f.ibsre(ud, value); });
}

int BusTrigger(int handle) {
  return OnGpibOnly(handle, [](const gpib::Functions& f, int ud) { return f.ibtrg(ud); });
}

// ---- Board level

int BusSendIfc(int board) {
  return OnGpibBoard([=](const gpib::Functions& f) { f.SendIFC(board); });
}

int BusReceiveResponse(int board, char* buffer, int count, int termination) {
  return OnGpibBoard([=](const gpib::Functions& f) {
    f.RcvRespMsg(board, buffer, static_cast<long>(CountOrZero(count)), termination);
  });
}

int BusReceiveSetup(int board, std::uint16_t address) {
  return OnGpibBoard([=](const gpib::Functions& f) { f.ReceiveSetup(board, address); });
}

int BusSend(int board, std::uint16_t address, const char* buffer, int count, int endMode) {
  return OnGpibBoard([=](const gpib::Functions& f) {
    f.Send(board, address, buffer, static_cast<long>(CountOrZero(count)), endMode);
  });
}

int BusTriggerList(int board, std::uint16_t address) {
  return OnGpibBoard([=](const gpib::Functions& f) { f.Trigger(board, address); });
}

}  // namespace bus
