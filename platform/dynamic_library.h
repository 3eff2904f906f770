// A shared library loaded while the program runs, and the functions and variables looked up in it
// by name. The GPIB and VISA libraries are bound this way, so that the program starts on a computer
// that has neither.
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Frees the library; every address taken from it becomes invalid.
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the file: a path, or a bare file name that the dynamic loader searches for. A library
  // that this object already holds is freed first. False when the file cannot be loaded (missing,
  // not a library, an unresolved dependency).
  bool Open(const std::string& fileName);
  bool IsLoaded() const { return handle_ != nullptr; }
  // The address of an exported function or variable; nullptr when the library does not export it
  // or nothing is loaded.
  void* Symbol(const char* name) const;
  // The exported function under the given name as a pointer of type F, or nullptr.
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  // Frees the library; nothing happens when none is loaded.
  void Close();

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
