// A GPIB library for tests: records every call, answers reads with scripted responses and fails
// on request (tests/fake_gpib/fake_gpib.h). Built in variants that leave one symbol out, selected
// by a FAKE_WITHOUT_<symbol> definition; wrap another symbol the same way to add a variant.
//
// Simulation mode: DXQ_FAKE_GPIB_BENCH routes devices to the simulated bench, by primary address
// ("20=127.0.0.1:40001") or by device name ("dev1=..."); a descriptor follows the route of its
// primary address once ibpad or ibdev gave one, else that of its name. The calls on a routed
// descriptor are still recorded; a failure a test asked for still wins.
#include "tests/fake_gpib/fake_gpib.h"

#include "bus/bus_codes.h"
#include "bus/gpib_api.h"
#include "bus/lan.h"
#include "tests/fake_gpib/fake_library_support.h"

namespace {

using bus::kCmpl;
using bus::kEnd;
using bus::kErr;
using bus::kRqs;
using bus::kTimo;
constexpr int kErrorAborted = 6;  // a read that timed out
constexpr int kFirstDescriptor = 32;

// A descriptor as simulation mode sees it.
struct Device {
  std::string name;
  int primaryAddress = -1;  // none given
  std::int16_t link = -1;   // the LAN handle, once opened
  std::int16_t timeoutSeconds = 10;
  bool eot = true;
};

struct FakeGpib {
  fake::CallRecord calls;
  fake::Responses responses;
  fake::Failures failures;
  int statusByte = 0x40;  // a healthy instrument asks for service once its message is done
  int nextDescriptor = kFirstDescriptor;
  std::map<std::string, std::string> routes = fake::ReadBenchRoutes("DXQ_FAKE_GPIB_BENCH");
  std::map<int, Device> devices;
};

FakeGpib& State() {
  static FakeGpib state;
  return state;
}

}  // namespace

extern "C" {

FAKE_EXPORT int user_ibsta = 0;
FAKE_EXPORT int user_iberr = 0;
FAKE_EXPORT int user_ibcnt = 0;
#ifndef FAKE_WITHOUT_user_ibcntl
FAKE_EXPORT int user_ibcntl = 0;
#endif

}  // extern "C"

namespace {

void SetStatus(int ibsta, int iberr, long count) {
  user_ibsta = ibsta;
  user_iberr = iberr;
  user_ibcnt = static_cast<int>(count);
#ifndef FAKE_WITHOUT_user_ibcntl
  user_ibcntl = static_cast<int>(count);
#endif
}

void SetStatus(const bus::lan::LanStatus& status) {
  SetStatus(static_cast<std::uint16_t>(status.status), status.error, status.count);
}

// The bench address of a descriptor: by primary address, else by name; empty when not routed.
std::string Route(const Device& device) {
  const auto& routes = State().routes;
  if (device.primaryAddress >= 0) {
    const auto found = routes.find(std::to_string(device.primaryAddress));
    if (found != routes.end()) return found->second;
  }
  const auto found = routes.find(device.name);
  return found == routes.end() ? std::string() : found->second;
}

void CloseLink(Device& device) {
  if (device.link < 0) return;
  bus::lan::LanStatus status;
  bus::lan::LanOnline(device.link, 0, &status);
  device.link = -1;
}

// The LAN handle of a routed descriptor, opened on first use; -1 when it is not routed (the call
// then stays a recorded fake) and -2 when the bench cannot be reached (the status says why).
int Link(int ud) {
  const auto found = State().devices.find(ud);
  if (found == State().devices.end()) return -1;
  Device& device = found->second;
  if (device.link >= 0) return device.link;
  const std::string address = Route(device);
  if (address.empty()) return -1;
  bus::lan::LanStatus status;
  device.link = bus::lan::LanOpen(address.c_str(), &status);
  if (device.link < 0) {
    SetStatus(status);
    return -2;
  }
  bus::lan::LanSetTimeout(device.link, device.timeoutSeconds, &status);
  bus::lan::LanSetEot(device.link, device.eot ? 1 : 0, &status);
  return device.link;
}

// Runs a LAN operation for a routed descriptor; false when the descriptor is not routed or a test
// asked the function to fail (the caller then goes on as a plain fake).
template <class Operation>
bool OnBench(const char* function, int ud, Operation operation) {
  if (State().failures.For(function)) return false;
  const int link = Link(ud);
  if (link == -1) return false;
  if (link >= 0) {
    bus::lan::LanStatus status;
    operation(static_cast<std::int16_t>(link), &status);
    SetStatus(status);
  }
  return true;
}

// Records the call and leaves its outcome in the status variables; returns ibsta.
int Finish(const char* function, std::string call, long count = 0, int bits = 0) {
  State().calls.Add(std::move(call));
  if (const auto error = State().failures.For(function)) {
    SetStatus(kErr, *error, 0);
  } else {
    SetStatus(kCmpl | bits, 0, count);
  }
  return user_ibsta;
}

// The many calls that take a descriptor, or a descriptor and one value.
int DeviceCall(const char* function, int ud) {
  return Finish(function, fake::Format("%s(%d)", function, ud));
}
int ValueCall(const char* function, int ud, int value) {
  return Finish(function, fake::Format("%s(%d, %d)", function, ud, value));
}

// Delivers the next scripted response into the buffer; returns ibsta.
int Read(const char* function, std::string call, void* buffer, long count) {
  State().calls.Add(std::move(call));
  if (const auto error = State().failures.For(function)) {
    SetStatus(kErr, *error, 0);
    return user_ibsta;
  }
  std::size_t taken = 0;
  bool ended = false;
  const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (!State().responses.Take(buffer, room, &taken, &ended)) {
    SetStatus(kErr | kTimo, kErrorAborted, 0);
  } else {
    SetStatus(kCmpl | (ended ? kEnd : 0), 0, static_cast<long>(taken));
  }
  return user_ibsta;
}

}  // namespace

