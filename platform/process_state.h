// The process-wide state of every module, put back in one call. Each module's state joins with the
// function that resets it: state of the whole process (instrument addresses, options, the bus's
// tables) and state of one run (its verdict, what it gathered). Tests and benchmarks reset the
// process between cases; every run starts by resetting the run's state.
#pragma once

namespace platform {

enum class StateScope {
  kProcess,  // as the process started
  kRun,      // as a run starts; also reset with the process
};

// Registers `reset` for `scope`; true, so that a namespace-scope constant of the module's state
// file can join when the program starts. The resets run in the order they joined.
bool JoinProcessState(StateScope scope, void (*reset)());

// Every module's state as the process started (tests, benchmarks).
void ResetProcessState();
// The state of one run as a run starts.
void ResetRunState();

}  // namespace platform
