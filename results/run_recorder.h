// The acquisition's runs into the results store, off the measuring path: a run is opened in the
// store as incomplete when it starts and finished in one transaction when it ends, both by a
// thread of the recorder's own. A store that cannot be opened or written costs the run one
// warning line at its end and nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "acquisition/run_record.h"
#include "results/result_store.h"

namespace results {

// The location that turns the recording off: DXQ_RESULTS=off.
inline constexpr const char* kRecordingOff = "off";

// Where the program records its runs: the location the window's "Result database" setting chose
// when there is one, else LocationFromEnvironment().
std::string RecordingLocation();
// The window's setting (empty: none). Any thread.
void SetChosenLocation(const std::string& location);
std::string ChosenLocation();

// What the store keeps of the run that is ending, from the acquisition's state: the verdict, the
// facts gathered on the way and the points of the list that `list` heads, with their verdicts.
RunStart CurrentRunStart();
RunEnd CurrentRunEnd(const output::CorrectionPoint* list, const std::string& failure);

class StoreRecorder final : public acquisition::RunRecorder {
 public:
  // `location` is asked at every run's start; `endWait` bounds how long the end of a run waits for
  // its record before it says that the record is still being written.
  explicit StoreRecorder(std::function<std::string()> location = RecordingLocation,
                         StoreTimeouts timeouts = {},
                         std::chrono::milliseconds endWait = std::chrono::milliseconds(3000));
  // Waits for the records still being written (each bounded by the store's time-outs).
  ~StoreRecorder() override;
  StoreRecorder(const StoreRecorder&) = delete;
  StoreRecorder& operator=(const StoreRecorder&) = delete;

  void RunStarted() override;
  void RunEnded(const output::CorrectionPoint* list, const std::string& failure) override;
  void AwaitRunEnd() override;

  // The store's id of the last run started (none while its opening is pending or failed).
  std::optional<RunId> LastRunId();
  // Waits until every queued write is done; false when `limit` passed first.
  bool WaitUntilIdle(std::chrono::milliseconds limit);

 private:
  void Enqueue(std::function<void()> job);
  void Work();
  // On the recorder's thread: the store at `location`, opened when it is not open yet.
  ResultStore* StoreAt(const std::string& location);

  std::function<std::string()> location_;
  StoreTimeouts timeouts_;
  std::chrono::milliseconds endWait_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  // The run being recorded, written by the recorder's thread under the mutex.
  std::optional<RunId> runId_;
  std::string runError_;    // why the run is not (fully) in the history
  bool recording_ = false;  // the current run is meant to be recorded

  // The recorder's thread alone uses these.
  std::unique_ptr<ResultStore> store_;
  std::string storeLocation_;

  std::thread worker_;
};

}  // namespace results
