// Whole acquisitions in process against the simulated bench over VXI-11 on loopback: the fixture
// that runs them in a folder of their own, with the sleeper and the clock replaced, a window that
// records its notifications, and readers of the files and EEPROMs a run leaves.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/acquire.h"
#include "acquisition/acquisition_state.h"
#include "acquisition/report_sections.h"
#include "acquisition/run_options.h"
#include "acquisition/value_file.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/frequency_sweep.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/process_state.h"
#include "sim/eeprom_state.h"
#include "sim/simulated_bench.h"
#include "tests/support/recording_env.h"
#include "tests/support/recording_window.h"
#include "tests/support/text_file.h"
#include "tests/support/work_folder.h"

namespace testing_support {

using acquisition::GetRunOptions;
using instruments::GetAnalyzer;
using instruments::GetGenerator;

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A file that the program writes in text mode (the report, the transcript), as the program's text:
// with LF, once every line end proved to be the system's (CR LF on Windows).
inline std::string ReadTextFile(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path);
  std::string text = FromTextFile(bytes);
  EXPECT_EQ(AsTextFile(text), bytes) << path.string() << " has a line end not of this system";
  return text;
}

inline int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class AcquisitionTest : public testing::Test {
 protected:
  void SetUp() override {
    work_ = std::make_unique<testing_support::WorkFolder>(testing_support::WorkFolder::Enter::kYes);
    folder_ = work_->path();
    ASSERT_FALSE(folder_.empty());
    NewProcess();
  }
  // The process as it starts, with the report's clock fixed at 13 December 2026, 09:30:05.
  static void NewProcess() {
    platform::ResetProcessState();
    acquisition::SetReportClock([] {
      std::tm time{};
      time.tm_year = 126;
      time.tm_mon = 11;
      time.tm_mday = 13;
      time.tm_hour = 9;
      time.tm_min = 30;
      time.tm_sec = 5;
      return time;
    });
  }
  void TearDown() override {
    bus::lan::LanCloseAll();
    if (bench_) bench_->Stop();
    bench_.reset();
    platform::ResetProcessState();
    work_.reset();
  }

  // Starts the bench and points both instruments at it.
  void StartBench(const sim::Scenario& scenario) {
    sim::BenchOptions options;
    options.stateDirectory = (folder_ / "eeprom").string();
    std::filesystem::create_directories(options.stateDirectory);
    scenario_ = scenario;
    bench_ = std::make_unique<sim::SimulatedBench>(scenario, options);
    std::string error;
    ASSERT_TRUE(bench_->Start(&error)) << error;
    GetAnalyzer().SetAddress("device://lan/127.0.0.1:" + std::to_string(bench_->analyzerPort()),
                             "");
    GetGenerator().SetAddress("device://lan/127.0.0.1:" + std::to_string(bench_->generatorPort()),
                              "");
  }
  static sim::Scenario Preset(const char* name) { return *sim::PresetScenario(name); }
  // A short span keeps a run quick: 1.0 to 1.1 GHz, three points on a bypass path.
  static void ShortSpan() {
    GetRunOptions().startFrequency = 1e9;
    GetRunOptions().startFrequencyGiven = 1;
    GetRunOptions().stopFrequency = 1.1e9;
    GetRunOptions().stopFrequencyGiven = 1;
  }
  void Run(output::StatusSink* window = nullptr) {
    FreeNodesBehind(head_.get());
    head_ = std::make_unique<output::CorrectionPoint>();
    acquisition::AcquireCorrectionData(head_.get(), window);
  }
  // The console up to the run's verdict, which follows the closed files (VerdictLines()).
  std::string Console() const {
    const std::string all = env_.Text();
    return all.substr(0, std::min(all.size(), all.rfind(kVerdictStart)));
  }
  std::string VerdictLines() const {
    const std::string all = env_.Text();
    const std::size_t at = all.rfind(kVerdictStart);
    return at == std::string::npos ? std::string() : all.substr(at);
  }
  static constexpr const char* kVerdictStart = "\nVerdict: ";
  // The run's file of that extension: the value file and the plot as their bytes, the report and
  // the transcript as text (ReadTextFile).
  std::string File(const std::string& extension) const {
    const std::filesystem::path path =
        folder_ / (acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber()) + "." + extension);
    return extension == "csv" || extension == "png" ? ReadFile(path) : ReadTextFile(path);
  }

  std::vector<const output::CorrectionPoint*> Points() const {
    std::vector<const output::CorrectionPoint*> points;
    if (head_->first == nullptr) return points;
    for (const output::CorrectionPoint* p = head_->first; p != nullptr; p = p->next) {
      points.push_back(p);
    }
    return points;
  }
  sim::EepromImage Eeprom() const {
    sim::EepromImage image;
    std::string error;
    EXPECT_TRUE(sim::LoadEepromImage((folder_ / "eeprom").string(), scenario_.analyzer.serialNumber,
                                     &image, &error))
        << error;
    return image;
  }
  std::unique_ptr<testing_support::WorkFolder> work_;  // the working folder meanwhile
  std::filesystem::path folder_;
  RecordingEnv env_;
  platform::ScopedEnv scopedEnv_{env_};
  sim::Scenario scenario_;
  std::unique_ptr<sim::SimulatedBench> bench_;
  // The nodes that the acquisition appended behind a head.
  static void FreeNodesBehind(output::CorrectionPoint* head) {
    if (head == nullptr || head->first == nullptr) return;
    for (output::CorrectionPoint* p = head->next; p != nullptr;) {
      output::CorrectionPoint* next = p->next;
      delete p;
      p = next;
    }
    head->next = nullptr;
  }
  // Frees the last run's nodes when the test ends.
  struct ListOwner {
    std::unique_ptr<output::CorrectionPoint>& head;
    ~ListOwner() { FreeNodesBehind(head.get()); }
  };
  std::unique_ptr<output::CorrectionPoint> head_;
  ListOwner listOwner_{head_};
};

}  // namespace testing_support
