/*
 * Records acquisition runs into the results store on a worker thread, so the measuring code only
 * takes snapshots and queues jobs. RunStarted reads the location, builds a RunStart from the
 * analyzer, the value-file header and the run options, and queues a job that opens the store and
 * the run. RunEnded builds a RunEnd and queues the job that finishes that run. AwaitRunEnd waits
 * up to endWait_ for the queue to drain and prints at most one warning line. Jobs run one at a
 * time in queue order; the queue, runId_, runError_ and recording_ are shared under mutex_, while
 * store_ belongs to the worker alone.
 */
#include "results/run_recorder.h"

#include <ctime>
#include <map>
#include <tuple>
#include <utility>

#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "acquisition/value_file.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/console_output.h"
#include "platform/number_text.h"
#include "platform/process_state.h"
#include "results/value_file_record.h"

namespace results {
namespace {

// Function-local statics are built on first use, so the registration with the process state below
// finds them constructed whatever the order of static initialization.
std::string& ChosenLocationText() {
  static std::string location;
  return location;
}

std::mutex& ChosenLocationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Any nonzero bit pattern counts as on.
std::string Flag(std::uint32_t on) { return on != 0 ? "1" : "0"; }
// Six significant digits: 10000000 becomes "1e+07" and 1500000000 becomes "1.5e+09".
std::string Number(double value) { return platform::FormatText("%.6g", value); }

// The run options as they acted on the run: what the "no" options and the instruments' limits
// made of them.
std::vector<std::pair<std::string, std::string>> RunOptionTexts() {
  // Three flags are read through their accessors and both frequencies through the acquisition's
  // getters, not through raw fields, so the stored texts are the values in effect for the run.
  const acquisition::RunOptions& options = acquisition::GetRunOptions();
  return {
      {"guiMode", Flag(options.guiMode)},
      {"expertMode", Flag(options.expertMode)},
      {"factoryMode", Flag(options.factoryMode)},
      {"autoStop", Flag(options.AutoStopOn())},
      {"displayUpdate", Flag(options.DisplayUpdateOn())},
      {"readBack", Flag(options.ReadBackOn())},
      {"calibrateTg", Flag(options.calibrateTg)},
      {"tgAttenuation", Number(options.tgAttenuation)},
      {"startFrequency", Number(acquisition::GetStartFrequency())},
      {"stopFrequency", Number(acquisition::GetStopFrequency())},
      {"minGradient", Number(options.minGradient)},
      {"maxGradient", Number(options.maxGradient)},
      {"minAbs", Number(options.minAbs)},
      {"maxAbs", Number(options.maxAbs)},
      {"useExtRefOnGenerator", Flag(options.useExtRefOnGenerator)},
  };
}

using PointKey = std::tuple<std::uint32_t, std::uint32_t, double>;

}  // namespace

// A non-empty chosen location wins; the lock is released before the environment is read.
std::string RecordingLocation() {
  {
    std::lock_guard<std::mutex> lock(ChosenLocationMutex());
    if (!ChosenLocationText().empty()) return ChosenLocationText();
  }
  return LocationFromEnvironment();
}

void SetChosenLocation(const std::string& location) {
  std::lock_guard<std::mutex> lock(ChosenLocationMutex());
  ChosenLocationText() = location;
}

std::string ChosenLocation() {
  std::lock_guard<std::mutex> lock(ChosenLocationMutex());
  return ChosenLocationText();
}

// Joins the chosen location to the process-scoped state, with a callback that empties it.
[[maybe_unused]] const bool kChosenLocationJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, [] { SetChosenLocation({}); });

RunStart CurrentRunStart() {
  const instruments::AnalyzerControl& analyzer = instruments::GetAnalyzer();
  const acquisition::ValueFileHeader header = acquisition::CurrentValueFileHeader();
  RunStart start;
  start.analyzerIdentification = header.analyzerIdentification;
  start.serialNumber = analyzer.GetSerialNumber();
  start.model = analyzer.GetModel();
  start.firmwareVersion = analyzer.GetFirmwareVersion();
  start.frontendSerial = analyzer.GetFrontendSerial();
  start.analyzerOptions = header.analyzerOptions;
  start.generatorIdentification = header.generatorIdentification;
  // Wall-clock seconds, the same unit as the stop time in CurrentRunEnd.
  start.startTime = std::time(nullptr);
  start.options = RunOptionTexts();
  return start;
}

