// What the fake GPIB and VISA libraries share: the record of the calls they receive, the scripted
// responses that their reads deliver, and the failures a test asks for. Each library compiles its
// own copy; nothing here is exported.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The symbols a fake library exports; everything else stays hidden (see the CMakeLists). A DLL
// exports only what is marked so, once anything is.
#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace fake {

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// Bytes as a C string literal, so that a recorded call shows exactly what was sent.
inline std::string Quote(const void* data, long count) {
  if (data == nullptr) return "null";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text = "\"";
  for (long i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      text += Format("\\x%02X", c);
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

inline std::string Quote(const char* text) {
  return text == nullptr ? "null" : Quote(text, static_cast<long>(std::strlen(text)));
}

// Responses that the reads deliver in turn. A read smaller than the front response takes part of
// it and leaves the rest for the next read.
class Responses {
 public:
  void Add(const char* data, long count) {
    if (data != nullptr && count > 0) queue_.emplace_back(data, static_cast<std::size_t>(count));
  }
  // Copies up to `count` bytes of the front response. False when no response waits; `ended` tells
  // whether the response is used up (the instrument's END).
  bool Take(void* buffer, std::size_t count, std::size_t* taken, bool* ended) {
    if (queue_.empty()) return false;
    std::string& front = queue_.front();
    *taken = front.size() < count ? front.size() : count;
    if (*taken > 0) std::memcpy(buffer, front.data(), *taken);
    front.erase(0, *taken);
    *ended = front.empty();
    if (*ended) queue_.pop_front();
    return true;
  }
  void Clear() { queue_.clear(); }

 private:
  std::deque<std::string> queue_;
};

// The functions that a test asked to fail, with the code each failure reports.
class Failures {
 public:
  void Add(const char* function, int code) {
    if (function != nullptr) byName_[function] = code;
  }
  std::optional<int> For(const char* function) const {
    const auto found = byName_.find(function);
    if (found == byName_.end()) return std::nullopt;
    return found->second;
  }
  void Clear() { byName_.clear(); }

 private:
  std::map<std::string, int> byName_;
};

// Simulation mode: devices that an environment variable routes to the simulated bench are reached
// over VXI-11 through the LAN transport (bus/lan.h, compiled into each fake library), so that a
// test or the program runs over GPIB or VISA against dxq-sim. The variable lists "KEY=HOST:PORT"
// entries separated by ',' (for GPIB a primary address or a device name, for VISA a resource
// string); everything else stays as recorded fakes.
inline std::map<std::string, std::string> ReadBenchRoutes(const char* variable) {
  std::map<std::string, std::string> routes;
  const char* text = std::getenv(variable);
  if (text == nullptr) return routes;
  const std::string list = text;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    const std::size_t equals = entry.rfind('=');
    if (equals != std::string::npos && equals > 0 && equals + 1 < entry.size()) {
      routes[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    start = end + 1;
  }
  return routes;
}

// Every call received, one line each, in the form `name(arguments)`.
class CallRecord {
 public:
  void Add(std::string call) { calls_.push_back(std::move(call)); }
  int Count() const { return static_cast<int>(calls_.size()); }
  const char* At(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return calls_[static_cast<std::size_t>(index)].c_str();
  }
  void Clear() { calls_.clear(); }

 private:
  std::vector<std::string> calls_;
};

}  // namespace fake
