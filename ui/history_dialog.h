// The run history in the window: the runs that the results store keeps of the analyzer on screen
// (of every analyzer when none is known), newest first, and a chosen run's correction curves for
// the chart, where the window lays them over its own.
//
// Threads: the store is read on a thread of the dialog's own, one read at a time, so that a slow
// server never freezes the window; what a read gives comes back as a value through the dialog's
// queue. The dialog joins its reader when it goes: the reader's time-outs (kHistoryTimeouts)
// bound that wait.
#pragma once

#include <QDialog>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "results/result_store.h"
#include "ui/chart.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace ui {

// Shorter than a run's: the operator waits for the view, and the window for its reader.
inline constexpr results::StoreTimeouts kHistoryTimeouts{
    std::chrono::seconds(3), std::chrono::milliseconds(5000), std::chrono::milliseconds(2000)};

// What one reading of the history gives: the runs newest first, or why there are none.
struct HistoryListing {
  std::string store;  // the store as it describes itself; empty when it could not be opened
  std::vector<results::RunSummary> runs;
  std::string error;  // empty when the runs were read
};
// The runs of the analyzer with the serial number (every run for an empty one) in the store at
// `location`. Any thread; never throws.
HistoryListing ReadHistory(const std::string& location, const std::string& serialNumber,
                           const results::StoreTimeouts& timeouts = kHistoryTimeouts);

// The columns of the view: run, time (local), serial number, model, outcome, bench.
QStringList HistoryRowTexts(const results::RunSummary& run);

// A stored run as the chart draws it: its points with the setting grid of the analyzer model that
// measured them, as if its value file had been opened.
struct RunOverlay {
  results::RunId id = 0;
  std::string serialNumber;
  std::int64_t startTime = 0;
  ChartData chart;
};
RunOverlay OverlayOfRun(const results::RunRecord& run);
// Any thread; never throws.
results::Result<RunOverlay> ReadRunOverlay(
    const std::string& location, results::RunId id,
    const results::StoreTimeouts& timeouts = kHistoryTimeouts);

class HistoryDialog : public QDialog {
  Q_OBJECT

 public:
  explicit HistoryDialog(QWidget* owner);
  // Waits for a read still going on (bounded by kHistoryTimeouts).
  ~HistoryDialog() override;

  // Lists the runs of the store at `location` (kRecordingOff: none, and says so) of the analyzer
  // with the serial number, or of every analyzer for an empty one. A listing asked for while the
  // reader is busy follows once it is done.
  void List(const std::string& location, const std::string& serialNumber);
  // Reads the chosen run and hands it to overlayChosen; nothing when no run is chosen.
  void OverlayChosenRun();

  bool Busy() const { return reader_.joinable(); }
  QTableWidget* Runs() const { return runs_; }
  // What the view says about the list: the store and the analyzer, or the store's error.
  QLabel* Status() const { return status_; }

 signals:
  // The list, or the error that prevented it, is shown.
  void listed();
  void overlayChosen(std::shared_ptr<const RunOverlay> overlay);
  // A run could not be read for the chart; the status says why.
  void overlayFailed();

 private:
  // Runs `read` on the reader's thread; what it returns runs on the window's thread afterwards.
  void Read(std::function<std::function<void()>()> read);
  void ReadEnded(const std::function<void()>& show);
  void ShowListing(const HistoryListing& listing);
  void ListAgain();
  void UpdateControls();

  QLabel* status_ = nullptr;
  QCheckBox* allAnalyzers_ = nullptr;
  QTableWidget* runs_ = nullptr;
  QPushButton* overlay_ = nullptr;
  QPushButton* refresh_ = nullptr;

  std::string location_;
  std::string serialNumber_;
  std::thread reader_;
  // A read asked for while the reader was busy; the latest one wins.
  std::function<void()> pending_;
};

}  // namespace ui
