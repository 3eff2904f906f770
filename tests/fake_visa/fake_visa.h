// The control functions of the fake VISA library (tests/fake_visa). A test loads the same file
// that the bus layer binds, so both reach one instance, and looks these up by name
// (tests/fake_visa/fake_visa_control.h does that).
//
// Besides them the library exports the 14 functions the bus layer binds (viSetAttribute records
// the session's time-out, and in simulation mode makes it the link's). Each call is recorded and
// succeeds unless a test asked it to fail. viOpenDefaultRM gives resource manager 1, viOpen hands
// out sessions 100, 101, ... in turn. viRead delivers the scripted responses (status 0 when the
// response is used up, 0x3FFF0006 when the count ends it first) and times out (0xBFFF0015) when
// none waits.
//
// Simulation mode: the environment variable DXQ_FAKE_VISA_BENCH ("GPIB0::20::INSTR=127.0.0.1:40001,
// ...", keys resource strings) routes resources to the simulated bench (dxq-sim), which then
// answers their writes, reads, status-byte reads and waits over VXI-11. FakeVisaReset reads it
// anew.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the calls, responses, failures and status; sessions start again at 100.
void FakeVisaReset(void);
// The calls received since the last reset, in order: `viWrite(100, "*IDN?\n", 6)`.
int FakeVisaCallCount(void);
const char* FakeVisaCall(int index);
// A response that a later viRead delivers.
void FakeVisaAddResponse(const char* data, long count);
// From now on the named function returns `status` (negative: a failure) and does nothing else.
void FakeVisaFail(const char* function, int status);
// The 16-bit status that viReadSTB returns.
void FakeVisaSetStatus(int status);

#ifdef __cplusplus
}
#endif
