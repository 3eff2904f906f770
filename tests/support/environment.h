// Setting and removing environment variables in tests, on either system.
#pragma once

#include <cstdlib>

namespace testing_support {

// An empty value removes the variable on Windows; the programs here read empty as not set anyway.
inline void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace testing_support
