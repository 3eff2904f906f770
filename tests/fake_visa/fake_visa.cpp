// A VISA library for tests: records every call, answers reads with scripted responses and fails
// on request (tests/fake_visa/fake_visa.h). Built in variants that leave one function out,
// selected by a FAKE_WITHOUT_<function> definition; wrap another function the same way to add a
// variant.
//
// Simulation mode: DXQ_FAKE_VISA_BENCH routes resource strings to the simulated bench
// ("GPIB0::20::INSTR=127.0.0.1:40001"); viOpen of such a resource opens a LAN link, and writes,
// reads, status-byte reads and service-request waits on its session go to the bench. The calls
// are still recorded; a failure a test asked for still wins.
#include "tests/fake_visa/fake_visa.h"

#include <cstdint>

#include "bus/bus_codes.h"
#include "bus/lan.h"
#include "bus/visa_api.h"
#include "tests/fake_gpib/fake_library_support.h"

using bus::visa::Event;
using bus::visa::EventHandler;
using bus::visa::EventType;
using bus::visa::Session;
using bus::visa::Status;

namespace {

// VISA status codes the fake returns; negative values (high bit set) are failures, and
// kSuccessMaxCount tells the caller that the count ran out before the response ended.
constexpr Status kSuccess = 0;
constexpr Status kSuccessMaxCount = 0x3FFF0006;
constexpr Status kErrorTimeout = static_cast<Status>(0xBFFF0015);
constexpr Status kErrorResourceNotFound = static_cast<Status>(0xBFFF0011);
constexpr Status kErrorIo = static_cast<Status>(0xBFFF003E);
// viOpenDefaultRM always hands out this resource manager, and viOpen numbers sessions upward from
// kFirstSession, so tests can predict them (100, 101, ...).
constexpr Session kResourceManager = 1;
constexpr Session kFirstSession = 100;

// The fake's entire state: one instance per process, shared by the exported VISA functions and the
// control functions, and replaced as a whole by FakeVisaReset.
struct FakeVisa {
  fake::CallRecord calls;
  fake::Responses responses;
  fake::Failures failures;
  // The status byte viReadSTB reports for sessions that are not routed to the bench;
  // FakeVisaSetStatus sets it.
  std::uint16_t status = 0;
  Session nextSession = kFirstSession;
  // Read once, when the state is built: at the first call into the library and again after each
  // reset, so a test can change the environment variable between resets.
  std::map<std::string, std::string> routes = fake::ReadBenchRoutes("DXQ_FAKE_VISA_BENCH");
  std::map<Session, std::int16_t> links;  // the LAN handles of routed sessions
};

// A function-local static is built on first use, so the routes are read from the environment then
// and not at library load.
FakeVisa& State() {
  static FakeVisa state;
  return state;
}

// The LAN handle of a routed session; -1 for a plain fake session.
std::int16_t LinkOf(Session vi) {
  const auto found = State().links.find(vi);
  return found == State().links.end() ? -1 : found->second;
}

// A LAN call without an error is success; otherwise the time-out bit chooses between a VISA
// time-out and a generic I/O error.
Status FromLan(const bus::lan::LanStatus& status) {
  if (status.error == 0) return kSuccess;
  return (status.status & bus::kTimo) != 0 ? kErrorTimeout : kErrorIo;
}

// The time-out of a VISA call in whole seconds, as the LAN transport takes it.
std::int16_t Seconds(std::uint32_t milliseconds) {
  // Rounds up, then clamps to 1..30000 s: 1500 ms gives 2, 1000 ms gives 1, and 0 ms gives 0
  // before the clamp lifts it to 1.
  const std::uint32_t seconds = (milliseconds + 999) / 1000;
  return static_cast<std::int16_t>(seconds < 1 ? 1 : seconds > 30000 ? 30000 : seconds);
}

// Only routed sessions have a link; it is taken offline, then forgotten so later calls on the
// session fall back to the plain fake.
void CloseLink(Session vi) {
  const std::int16_t link = LinkOf(vi);
  if (link < 0) return;
  bus::lan::LanStatus status;
  bus::lan::LanOnline(link, 0, &status);
  State().links.erase(vi);
}

// Records the call; the status a test asked for, if any, else nothing.
std::optional<Status> Record(const char* function, std::string call) {
  // The call is recorded before the failure lookup, so a call a test made fail still appears in
  // FakeVisaCall's list.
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
  // On a requested failure the output is cleared to 0 rather than left as the caller had it.
  if (resourceManager != nullptr) *resourceManager = failure ? 0 : kResourceManager;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viOpen(Session resourceManager, const char* resource, std::uint32_t mode,
                          std::uint32_t timeout, Session* vi) {
  const auto failure = Record("viOpen", fake::Format("viOpen(%u, %s, %u, %u)", resourceManager,
                                                     fake::Quote(resource).c_str(), mode, timeout));
  // A requested failure wins over routing: no LAN link is opened and no session number is used.
  if (failure) {
    if (vi != nullptr) *vi = 0;
    return *failure;
  }
  // A null resource is looked up as an empty string, so it opens a plain fake session unless a
  // route has an empty key.
  const auto route = State().routes.find(resource != nullptr ? resource : "");
  std::int16_t link = -1;
  if (route != State().routes.end()) {
    bus::lan::LanStatus status;
    link = bus::lan::LanOpen(route->second.c_str(), &status);
    // When the bench cannot be reached the open fails, and no session number is used.
    if (link < 0) {
      if (vi != nullptr) *vi = 0;
      return kErrorResourceNotFound;
    }
    // The open's time-out in milliseconds becomes the link's in whole seconds.
    bus::lan::LanSetTimeout(link, Seconds(timeout), &status);
  }
  // Plain and routed sessions share one counter, so routing does not shift the numbers tests
  // expect.
  const Session session = State().nextSession++;
  if (link >= 0) State().links[session] = link;
  if (vi != nullptr) *vi = session;
  return kSuccess;
}

FAKE_EXPORT Status viRead(Session vi, unsigned char* buffer, std::uint32_t count,
                          std::uint32_t* returnCount) {
  // Cleared before anything else so that every failure path reports zero bytes.
  if (returnCount != nullptr) *returnCount = 0;
  if (const auto failure = Record("viRead", fake::Format("viRead(%u, %u)", vi, count))) {
    return *failure;
  }
  if (const std::int16_t link = LinkOf(vi); link >= 0) {
    bus::lan::LanStatus status;
    bus::lan::LanRead(link, reinterpret_cast<char*>(buffer), count, &status);
    if (status.error != 0) return FromLan(status);
    // A negative LAN count is treated as nothing received.
    std::uint32_t received = static_cast<std::uint32_t>(status.count > 0 ? status.count : 0);
    const bool ended = (status.status & bus::kEnd) != 0;
    // The LAN transport hands the response over without its terminator; VISA delivers it.
    if (ended && received < count) buffer[received++] = '\n';
    if (returnCount != nullptr) *returnCount = received;
    return ended ? kSuccess : kSuccessMaxCount;
  }
  std::size_t taken = 0;
  bool ended = false;
  // No scripted response left means a time-out, the same status a silent instrument would produce.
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
  // On a routed session the bench's status byte is reported, and the status that FakeVisaSetStatus
  // set is ignored. If the poll fails, *status is left unchanged.
  if (const std::int16_t link = LinkOf(vi); link >= 0 && !failure) {
    bus::lan::LanStatus lan;
    std::uint8_t statusByte = 0;
    bus::lan::LanSerialPoll(link, &statusByte, &lan);
    if (status != nullptr && lan.error == 0) *status = statusByte;
    return FromLan(lan);
  }
  if (status != nullptr && !failure) *status = State().status;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viWrite(Session vi, const unsigned char* buffer, std::uint32_t count,
                           std::uint32_t* returnCount) {
  const auto failure = Record("viWrite", fake::Format("viWrite(%u, %s, %u)", vi,
                                                      fake::Quote(buffer, count).c_str(), count));
  // Routed writes report the count the bench accepted; plain writes claim the whole buffer was
  // written.
  if (const std::int16_t link = LinkOf(vi); link >= 0 && !failure) {
    bus::lan::LanStatus lan;
    bus::lan::LanWrite(link, reinterpret_cast<const char*>(buffer), count, &lan);
    if (returnCount != nullptr)
      *returnCount = static_cast<std::uint32_t>(lan.count > 0 ? lan.count : 0);
    return FromLan(lan);
  }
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
  if (const std::int16_t link = LinkOf(vi); link >= 0 && !failure) {
    // The wait's time-out becomes the session's, as VISA's own time-out attribute would be.
    bus::lan::LanStatus lan;
    // The link keeps this time-out after the wait, so later reads on the session use it too.
    bus::lan::LanSetTimeout(link, Seconds(timeout), &lan);
    std::int16_t requested = 0;
    bus::lan::LanWaitForSrq(link, &requested, &lan);
    // Only a service request that actually arrived counts as success; a LAN error maps through
    // FromLan, and anything else is a time-out.
    const Status status = requested == 1 ? kSuccess : lan.error != 0 ? FromLan(lan) : kErrorTimeout;
    if (outType != nullptr) *outType = status == kSuccess ? type : 0;
    if (outContext != nullptr) *outContext = status == kSuccess ? 1 : 0;
    return status;
  }
  if (outType != nullptr) *outType = failure ? 0 : type;
  if (outContext != nullptr) *outContext = failure ? 0 : 1;
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viSetAttribute(Session vi, std::uint32_t attribute, std::uintptr_t value) {
  const auto failure =
      Record("viSetAttribute", fake::Format("viSetAttribute(%u, 0x%08X, %lu)", vi, attribute,
                                            static_cast<unsigned long>(value)));
  // Only the time-out attribute reaches the link; every other attribute is only recorded.
  if (const std::int16_t link = LinkOf(vi);
      link >= 0 && !failure && attribute == bus::visa::kAttributeTimeout) {
    bus::lan::LanStatus lan;
    bus::lan::LanSetTimeout(link, Seconds(static_cast<std::uint32_t>(value)), &lan);
  }
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viClose(Session object) {
  const auto failure = Record("viClose", fake::Format("viClose(%u)", object));
  // A close that a test made fail leaves the link open, as a failed VISA close would leave the
  // session.
  if (!failure) CloseLink(object);
  return failure.value_or(kSuccess);
}

FAKE_EXPORT Status viDiscardEvents(Session vi, EventType type, std::uint16_t mechanism) {
  return Record("viDiscardEvents",
                fake::Format("viDiscardEvents(%u, 0x%08X, %u)", vi, type, mechanism))
      .value_or(kSuccess);
}

// The handler and its user data are ignored; the fake never calls them.
FAKE_EXPORT Status viInstallHandler(Session vi, EventType type, EventHandler, void*) {
  return Record("viInstallHandler", fake::Format("viInstallHandler(%u, 0x%08X)", vi, type))
      .value_or(kSuccess);
}

#ifndef FAKE_WITHOUT_viWriteFromFile
// Left out in the FAKE_WITHOUT_viWriteFromFile variant, so the bus layer's handling of a missing
// function can be tested.
FAKE_EXPORT Status viWriteFromFile(Session vi, const char* file, std::uint32_t count,
                                   std::uint32_t* returnCount) {
  if (returnCount != nullptr) *returnCount = 0;
  return Record("viWriteFromFile",
                fake::Format("viWriteFromFile(%u, %s, %u)", vi, fake::Quote(file).c_str(), count))
      .value_or(kSuccess);
}
#endif

// ---- Control (tests/fake_visa/fake_visa.h)

FAKE_EXPORT void FakeVisaReset(void) {
  while (!State().links.empty()) CloseLink(State().links.begin()->first);
  // Links are closed before the state is replaced, because assigning a new FakeVisa would drop the
  // handles and leave the links online.
  State() = FakeVisa{};  // the routes read anew from the environment
}
FAKE_EXPORT int FakeVisaCallCount(void) { return State().calls.Count(); }
FAKE_EXPORT const char* FakeVisaCall(int index) { return State().calls.At(index); }
FAKE_EXPORT void FakeVisaAddResponse(const char* data, long count) {
  State().responses.Add(data, count);
}
FAKE_EXPORT void FakeVisaFail(const char* function, int status) {
  State().failures.Add(function, status);
}
FAKE_EXPORT void FakeVisaSetStatus(int status) {
  // Only the low 16 bits are kept: 0x10040 becomes 0x0040.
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
    .viSetAttribute = &viSetAttribute,
};

}  // namespace