extern "C" {

// ---- The library's functions

#ifndef FAKE_WITHOUT_ibdev
FAKE_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  const int descriptor = State().nextDescriptor++;
  Finish("ibdev", fake::Format("ibdev(%d, %d, %d, %d, %d, %d)", board, pad, sad, tmo, eot, eos));
  if ((user_ibsta & kErr) != 0) return -1;
  Device& device = State().devices[descriptor];
  device.primaryAddress = pad;
  device.eot = eot != 0;
  return descriptor;
}
#endif

FAKE_EXPORT int ibfindA(const char* name) {
  const int descriptor = State().nextDescriptor++;
  Finish("ibfindA", fake::Format("ibfindA(%s)", fake::Quote(name).c_str()));
  if ((user_ibsta & kErr) != 0) return -1;
  State().devices[descriptor].name = name != nullptr ? name : "";
  return descriptor;
}

// The bench has no device clear among the LAN operations: the clear stays a recorded fake.
FAKE_EXPORT int ibclr(int ud) { return DeviceCall("ibclr", ud); }

FAKE_EXPORT int ibpad(int ud, int v) {
  const int status = ValueCall("ibpad", ud, v);
  const auto found = State().devices.find(ud);
  if ((status & kErr) == 0 && found != State().devices.end() && found->second.primaryAddress != v) {
    CloseLink(found->second);  // another address may be another instrument
    found->second.primaryAddress = v;
  }
  return status;
}

FAKE_EXPORT int ibtmo(int ud, int v) {
  // The GPIB time-out codes in seconds, as the LAN transport takes them.
  static constexpr std::int16_t kSeconds[] = {10000, 1, 1, 1, 1,  1,  1,   1,   1,
                                              1,     1, 1, 3, 10, 30, 100, 300, 1000};
  const int status = ValueCall("ibtmo", ud, v);
  const auto found = State().devices.find(ud);
  if ((status & kErr) == 0 && found != State().devices.end() && v >= 0 && v <= 17) {
    found->second.timeoutSeconds = kSeconds[v];
    bus::lan::LanStatus lan;
    if (found->second.link >= 0) bus::lan::LanSetTimeout(found->second.link, kSeconds[v], &lan);
  }
  return status;
}

FAKE_EXPORT int ibwrt(int ud, const void* buffer, long count) {
  std::string call =
      fake::Format("ibwrt(%d, %s, %ld)", ud, fake::Quote(buffer, count).c_str(), count);
  if (OnBench("ibwrt", ud, [&](std::int16_t link, bus::lan::LanStatus* out) {
        bus::lan::LanWrite(link, static_cast<const char*>(buffer),
                           count > 0 ? static_cast<std::uint32_t>(count) : 0, out);
      })) {
    State().calls.Add(std::move(call));
    return user_ibsta;
  }
  return Finish("ibwrt", std::move(call), count);
}

