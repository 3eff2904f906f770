// The control functions of the fake GPIB library (tests/fake_gpib). A test loads the same file
// that the bus layer binds, so both reach one instance, and looks these up by name
// (tests/fake_gpib/fake_gpib_control.h does that).
//
// Besides them the library exports what a GPIB library offers: the status variables user_ibsta,
// user_iberr, user_ibcnt, user_ibcntl and the 28 functions the bus layer binds. Each call is
// recorded and succeeds (CMPL, iberr 0, counts of the bytes moved) unless a test asked it to fail.
// ibfindA hands out descriptors 32, 33, ... in turn. A read with no scripted response waiting
// times out (ERR and TIMO, iberr 6).
//
// Simulation mode: the environment variable DXQ_FAKE_GPIB_BENCH ("20=127.0.0.1:40001,28=...",
// keys primary addresses or device names) routes devices to the simulated bench (dxq-sim), which
// then answers their writes, reads, serial polls and waits over VXI-11. FakeGpibReset reads it
// anew.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the calls, responses, failures and status byte; descriptors start again at 32.
void FakeGpibReset(void);
// The calls received since the last reset, in order: `ibwrt(32, "*IDN?\n", 6)`.
int FakeGpibCallCount(void);
const char* FakeGpibCall(int index);
// A response that a later ibrd or RcvRespMsg delivers (with END once it is used up).
void FakeGpibAddResponse(const char* data, long count);
// From now on the named function fails: ERR in user_ibsta, `error` in user_iberr, counts 0.
void FakeGpibFail(const char* function, int error);
// The status byte that ibrsp returns (0x40 after a reset); with the request bit (0x40) ibwait
// reports RQS, else TIMO.
void FakeGpibSetStatusByte(int statusByte);
// Sets the four status variables, as the library's last call would have left them.
void FakeGpibSetStatusVariables(int ibsta, int iberr, int ibcnt, int ibcntl);

#ifdef __cplusplus
}
#endif
