/*
 * Loads the GPIB and VISA libraries at run time, looks up their variables and functions by name
 * into the process-wide BindingState, and clears them again. A library file that cannot be opened
 * makes the bind return 0 without a message. A missing symbol is reported through perror and
 * leaves the library loaded with its bound flag at 0. LoadBusLibraries binds GPIB, then VISA, then
 * frees the device table. UnloadBusLibraries closes the VISA sessions and the resource manager
 * with a viClose taken before unbinding, then unbinds both libraries and closes the LAN links.
 */
#include "bus/bus_libraries.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus/bus.h"
#include "bus/lan.h"
#include "platform/process_state.h"

namespace bus {
namespace {

// These texts go verbatim to perror, and the tests match them word for word.
constexpr const char* kVariablesMissing = "Fatal: Konnte Benutzer-Variablen nicht importieren!";
constexpr const char* kFunctionsMissing = "Fatal: Konnte Funktionen nicht importieren!";
constexpr const char* kResourceManagerFailed =
    "Fatal: Konnte keine Verbindung zum VISA Resource Manager herstellen!";
constexpr const char* kCloseFailed = "Konnte Verbindungen nicht korrekt schließen!";

// Binding messages go to the error output in the manner of perror; the program goes on.
void ReportBindingFailure(const char* text) { std::perror(text); }

// The file named by the environment variable when it is set, else the given name.
std::string LibraryFile(const char* variable, const char* name) {
  const char* chosen = std::getenv(variable);
  // A variable set to an empty value counts as unset. A null default name gives an empty file
  // name.
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  return name != nullptr ? name : "";
}

// Looks the symbol up into `slot`; false when the library lacks it. The lookup of a list goes on
// after a missing symbol, so that every found one is set.
template <typename T>
bool LookUp(const platform::DynamicLibrary& library, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(library.Symbol(name));
  // The slot is written even on a miss, so a missing symbol leaves it null rather than stale.
  return *slot != nullptr;
}

bool LookUpGpibStatusVariables(BindingState& state) {
  const platform::DynamicLibrary& library = state.gpibModule;
  gpib::StatusVariables& v = state.gpibStatus;
  // If any one of the four is missing, CopyGpibStatus cannot be used on the set, because it
  // dereferences all four.
  bool found = LookUp(library, "user_ibsta", &v.ibsta);
  found &= LookUp(library, "user_iberr", &v.iberr);
  found &= LookUp(library, "user_ibcnt", &v.ibcnt);
  found &= LookUp(library, "user_ibcntl", &v.ibcntl);
  return found;
}

bool LookUpGpibFunctions(BindingState& state) {
  const platform::DynamicLibrary& library = state.gpibModule;
  gpib::Functions& f = state.gpib;
  bool found = LookUp(library, "ibdev", &f.ibdev);
  found &= LookUp(library, "ibfindA", &f.ibfindA);
  found &= LookUp(library, "ibclr", &f.ibclr);
  found &= LookUp(library, "ibpad", &f.ibpad);
  found &= LookUp(library, "ibtmo", &f.ibtmo);
  found &= LookUp(library, "ibwrt", &f.ibwrt);
  found &= LookUp(library, "ibrdfA", &f.ibrdfA);
  found &= LookUp(library, "ibonl", &f.ibonl);
  found &= LookUp(library, "ibrd", &f.ibrd);
  found &= LookUp(library, "ibrsp", &f.ibrsp);
  found &= LookUp(library, "ibeot", &f.ibeot);
  found &= LookUp(library, "ibwait", &f.ibwait);
  found &= LookUp(library, "ibeos", &f.ibeos);
  found &= LookUp(library, "ibloc", &f.ibloc);
  found &= LookUp(library, "ibppc", &f.ibppc);
  found &= LookUp(library, "ibrpp", &f.ibrpp);
  found &= LookUp(library, "ibist", &f.ibist);
  found &= LookUp(library, "iblines", &f.iblines);
  found &= LookUp(library, "ibcmd", &f.ibcmd);
  found &= LookUp(library, "ibsic", &f.ibsic);
  found &= LookUp(library, "ibsre", &f.ibsre);
  found &= LookUp(library, "ibtrg", &f.ibtrg);
  found &= LookUp(library, "ibwrtfA", &f.ibwrtfA);
  found &= LookUp(library, "ReceiveSetup", &f.ReceiveSetup);
  found &= LookUp(library, "RcvRespMsg", &f.RcvRespMsg);
  found &= LookUp(library, "Send", &f.Send);
  found &= LookUp(library, "SendIFC", &f.SendIFC);
  found &= LookUp(library, "Trigger", &f.Trigger);
  return found;
}

bool LookUpVisaFunctions(BindingState& state) {
  const platform::DynamicLibrary& library = state.visaModule;
  visa::Functions& f = state.visa;
  bool found = LookUp(library, "viClear", &f.viClear);
  found &= LookUp(library, "viOpenDefaultRM", &f.viOpenDefaultRM);
  found &= LookUp(library, "viOpen", &f.viOpen);
  found &= LookUp(library, "viRead", &f.viRead);
  found &= LookUp(library, "viReadToFile", &f.viReadToFile);
  found &= LookUp(library, "viReadSTB", &f.viReadSTB);
  found &= LookUp(library, "viWrite", &f.viWrite);
  found &= LookUp(library, "viEnableEvent", &f.viEnableEvent);
  found &= LookUp(library, "viWaitOnEvent", &f.viWaitOnEvent);
  found &= LookUp(library, "viClose", &f.viClose);
  found &= LookUp(library, "viDiscardEvents", &f.viDiscardEvents);
  found &= LookUp(library, "viInstallHandler", &f.viInstallHandler);
  found &= LookUp(library, "viWriteFromFile", &f.viWriteFromFile);
  (void)LookUp(library, "viSetAttribute", &f.viSetAttribute);
  return found;
}

void OpenResourceManager(BindingState& state) {
  visa::Session resourceManager = 0;
  // The handle is stored even on failure. A negative VISA status clears visaBound after the
  // report, while success leaves whatever the caller set, so an incomplete library stays unbound.
  const visa::Status status = state.visa.viOpenDefaultRM(&resourceManager);
  state.resourceManager = resourceManager;
  if (status < 0) {
    ReportBindingFailure(kResourceManagerFailed);
    state.visaBound = 0;
  }
}

}  // namespace

BindingState& GetBindingState() {
  static BindingState state;
  return state;
}

void ResetBindingState() {
  // Both modules are closed, but the resource manager is only forgotten here, not closed.
  UnbindGpibLibrary();
  UnbindVisaLibrary();
  GetBindingState().resourceManager = 0;
}

[[maybe_unused]] const bool kBindingStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetBindingState);

