#include "output/result_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace output {
namespace {

// One open text file of the process, shared by the worker and the user-interface thread.
class SharedFile {
 public:
  bool Open(std::string_view base, std::string_view extension) {
    std::lock_guard lock(mutex_);
    CloseLocked();
    const std::string name = std::string(base) + "." + std::string(extension);
    file_ = std::fopen(name.c_str(), "w");
    return file_ != nullptr;
  }
  void Close() {
    std::lock_guard lock(mutex_);
    CloseLocked();
  }
  bool Write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return false;
    return std::fflush(file_) == 0;
  }

 private:
  void CloseLocked() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

struct ResultLogState {
  SharedFile report;
  SharedFile transcript;
};

ResultLogState& State() {
  static ResultLogState state;
  return state;
}

}  // namespace

bool OpenResultReport(std::string_view base, std::string_view extension) {
  return State().report.Open(base, extension);
}

void CloseResultReport() { State().report.Close(); }

bool WriteResultReport(std::string_view text) { return State().report.Write(text); }

bool OpenTranscript(std::string_view base, std::string_view extension) {
  return State().transcript.Open(base, extension);
}

void CloseTranscript() { State().transcript.Close(); }

bool WriteTranscript(std::string_view text) { return State().transcript.Write(text); }

void ResetResultLog() {
  CloseResultReport();
  CloseTranscript();
}

}  // namespace output
