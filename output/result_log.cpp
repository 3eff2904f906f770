#include "output/result_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/process_state.h"

namespace output {
namespace {

// Tells the console, at once and in the error colour, that a file of the record lost a write. Not
// through PrintMessage: the file that failed may be the transcript itself.
void TellWriteFailure(const std::string& failure) {
  platform::Env& env = platform::GetEnv();
  env.SetTextAttribute(12);
  env.WriteConsole("\nWriting " + failure + "! The record of this run is incomplete.\n");
  env.SetTextAttribute(platform::kAttributeNormal);
}

// One open text file of the process, shared by the worker and the user-interface thread. The first
// write, flush or close that fails is kept with the system's reason until the file is opened anew.
class SharedFile {
 public:
  bool Open(std::string_view base, std::string_view extension) {
    std::lock_guard lock(mutex_);
    CloseLocked();
    name_ = std::string(base) + "." + std::string(extension);
    failure_.clear();
    file_ = std::fopen(name_.c_str(), "w");
    return file_ != nullptr;
  }
  bool Close() {
    bool newFailure = false;
    {
      std::lock_guard lock(mutex_);
      newFailure = CloseLocked();
    }
    if (newFailure) TellWriteFailure(Failure());
    return !newFailure;
  }
  bool Write(std::string_view text) {
    bool newFailure = false;
    bool written = false;
    {
      std::lock_guard lock(mutex_);
      if (file_ == nullptr) return false;
      written =
          std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
      if (!written) newFailure = NoteFailure();
    }
    if (newFailure) TellWriteFailure(Failure());
    return written;
  }
  std::string Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  void ForgetFailure() {
    std::lock_guard lock(mutex_);
    failure_.clear();
  }

 private:
  // True when this is the file's first failure.
  bool NoteFailure() {
    if (!failure_.empty()) return false;
    failure_ = name_ + " failed: " + std::strerror(errno);
    return true;
  }
  // True when closing failed for the first time (what was buffered did not reach the disk).
  bool CloseLocked() {
    if (file_ == nullptr) return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return !closed && NoteFailure();
  }
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string name_;
  std::string failure_;  // "NAME failed: REASON", or empty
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

bool CloseResultReport() { return State().report.Close(); }

bool WriteResultReport(std::string_view text) { return State().report.Write(text); }

bool OpenTranscript(std::string_view base, std::string_view extension) {
  return State().transcript.Open(base, extension);
}

bool CloseTranscript() { return State().transcript.Close(); }

std::string RecordFailure() {
  const std::string report = State().report.Failure();
  const std::string transcript = State().transcript.Failure();
  if (report.empty() || transcript.empty()) return report + transcript;
  return report + ", " + transcript;
}

bool WriteTranscript(std::string_view text) { return State().transcript.Write(text); }

void ForgetRecordFailure() {
  State().report.ForgetFailure();
  State().transcript.ForgetFailure();
}

void ResetResultLog() {
  CloseResultReport();
  CloseTranscript();
  ForgetRecordFailure();
}

[[maybe_unused]] const bool kResultLogJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetResultLog);

[[maybe_unused]] const bool kRecordFailureJoined =
    platform::JoinProcessState(platform::StateScope::kRun, &ForgetRecordFailure);

}  // namespace output
