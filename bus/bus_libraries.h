// Run-time binding of the GPIB and VISA libraries.
#pragma once

namespace bus {

// The VISA library that start-up loads; DXQ_VISA_LIBRARY names another file.
inline constexpr const char* kVisaLibraryName = "libvisa.so";

// Loads and binds the GPIB library and the VISA library of the given name. Either may be absent;
// LAN instruments work without both.
void LoadBusLibraries(const char* visaLibraryName);
// Closes what was opened through the libraries and frees both.
void UnloadBusLibraries();

}  // namespace bus
