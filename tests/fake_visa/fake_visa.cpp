// A VISA library for tests: records every call, answers reads with scripted responses and fails
// on request (tests/fake_visa/fake_visa.h). Built in variants that leave one function out,
// selected by a FAKE_WITHOUT_<function> definition; wrap another function the same way to add a
// variant.
#include "tests/fake_visa/fake_visa.h"

#include <cstdint>

#include "bus/visa_api.h"
#include "tests/fake_gpib/fake_library_support.h"

using bus::visa::Event;
using bus::visa::EventHandler;
using bus::visa::EventType;
using bus::visa::Session;
using bus::visa::Status;

namespace {

constexpr Status kSuccess = 0;
constexpr Status kSuccessMaxCount = 0x3FFF0006;
constexpr Status kErrorTimeout = static_cast<Status>(0xBFFF0015);
constexpr Session kResourceManager = 1;
constexpr Session kFirstSession = 100;

struct FakeVisa {
  fake::CallRecord calls;
  fake::Responses responses;
  fake::Failures failures;
  std::uint16_t status = 0;
  Session nextSession = kFirstSession;
};

FakeVisa& State() {
  static FakeVisa state;
  return state;
}

// Records the call; the status a test asked for, if any, else nothing.
std::optional<Status> Record(const char* function, std::string call) {
  State().calls.Add(std::move(call));
  return State().failures.For(function);
}

}  // namespace

extern "C" {

// ---- The library's functions

FAKE_EXPORT Status viClear(Session vi) {
  return Record("viClear", fake::Format("viClear(%u)", vi)).value_or(kSuccess);
}

FAKE_EXPORT Status viOpenDefaultRM(Session* resourceManager) {
  const auto failure = Record("viOpenDefaultRM", "viOpenDefaultRM()");
  if (resourceManager != nullptr) *resourceManager = failure ? 0 : kResourceManager;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viOpen(Session resourceManager, const char* resource, std::uint32_t mode,
                          std::uint32_t timeout, Session* vi) {
  const auto failure =
      Record("viOpen", fake::Format("viOpen(%u, %s, %u, %u)", resourceManager,
                                    fake::Quote(resource).c_str(), mode, timeout));
  if (vi != nullptr) *vi = failure ? 0 : State().nextSession++;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viRead(Session vi, unsigned char* buffer, std::uint32_t count,
                          std::uint32_t* returnCount) {
  if (returnCount != nullptr) *returnCount = 0;
  if (const auto failure = Record("viRead", fake::Format("viRead(%u, %u)", vi, count))) {
    return *failure;
  }
  std::size_t taken = 0;
  bool ended = false;
  if (!State().responses.Take(buffer, count, &taken, &ended)) return kErrorTimeout;
  if (returnCount != nullptr) *returnCount = static_cast<std::uint32_t>(taken);
  return ended ? kSuccess : kSuccessMaxCount;
}

FAKE_EXPORT Status viReadToFile(Session vi, const char* file, std::uint32_t count,
                                std::uint32_t* returnCount) {
  if (returnCount != nullptr) *returnCount = 0;
  return Record("viReadToFile",
                fake::Format("viReadToFile(%u, %s, %u)", vi, fake::Quote(file).c_str(), count))
      .value_or(kSuccess);
}

FAKE_EXPORT Status viReadSTB(Session vi, std::uint16_t* status) {
  const auto failure = Record("viReadSTB", fake::Format("viReadSTB(%u)", vi));
  if (status != nullptr && !failure) *status = State().status;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viWrite(Session vi, const unsigned char* buffer, std::uint32_t count,
                           std::uint32_t* returnCount) {
  const auto failure = Record("viWrite", fake::Format("viWrite(%u, %s, %u)", vi,
                                                      fake::Quote(buffer, count).c_str(), count));
  if (returnCount != nullptr) *returnCount = failure ? 0 : count;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viEnableEvent(Session vi, EventType type, std::uint16_t mechanism,
                                 std::uint32_t context) {
  return Record("viEnableEvent",
                fake::Format("viEnableEvent(%u, 0x%08X, %u, %u)", vi, type, mechanism, context))
      .value_or(kSuccess);
}

FAKE_EXPORT Status viWaitOnEvent(Session vi, EventType type, std::uint32_t timeout,
                                 EventType* outType, Event* outContext) {
  const auto failure =
      Record("viWaitOnEvent", fake::Format("viWaitOnEvent(%u, 0x%08X, %u)", vi, type, timeout));
  if (outType != nullptr) *outType = failure ? 0 : type;
  if (outContext != nullptr) *outContext = failure ? 0 : 1;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viClose(Session object) {
  return Record("viClose", fake::Format("viClose(%u)", object)).value_or(kSuccess);
}

FAKE_EXPORT Status viDiscardEvents(Session vi, EventType type, std::uint16_t mechanism) {
  return Record("viDiscardEvents",
                fake::Format("viDiscardEvents(%u, 0x%08X, %u)", vi, type, mechanism))
      .value_or(kSuccess);
}

FAKE_EXPORT Status viInstallHandler(Session vi, EventType type, EventHandler, void*) {
  return Record("viInstallHandler", fake::Format("viInstallHandler(%u, 0x%08X)", vi, type))
      .value_or(kSuccess);
}

#ifndef FAKE_WITHOUT_viWriteFromFile
FAKE_EXPORT Status viWriteFromFile(Session vi, const char* file, std::uint32_t count,
                                   std::uint32_t* returnCount) {
  if (returnCount != nullptr) *returnCount = 0;
  return Record("viWriteFromFile",
                fake::Format("viWriteFromFile(%u, %s, %u)", vi, fake::Quote(file).c_str(), count))
      .value_or(kSuccess);
}
#endif

// ---- Control (tests/fake_visa/fake_visa.h)

FAKE_EXPORT void FakeVisaReset(void) { State() = FakeVisa{}; }
FAKE_EXPORT int FakeVisaCallCount(void) { return State().calls.Count(); }
FAKE_EXPORT const char* FakeVisaCall(int index) { return State().calls.At(index); }
FAKE_EXPORT void FakeVisaAddResponse(const char* data, long count) {
  State().responses.Add(data, count);
}
FAKE_EXPORT void FakeVisaFail(const char* function, int status) {
  State().failures.Add(function, status);
}
FAKE_EXPORT void FakeVisaSetStatus(int status) {
  State().status = static_cast<std::uint16_t>(status);
}

}  // extern "C"

namespace {

// Every function has the type the bus layer calls it with: a mismatch does not compile.
[[maybe_unused]] const bus::visa::Functions kAsBound = {
    .viClear = &viClear,
    .viOpenDefaultRM = &viOpenDefaultRM,
    .viOpen = &viOpen,
    .viRead = &viRead,
    .viReadToFile = &viReadToFile,
    .viReadSTB = &viReadSTB,
    .viWrite = &viWrite,
    .viEnableEvent = &viEnableEvent,
    .viWaitOnEvent = &viWaitOnEvent,
    .viClose = &viClose,
    .viDiscardEvents = &viDiscardEvents,
    .viInstallHandler = &viInstallHandler,
#ifndef FAKE_WITHOUT_viWriteFromFile
    .viWriteFromFile = &viWriteFromFile,
#endif
};

}  // namespace