FAKE_EXPORT int ibrdfA(int ud, const char* file) {
  return Finish("ibrdfA", fake::Format("ibrdfA(%d, %s)", ud, fake::Quote(file).c_str()));
}

FAKE_EXPORT int ibonl(int ud, int v) {
  const auto found = State().devices.find(ud);
  if (v == 0 && found != State().devices.end()) CloseLink(found->second);
  return ValueCall("ibonl", ud, v);
}

FAKE_EXPORT int ibrd(int ud, void* buffer, long count) {
  std::string call = fake::Format("ibrd(%d, %ld)", ud, count);
  if (OnBench("ibrd", ud, [&](std::int16_t link, bus::lan::LanStatus* out) {
        const std::uint32_t room = count > 0 ? static_cast<std::uint32_t>(count) : 0;
        bus::lan::LanRead(link, static_cast<char*>(buffer), room, out);
        // The LAN transport hands the response over without its terminator; GPIB delivers it.
        if ((out->status & kEnd) != 0 && out->count >= 0 &&
            static_cast<std::uint32_t>(out->count) < room) {
          static_cast<char*>(buffer)[out->count++] = '\n';
        }
      })) {
    State().calls.Add(std::move(call));
    return user_ibsta;
  }
  return Read("ibrd", std::move(call), buffer, count);
}

FAKE_EXPORT int ibrsp(int ud, char* spr) {
  std::uint8_t statusByte = static_cast<std::uint8_t>(State().statusByte);
  if (OnBench("ibrsp", ud, [&](std::int16_t link, bus::lan::LanStatus* out) {
        bus::lan::LanSerialPoll(link, &statusByte, out);
      })) {
    if (spr != nullptr) *spr = static_cast<char>(statusByte);
    State().calls.Add(fake::Format("ibrsp(%d)", ud));
    return user_ibsta;
  }
  if (spr != nullptr) *spr = static_cast<char>(State().statusByte);
  return DeviceCall("ibrsp", ud);
}

FAKE_EXPORT int ibeot(int ud, int v) {
  const auto found = State().devices.find(ud);
  if (found != State().devices.end()) {
    found->second.eot = v != 0;
    bus::lan::LanStatus lan;
    if (found->second.link >= 0) bus::lan::LanSetEot(found->second.link, v != 0 ? 1 : 0, &lan);
  }
  return ValueCall("ibeot", ud, v);
}

FAKE_EXPORT int ibwait(int ud, int mask) {
  std::string call = fake::Format("ibwait(%d, 0x%04X)", ud, mask);
  if (OnBench("ibwait", ud, [&](std::int16_t link, bus::lan::LanStatus* out) {
        std::int16_t requested = 0;
        bus::lan::LanWaitForSrq(link, &requested, out);
      })) {
    State().calls.Add(std::move(call));
    return user_ibsta;
  }
  const int bits = (State().statusByte & 0x40) != 0 ? kRqs : kTimo;
  return Finish("ibwait", std::move(call), 0, bits);
}

FAKE_EXPORT int ibeos(int ud, int v) { return ValueCall("ibeos", ud, v); }

FAKE_EXPORT int ibloc(int ud) {
  if (OnBench("ibloc", ud,
              [](std::int16_t link, bus::lan::LanStatus* out) { bus::lan::LanLocal(link, out); })) {
    State().calls.Add(fake::Format("ibloc(%d)", ud));
    return user_ibsta;
  }
  return DeviceCall("ibloc", ud);
}
FAKE_EXPORT int ibppc(int ud, int v) { return ValueCall("ibppc", ud, v); }

FAKE_EXPORT int ibrpp(int ud, char* ppr) {
  if (ppr != nullptr) *ppr = 0;
  return DeviceCall("ibrpp", ud);
}

FAKE_EXPORT int ibist(int ud, int v) { return ValueCall("ibist", ud, v); }

FAKE_EXPORT int iblines(int ud, short* lines) {
  if (lines != nullptr) *lines = 0;
  return DeviceCall("iblines", ud);
}