RunEnd CurrentRunEnd(const output::CorrectionPoint* list, const std::string& failure) {
  const acquisition::AcquisitionState& state = acquisition::GetAcquisitionState();
  const acquisition::RunFacts& facts = state.facts;
  RunEnd end;
  end.stopTime = std::time(nullptr);
  // Abort is checked first: an aborted run that also carries a failure text is stored as Aborted,
  // without a reason or frequency.
  if (state.verdict.aborted) {
    end.outcome = Outcome::Aborted;
  } else if (!failure.empty()) {
    end.outcome = Outcome::Failed;
    end.failureReason = failure;
    end.failureFrequency = facts.failureFrequency;
  } else {
    end.outcome = Outcome::Complete;
  }
  end.tcxoDacValue = facts.tcxoDacValue;
  end.ifResponsePassed = facts.ifResponsePassed;
  end.calibrationTables = facts.calibrationTables;
  end.tgPathAttenuation = facts.tgPathAttenuation;
  // The header text is stored only when the value file was written; otherwise the field stays
  // empty.
  if (state.verdict.valuesWritten) {
    end.valueFileHeader = acquisition::ValueFileHeaderText(acquisition::CurrentValueFileHeader());
  }
  end.points = PointsOfList(list);

  // The list holds the values and the tolerance verdicts; the judged points add the value and
  // gradient verdicts.
  std::map<PointKey, const acquisition::JudgedPoint*> judged;
  for (const acquisition::JudgedPoint& point : facts.points) {
    judged[{point.path, point.range, point.frequency}] = &point;
  }
  // A list point with no judged counterpart keeps the verdicts PointsOfList gave it; otherwise
  // verdicts are copied slot by slot up to the shorter of the two settings lists.
  for (PointResult& point : end.points) {
    const auto found = judged.find({point.path, point.range, point.frequency});
    if (found == judged.end()) continue;
    const std::vector<acquisition::JudgedSetting>& settings = found->second->settings;
    for (std::size_t i = 0; i < point.settings.size() && i < settings.size(); ++i) {
      point.settings[i].valueOk = settings[i].valueOk;
      point.settings[i].gradientOk = settings[i].gradientOk;
    }
  }
  return end;
}

StoreRecorder::StoreRecorder(std::function<std::string()> location, StoreTimeouts timeouts,
                             std::chrono::milliseconds endWait)
    : location_(std::move(location)), timeouts_(timeouts), endWait_(endWait) {
  // The thread starts in the body, after every member it uses has been initialized.
  worker_ = std::thread([this] { Work(); });
}

// Work empties the queue before it returns, so join waits until a run that already ended is
// finished in the store.
StoreRecorder::~StoreRecorder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void StoreRecorder::RunStarted() {
  // The location function runs outside mutex_; the default one takes its own lock.
  const std::string location = location_();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears the previous run's id and error, so LastRunId and the end-of-run warning speak only
    // of this run.
    runId_.reset();
    runError_.clear();
    recording_ = location != kRecordingOff;
  }
  // With recording off, nothing is queued, and recording_ stays false so RunEnded and AwaitRunEnd
  // return at once.
  if (location == kRecordingOff) return;
  RunStart start = CurrentRunStart();
  Enqueue([this, location, start = std::move(start)] {
    ResultStore* store = StoreAt(location);  // says why when it cannot be opened
    if (store == nullptr) return;
    Result<RunId> opened = store->OpenRun(start);
    // A run that cannot be opened drops the store, so the next run reopens it.
    if (!opened) store_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened) {
      runId_ = *opened;
    } else {
      runError_ = opened.error();
    }
  });
}

void StoreRecorder::RunEnded(const output::CorrectionPoint* list, const std::string& failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // recording_ is decided at the start; it stays true until AwaitRunEnd resets it.
    if (!recording_) return;
  }
  RunEnd end = CurrentRunEnd(list, failure);
  Enqueue([this, end = std::move(end)] {
    std::optional<RunId> id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = runId_;
    }
    // Both are empty when opening the store or the run failed, and that failure is already in
    // runError_.
    if (!id || store_ == nullptr) return;  // its opening said why
    const Result<Done> finished = store_->FinishRun(*id, end);
    if (!finished) {
      // The next run opens the store afresh: a server that went away may be back by then.
      store_.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      runError_ = finished.error();
    }
  });
}

void StoreRecorder::AwaitRunEnd() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
  }
  // WaitUntilIdle takes mutex_ itself, so it is called without holding it.
  const bool done = WaitUntilIdle(endWait_);
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset so a second AwaitRunEnd, or a RunEnded without a new start, does nothing.
    recording_ = false;
    // A time-out takes precedence: while jobs are still pending, runError_ may not yet be final.
    if (!done) {
      warning =
          "Warning: the run history is still being written; it is kept before the program "
          "ends.";
    } else if (!runError_.empty()) {
      warning = "Warning: this run is not in the run history: " + runError_;
    }
  }
  // One line: an error text of the store may hold line breaks of its own.
  for (char& c : warning) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (!warning.empty()) output::PrintMessage(warning + "\n", output::ConsoleColor::Warning);
}

std::optional<RunId> StoreRecorder::LastRunId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return runId_;
}

bool StoreRecorder::WaitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Idle needs both an empty queue and no job running: a popped job is no longer in jobs_, so
  // busy_ covers it.
  return changed_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

void StoreRecorder::Enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void StoreRecorder::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Each job runs with the lock released, so other threads can enqueue and read runId_
    // meanwhile; busy_ marks the running job for WaitUntilIdle.
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Stopping still writes what was queued: a run that ended is finished in the store.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

ResultStore* StoreRecorder::StoreAt(const std::string& location) {
  // The open store is reused only for the same location; a changed location drops the old store
  // before the new one is opened.
  if (store_ != nullptr && storeLocation_ == location) return store_.get();
  store_.reset();
  Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(location, timeouts_);
  // The reason goes into runError_, where AwaitRunEnd turns it into the warning line.
  if (!opened) {
    std::lock_guard<std::mutex> lock(mutex_);
    runError_ = opened.error();
    return nullptr;
  }
  store_ = std::move(*opened);
  storeLocation_ = location;
  return store_.get();
}

}  // namespace results
