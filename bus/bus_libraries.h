// Run-time binding of the GPIB and VISA libraries. Neither is linked when the program is built:
// both are loaded by file name when the program starts and their functions looked up by name, so
// that the program runs with only one of them, or neither (LAN instruments work without both).
//
// A library that cannot be loaded is not reported; one with a missing symbol is reported on the
// error output, stays loaded but unused, and its bus does nothing. Binding runs on the main thread
// before the first bus operation and after the last one.
#pragma once

#include "bus/gpib_api.h"
#include "bus/visa_api.h"
#include "platform/dynamic_library.h"

namespace bus {

// The GPIB library that binding loads, and the VISA library that start-up loads, by the names
// each system gives them; DXQ_GPIB_LIBRARY and DXQ_VISA_LIBRARY name other files.
#if defined(_WIN32)
inline constexpr const char* kGpibLibraryName = "gpib-32.dll";
inline constexpr const char* kVisaLibraryName = "visa32.dll";
#else
inline constexpr const char* kGpibLibraryName = "libgpib-32.so";
inline constexpr const char* kVisaLibraryName = "libvisa.so";
#endif

struct BindingState {
  platform::DynamicLibrary gpibModule;
  // 1 when every GPIB symbol was found; the bus layer's GPIB branch runs only then.
  int gpibBound = 0;
  gpib::StatusVariables gpibStatus;
  gpib::Functions gpib;

  platform::DynamicLibrary visaModule;
  // 1 when every VISA symbol was found and the default resource manager was opened.
  int visaBound = 0;
  visa::Functions visa;
  // Every viOpen of the bus layer goes through it.
  visa::Session resourceManager = 0;
};

BindingState& GetBindingState();
// Unbinds and frees both libraries and forgets the resource manager without closing anything
// (tests; the program calls UnloadBusLibraries).
void ResetBindingState();

// Binds the GPIB library, then the VISA library of the given name, then frees every entry of the
// DeviceTable. Called once at start-up; a second call binds both anew.
void LoadBusLibraries(const char* visaLibraryName);
// Frees every DeviceTable entry, closing its VISA session; closes the resource manager; unbinds
// both libraries and closes every LAN link. Called once when the program ends.
void UnloadBusLibraries();

// 0 when the library file cannot be loaded, else 1, also when symbols are missing.
int BindGpibLibrary();
int BindVisaLibrary(const char* libraryName);
// Clear the bound flag and every pointer of that library and free it.
void UnbindGpibLibrary();
void UnbindVisaLibrary();

}  // namespace bus
