// Whether the test runs under Wine, for what Wine leaves out (its console sends Ctrl+C but not
// Ctrl+Break). Windows only.
#pragma once

#include <windows.h>

namespace testing_support {

// Wine's ntdll has a function of its own that Windows' lacks.
inline bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
