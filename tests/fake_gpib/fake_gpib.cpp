// A GPIB library for tests: records every call, answers reads with scripted responses and fails
// on request (tests/fake_gpib/fake_gpib.h). Built in variants that leave one symbol out, selected
// by a FAKE_WITHOUT_<symbol> definition; wrap another symbol the same way to add a variant.
#include "tests/fake_gpib/fake_gpib.h"

#include "bus/gpib_api.h"
#include "tests/fake_gpib/fake_library_support.h"

namespace {

constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kRqs = 0x0800;
constexpr int kCmpl = 0x0100;
constexpr int kErrorAborted = 6;  // a read that timed out
constexpr int kFirstDescriptor = 32;

struct FakeGpib {
  fake::CallRecord calls;
  fake::Responses responses;
  fake::Failures failures;
  int statusByte = 0;
  int nextDescriptor = kFirstDescriptor;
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
  return (user_ibsta & kErr) != 0 ? -1 : descriptor;
}
#endif

FAKE_EXPORT int ibfindA(const char* name) {
  const int descriptor = State().nextDescriptor++;
  Finish("ibfindA", fake::Format("ibfindA(%s)", fake::Quote(name).c_str()));
  return (user_ibsta & kErr) != 0 ? -1 : descriptor;
}

FAKE_EXPORT int ibclr(int ud) { return DeviceCall("ibclr", ud); }
FAKE_EXPORT int ibpad(int ud, int v) { return ValueCall("ibpad", ud, v); }
FAKE_EXPORT int ibtmo(int ud, int v) { return ValueCall("ibtmo", ud, v); }

FAKE_EXPORT int ibwrt(int ud, const void* buffer, long count) {
  return Finish("ibwrt",
                fake::Format("ibwrt(%d, %s, %ld)", ud, fake::Quote(buffer, count).c_str(), count),
                count);
}

FAKE_EXPORT int ibrdfA(int ud, const char* file) {
  return Finish("ibrdfA", fake::Format("ibrdfA(%d, %s)", ud, fake::Quote(file).c_str()));
}

FAKE_EXPORT int ibonl(int ud, int v) { return ValueCall("ibonl", ud, v); }

FAKE_EXPORT int ibrd(int ud, void* buffer, long count) {
  return Read("ibrd", fake::Format("ibrd(%d, %ld)", ud, count), buffer, count);
}

FAKE_EXPORT int ibrsp(int ud, char* spr) {
  if (spr != nullptr) *spr = static_cast<char>(State().statusByte);
  return DeviceCall("ibrsp", ud);
}

FAKE_EXPORT int ibeot(int ud, int v) { return ValueCall("ibeot", ud, v); }

FAKE_EXPORT int ibwait(int ud, int mask) {
  const int bits = (State().statusByte & 0x40) != 0 ? kRqs : kTimo;
  return Finish("ibwait", fake::Format("ibwait(%d, 0x%04X)", ud, mask), 0, bits);
}

FAKE_EXPORT int ibeos(int ud, int v) { return ValueCall("ibeos", ud, v); }
FAKE_EXPORT int ibloc(int ud) { return DeviceCall("ibloc", ud); }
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

FAKE_EXPORT void FakeGpibReset(void) { State() = FakeGpib{}; }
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