FAKE_EXPORT int ibcmd(int ud, const void* buffer, long count) {
  return Finish("ibcmd",
                fake::Format("ibcmd(%d, %s, %ld)", ud, fake::Quote(buffer, count).c_str(), count),
                count);
}

FAKE_EXPORT int ibsic(int ud) { return DeviceCall("ibsic", ud); }
FAKE_EXPORT int ibsre(int ud, int v) { return ValueCall("ibsre", ud, v); }
FAKE_EXPORT int ibtrg(int ud) { return DeviceCall("ibtrg", ud); }

FAKE_EXPORT int ibwrtfA(int ud, const char* file) {
  return Finish("ibwrtfA", fake::Format("ibwrtfA(%d, %s)", ud, fake::Quote(file).c_str()));
}

FAKE_EXPORT void ReceiveSetup(int board, unsigned short address) {
  Finish("ReceiveSetup", fake::Format("ReceiveSetup(%d, %u)", board, address));
}

FAKE_EXPORT void RcvRespMsg(int board, void* buffer, long count, int termination) {
  Read("RcvRespMsg", fake::Format("RcvRespMsg(%d, %ld, %d)", board, count, termination), buffer,
       count);
}

FAKE_EXPORT void Send(int board, unsigned short address, const void* buffer, long count,
                      int endMode) {
  Finish("Send",
         fake::Format("Send(%d, %u, %s, %ld, %d)", board, address,
                      fake::Quote(buffer, count).c_str(), count, endMode),
         count);
}

FAKE_EXPORT void SendIFC(int board) { Finish("SendIFC", fake::Format("SendIFC(%d)", board)); }

FAKE_EXPORT void Trigger(int board, unsigned short address) {
  Finish("Trigger", fake::Format("Trigger(%d, %u)", board, address));
}

// ---- Control (tests/fake_gpib/fake_gpib.h)

FAKE_EXPORT void FakeGpibReset(void) {
  for (auto& [ud, device] : State().devices) CloseLink(device);
  State() = FakeGpib{};  // the routes read anew from the environment
}
FAKE_EXPORT int FakeGpibCallCount(void) { return State().calls.Count(); }
FAKE_EXPORT const char* FakeGpibCall(int index) { return State().calls.At(index); }
FAKE_EXPORT void FakeGpibAddResponse(const char* data, long count) {
  State().responses.Add(data, count);
}
FAKE_EXPORT void FakeGpibFail(const char* function, int error) {
  State().failures.Add(function, error);
}
FAKE_EXPORT void FakeGpibSetStatusByte(int statusByte) { State().statusByte = statusByte & 0xFF; }
FAKE_EXPORT void FakeGpibSetStatusVariables(int ibsta, int iberr, int ibcnt, int ibcntl) {
  user_ibsta = ibsta;
  user_iberr = iberr;
  user_ibcnt = ibcnt;
#ifndef FAKE_WITHOUT_user_ibcntl
  user_ibcntl = ibcntl;
#else
  (void)ibcntl;
#endif
}

}  // extern "C"

namespace {

// Every function has the type the bus layer calls it with: a mismatch does not compile.
[[maybe_unused]] const bus::gpib::Functions kAsBound = {
#ifndef FAKE_WITHOUT_ibdev
    .ibdev = &ibdev,
#endif
    .ibfindA = &ibfindA,
    .ibclr = &ibclr,
    .ibpad = &ibpad,
    .ibtmo = &ibtmo,
    .ibwrt = &ibwrt,
    .ibrdfA = &ibrdfA,
    .ibonl = &ibonl,
    .ibrd = &ibrd,
    .ibrsp = &ibrsp,
    .ibeot = &ibeot,
    .ibwait = &ibwait,
    .ibeos = &ibeos,
    .ibloc = &ibloc,
    .ibppc = &ibppc,
    .ibrpp = &ibrpp,
    .ibist = &ibist,
    .iblines = &iblines,
    .ibcmd = &ibcmd,
    .ibsic = &ibsic,
    .ibsre = &ibsre,
    .ibtrg = &ibtrg,
    .ibwrtfA = &ibwrtfA,
    .ReceiveSetup = &ReceiveSetup,
    .RcvRespMsg = &RcvRespMsg,
    .Send = &Send,
    .SendIFC = &SendIFC,
    .Trigger = &Trigger,
};

}  // namespace
