// GPIB through the bound GPIB library: the library's own calls on the device descriptor that
// ibfindA gave for the address's device name, the status words copied from its status variables
// after each call.
#include "bus/backend.h"
#include "bus/bus_libraries.h"

namespace bus {
namespace backend {
namespace {

// A write with no listener on the bus: the instrument is not (or no longer) there.
constexpr std::int32_t kNoListener = 2;

// Binding counts as done only when gpibBound is exactly 1. Otherwise the helpers below return 0 or
// false before calling into the library.
bool Bound() { return GetBindingState().gpibBound == 1; }

// Runs call(functions, ud) on the entry's device descriptor; returns the function's status word.
template <typename Call>
int OnGpib(DeviceEntry& entry, Call call, Reach reach = Reach::kInstrument) {
  if (!Bound()) return 0;
  // A gone device gets GoneStatus and no library call. Calls made with Reach::kEvenIfGone (online,
  // time-out, EOT) still run on its descriptor.
  if (entry.gone && reach == Reach::kInstrument) return GoneStatus();
  const int result = call(GetBindingState().gpib, NativeHandle16(entry));
  // The library's status variables are copied into the bus layer's status words straight after the
  // call, so they describe this call and no later one.
  CopyGpibStatus(GetBindingState().gpibStatus);
  // Only instrument-reaching calls are handed to Observe. The setting calls passed as kEvenIfGone
  // are not.
  if (reach == Reach::kInstrument) Observe(entry);
  return result;
}

// Runs call(functions, ud) when the handle is a GPIB device; otherwise nothing happens.
template <typename Call>
int OnGpibOnly(int handle, Call call) {
  DeviceEntry* entry = FindEntry(handle);
  // An unknown handle, or a handle on another bus, returns 0 without touching the library, so
  // these GPIB-only entry points do nothing for LAN devices.
  if (entry == nullptr || entry->busKind != BusKind::kGpib) return 0;
  // Goes through OnGpib with the default reach, so a device already marked gone reports
  // GoneStatus.
  return OnGpib(*entry, call);
}

// Runs call(functions) on the board level; returns ibsta.
template <typename Call>
int OnGpibBoard(Call call) {
  if (!Bound()) return 0;
  // Board-level functions return nothing; their result exists only in the status variables, hence
  // ibsta is read back after the copy.
  call(GetBindingState().gpib);
  CopyGpibStatus(GetBindingState().gpibStatus);
  return GetStatusWords().ibsta;
}

// Calls the library directly, with no bound check, status copy or Observe; Recover checks binding
// before using it.
void SetTimeoutCode(const DeviceEntry& entry, int code) {
  GetBindingState().gpib.ibtmo(NativeHandle16(entry), code);
}

void Open(DeviceEntry& entry, const char* remainder) {
  if (!Bound()) return;
  // The descriptor from ibfindA becomes the entry's native handle, and the status copy that
  // follows tells the caller how the find went.
  entry.nativeHandle = GetBindingState().gpib.ibfindA(remainder);
  CopyGpibStatus(GetBindingState().gpibStatus);
}

bool Recover(const DeviceEntry& entry) {
  if (!Bound()) return false;
  // The clear runs under a 3 s time-out so recovery does not wait out the entry's own time-out
  // code, which is put back afterwards whatever the clear returned.
  SetTimeoutCode(entry, kTimeout3s);
  const int status = GetBindingState().gpib.ibclr(NativeHandle16(entry));
  SetTimeoutCode(entry, entry.timeoutCode);
  // Recovery counts as cured only when the clear's status word has neither ERR nor TIMO set.
  return (status & (kErr | kTimo)) == 0;
}

// Only iberr 2 (no listener on a write) marks the connection as lost; other errors leave the
// device in place.
bool ConnectionLost(const StatusWords& words) { return words.iberr == kNoListener; }

int Clear(DeviceEntry& entry) {
  // Device clear exists on this bus only; the LAN operations table leaves clear null.
  return OnGpib(entry, [](const gpib::Functions& f, int ud) { return f.ibclr(ud); });
}

int Online(DeviceEntry& entry, int value) {
  return OnGpib(
      entry, [=](const gpib::Functions& f, int ud) { return f.ibonl(ud, value); },
      Reach::kEvenIfGone);
}

int Read(DeviceEntry& entry, char* buffer, std::uint32_t limit) {
  return OnGpib(entry, [=](const gpib::Functions& f, int ud) {
    // The byte limit is widened to long for the library, which leaves the number of bytes actually
    // read in its count variables.
    return f.ibrd(ud, buffer, static_cast<long>(limit));
  });
}

int ReadToFile(DeviceEntry& entry, const char* fileName) {
  return OnGpib(entry, [=](const gpib::Functions& f, int ud) { return f.ibrdfA(ud, fileName); });
}

int SerialPoll(DeviceEntry& entry, std::uint8_t* statusByte) {
  return OnGpib(entry, [=](const gpib::Functions& f, int ud) {
    // The library's byte functions take char*, so the unsigned status byte is passed
    // reinterpreted; the parallel poll below does the same.
    return f.ibrsp(ud, reinterpret_cast<char*>(statusByte));
  });
}

int SetTimeout(DeviceEntry& entry, int code) {
  return OnGpib(
      entry, [=](const gpib::Functions& f, int ud) { return f.ibtmo(ud, code); },
      Reach::kEvenIfGone);
}

int Write(DeviceEntry& entry, const char* buffer, std::uint32_t limit) {
  return OnGpib(entry, [=](const gpib::Functions& f, int ud) {
    return f.ibwrt(ud, buffer, static_cast<long>(limit));
  });
}

int WriteFromFile(DeviceEntry& entry, const char* fileName) {
  return OnGpib(entry, [=](const gpib::Functions& f, int ud) { return f.ibwrtfA(ud, fileName); });
}

int SetEot(DeviceEntry& entry, int value) {
  return OnGpib(
      entry, [=](const gpib::Functions& f, int ud) { return f.ibeot(ud, value); },
      Reach::kEvenIfGone);
}

int Wait(DeviceEntry& entry, int mask) {
  // The mask is GPIB's own wait mask and goes to ibwait unchanged.
  return OnGpib(entry, [=](const gpib::Functions& f, int ud) { return f.ibwait(ud, mask); });
}

int Local(DeviceEntry& entry) {
  return OnGpib(entry, [](const gpib::Functions& f, int ud) { return f.ibloc(ud); });
}

}  // namespace

// The bus layer reaches every GPIB operation through this table; its members are the file's
// private functions.
const Operations kGpibOperations = {
    .open = &Open,
    .recover = &Recover,
    .connectionLost = &ConnectionLost,
    .clear = &Clear,
    .online = &Online,
    .read = &Read,
    .readToFile = &ReadToFile,
    .serialPoll = &SerialPoll,
    .setTimeout = &SetTimeout,
    .write = &Write,
    .writeFromFile = &WriteFromFile,
    .setEot = &SetEot,
    .wait = &Wait,
    .local = &Local,
};

}  // namespace backend

using backend::OnGpibBoard;
using backend::OnGpibOnly;

// ---- GPIB only

int BusSetAddress(int handle, int primaryAddress) {
  // Primary-address, EOS, parallel-poll and the other GPIB-only settings act on the open
  // descriptor found by handle, not on a board.
  return OnGpibOnly(handle,
                    [=](const gpib::Functions& f, int ud) { return f.ibpad(ud, primaryAddress); });
}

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
    // The count goes through CountOrZero before it is widened to long for ibcmd, as in the
    // board-level send and receive below.
    return f.ibcmd(ud, buffer, static_cast<long>(backend::CountOrZero(count)));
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
  // Board-level calls take the board number directly: no device entry, no gone check, no Observe.
  return OnGpibBoard([=](const gpib::Functions& f) { f.SendIFC(board); });
}

int BusReceiveResponse(int board, char* buffer, int count, int termination) {
  return OnGpibBoard([=](const gpib::Functions& f) {
    f.RcvRespMsg(board, buffer, static_cast<long>(backend::CountOrZero(count)), termination);
  });
}

int BusReceiveSetup(int board, std::uint16_t address) {
  // Addresses pack primary in the low byte and secondary in the high byte, e.g. primary 5 with
  // secondary 0x60 gives 0x6005.
  return OnGpibBoard([=](const gpib::Functions& f) { f.ReceiveSetup(board, address); });
}

int BusSend(int board, std::uint16_t address, const char* buffer, int count, int endMode) {
  return OnGpibBoard([=](const gpib::Functions& f) {
    f.Send(board, address, buffer, static_cast<long>(backend::CountOrZero(count)), endMode);
  });
}

int BusTriggerList(int board, std::uint16_t address) {
  return OnGpibBoard([=](const gpib::Functions& f) { f.Trigger(board, address); });
}

}  // namespace bus