int BindGpibLibrary() {
  BindingState& state = GetBindingState();
  // Binding again first unbinds, so a second load starts from empty slots.
  if (state.gpibModule.IsLoaded()) UnbindGpibLibrary();
  if (!state.gpibModule.Open(LibraryFile("DXQ_GPIB_LIBRARY", kGpibLibraryName))) return 0;

  const bool variablesFound = LookUpGpibStatusVariables(state);
  // The flag is set first and then cleared by either missing set. Both lookups always run, so both
  // messages can appear in one bind.
  state.gpibBound = 1;
  if (!variablesFound) {
    ReportBindingFailure(kVariablesMissing);
    state.gpibBound = 0;
  }
  if (!LookUpGpibFunctions(state)) {
    ReportBindingFailure(kFunctionsMissing);
    state.gpibBound = 0;
  }
  // The status words start from what the library holds.
  if (variablesFound) CopyGpibStatus(state.gpibStatus);
  // Returns 1 whenever the file loaded, whether it is bound or not.
  return 1;
}

int BindVisaLibrary(const char* libraryName) {
  BindingState& state = GetBindingState();
  if (state.visaModule.IsLoaded()) UnbindVisaLibrary();
  if (!state.visaModule.Open(LibraryFile("DXQ_VISA_LIBRARY", libraryName))) return 0;

  const bool functionsFound = LookUpVisaFunctions(state);
  state.visaBound = 1;
  if (!functionsFound) {
    ReportBindingFailure(kFunctionsMissing);
    state.visaBound = 0;
  }
  // Even an incomplete library gets its resource manager opened, and closed again at the end.
  if (state.visa.viOpenDefaultRM != nullptr) OpenResourceManager(state);
  return 1;
}

void UnbindGpibLibrary() {
  BindingState& state = GetBindingState();
  state.gpibBound = 0;
  // The slots are cleared before Close, so no pointer into the freed library remains.
  state.gpibStatus = {};
  state.gpib = {};
  state.gpibModule.Close();
}

void UnbindVisaLibrary() {
  BindingState& state = GetBindingState();
  state.visaBound = 0;
  state.visa = {};
  state.visaModule.Close();
}

void LoadBusLibraries(const char* visaLibraryName) {
  // The results of both binds are ignored, and the table is freed either way.
  BindGpibLibrary();
  BindVisaLibrary(visaLibraryName);
  ClearDeviceTable();
}

void UnloadBusLibraries() {
  BindingState& state = GetBindingState();
  // Taken before UnbindVisaLibrary clears state.visa. It is null when VISA never loaded or lacks
  // viClose, and then nothing is closed.
  const visa::CloseFunction viClose = state.visa.viClose;
  for (DeviceEntry& entry : GetBusState().deviceTable) {
    entry.busKind = BusKind::kNone;
    entry.nativeHandle = -1;
    entry.address.clear();
    // Every entry is freed whatever its bus, but only a VISA session is closed.
    if (entry.visaHandle != 0 && viClose != nullptr) {
      viClose(entry.visaHandle);
      entry.visaHandle = 0;
    }
  }
  // The resource manager is passed to viClose even if it is 0, as long as viClose exists; a
  // negative status is reported.
  if (viClose != nullptr && viClose(state.resourceManager) < 0) {
    ReportBindingFailure(kCloseFailed);
  }
  UnbindGpibLibrary();
  UnbindVisaLibrary();
  state.resourceManager = 0;
  // GPIB descriptors are each instrument's to take offline; LAN links end with the program.
  lan::LanCloseAll();
}

}  // namespace bus
