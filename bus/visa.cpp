// VISA through the bound VISA library: each entry its own session, opened with the process-wide
// open time-out; the status words say success (CMPL) or failure (ERR, iberr kVisaError), and the
// call's own status tells a time-out or a lost connection from other failures.
#include "bus/backend.h"
#include "bus/bus_libraries.h"

namespace bus {
namespace backend {
namespace {

// A VISA failure in BusOpen and BusClear also carries CMPL.
constexpr std::int32_t kOpenFailure = kErr | kCmpl;
constexpr visa::Status kConnectionLost = static_cast<visa::Status>(0xBFFF00A6u);

bool Bound() { return GetBindingState().visaBound == 1; }

void SetStatus(visa::Status status, std::int32_t failure) {
  StatusWords& words = GetStatusWords();
  words.iberr = status < 0 ? kVisaError : 0;
  words.ibsta = status < 0 ? failure : kCmpl;
}

// Runs call(functions, session) on the entry's VISA session; returns ibsta.
template <typename Call>
int OnVisa(DeviceEntry& entry, Call call, std::int32_t failure = kErr) {
  if (!Bound()) return 0;
  if (entry.gone) return GoneStatus();
  const visa::Status status = call(GetBindingState().visa, entry.visaHandle);
  SetStatus(status, failure);
  // The status words of VISA tell no time-out from other failures; the status does.
  if (status == visa::kErrorTimeout || status == kConnectionLost) {
    NoteFault(entry, status == visa::kErrorTimeout);
  } else if (status >= 0) {
    NoteSuccess(entry);
  }
  return GetStatusWords().ibsta;
}

void SetSessionTimeout(const DeviceEntry& entry, std::uint32_t milliseconds) {
  const visa::Functions& f = GetBindingState().visa;
  if (f.viSetAttribute != nullptr) {
    f.viSetAttribute(entry.visaHandle, visa::kAttributeTimeout, milliseconds);
  }
}

void Open(DeviceEntry& entry, const char* remainder) {
  if (!Bound()) return;
  const BindingState& binding = GetBindingState();
  // Reopening an address replaces its session, as on LAN.
  if (entry.visaHandle != 0) binding.visa.viClose(entry.visaHandle);
  visa::Session session = 0;
  const visa::Status status = binding.visa.viOpen(binding.resourceManager, remainder, 0,
                                                  GetBusState().visaTimeout, &session);
  entry.visaHandle = session;
  SetStatus(status, kOpenFailure);
  // Service requests wait in the queue for BusWait; this call's status is not evaluated.
  binding.visa.viEnableEvent(session, visa::kEventServiceRequest, visa::kMechanismQueue, 0);
}

bool Recover(const DeviceEntry& entry) {
  if (!Bound()) return false;
  SetSessionTimeout(entry, kRecoverySeconds * 1000);
  const visa::Status status = GetBindingState().visa.viClear(entry.visaHandle);
  SetSessionTimeout(entry, entry.visaTimeout);
  return status >= 0;
}

// OnVisa tells a lost connection by the call's status; the status words do not.
bool ConnectionLost(const StatusWords&) { return false; }

int Clear(DeviceEntry& entry) {
  return OnVisa(
      entry, [](const visa::Functions& f, visa::Session vi) { return f.viClear(vi); },
      kOpenFailure);
}

int Read(DeviceEntry& entry, char* buffer, std::uint32_t limit) {
  std::uint32_t received = 0;
  const int status = OnVisa(entry, [&](const visa::Functions& f, visa::Session vi) {
    return f.viRead(vi, reinterpret_cast<unsigned char*>(buffer), limit, &received);
  });
  if (Bound()) GetStatusWords().ibcntl = static_cast<std::int32_t>(received);
  return status;
}

int ReadToFile(DeviceEntry& entry, const char* fileName) {
  return OnVisa(entry, [=](const visa::Functions& f, visa::Session vi) {
    return f.viReadToFile(vi, fileName, kVisaFileTransferLimit, nullptr);
  });
}

int SerialPoll(DeviceEntry& entry, std::uint8_t* statusByte) {
  return OnVisa(entry, [=](const visa::Functions& f, visa::Session vi) {
    std::uint16_t status = 0;
    const visa::Status result = f.viReadSTB(vi, &status);
    *statusByte = static_cast<std::uint8_t>(status & 0xFF);
    return result;
  });
}

int SetTimeout(DeviceEntry& entry, int code) {
  if (!Bound()) return 0;
  // Each session keeps its own time-out; the last call also sets the open time-out of later
  // sessions.
  entry.visaTimeout = TimeoutCodeToVisaMilliseconds(code);
  GetBusState().visaTimeout = entry.visaTimeout;
  SetSessionTimeout(entry, entry.visaTimeout);
  return 0;
}

int Write(DeviceEntry& entry, const char* buffer, std::uint32_t limit) {
  return OnVisa(entry, [=](const visa::Functions& f, visa::Session vi) {
    return f.viWrite(vi, reinterpret_cast<const unsigned char*>(buffer), limit, nullptr);
  });
}

int WriteFromFile(DeviceEntry& entry, const char* fileName) {
  return OnVisa(entry, [=](const visa::Functions& f, visa::Session vi) {
    return f.viWriteFromFile(vi, fileName, kVisaFileTransferLimit, nullptr);
  });
}

int Wait(DeviceEntry& entry, int) {
  if (!Bound()) return 0;
  if (entry.gone) return GoneStatus();
  const visa::Functions& f = GetBindingState().visa;
  visa::EventType type = 0;
  visa::Event context = 0;
  const visa::Status waited = f.viWaitOnEvent(entry.visaHandle, visa::kEventServiceRequest,
                                              entry.visaTimeout, &type, &context);
  // The wait's own outcome is not the status words' (the discard's is), but a wait that ran into
  // its time-out is a fault like any other.
  if (waited == visa::kErrorTimeout) {
    NoteFault(entry, true);
    if (entry.gone) return GoneStatus();
  }
  const visa::Status discarded =
      f.viDiscardEvents(entry.visaHandle, visa::kEventServiceRequest, visa::kMechanismQueue);
  StatusWords& words = GetStatusWords();
  words.iberr = discarded < 0 ? kVisaError : 0;
  words.ibsta = discarded < 0 ? kErr : kRqs | kCmpl;
  return words.ibsta;
}

}  // namespace

// VISA has no online, EOT or local operation here.
const Operations kVisaOperations = {
    .open = &Open,
    .recover = &Recover,
    .connectionLost = &ConnectionLost,
    .clear = &Clear,
    .online = nullptr,
    .read = &Read,
    .readToFile = &ReadToFile,
    .serialPoll = &SerialPoll,
    .setTimeout = &SetTimeout,
    .write = &Write,
    .writeFromFile = &WriteFromFile,
    .setEot = nullptr,
    .wait = &Wait,
    .local = nullptr,
};

}  // namespace backend

std::uint32_t TimeoutCodeToVisaMilliseconds(int code) {
  constexpr std::uint32_t kMilliseconds[] = {10000000, 1,     1,     1,      1,      1,
                                             3,        10,    30,    100,    300,    1000,
                                             3000,     10000, 30000, 100000, 300000, 1000000};
  if (code < 0 || code > kTimeout1000s) return 10000;
  return kMilliseconds[code];
}

}  // namespace bus
