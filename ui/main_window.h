// The main window of graphical mode: the menu, the chart over the client area, the title bar as
// status line, and the worker thread that runs an acquisition while the window stays responsive.
//
// Threads: the window lives on the user interface thread. The worker reaches it only through the
// app::RunWindow operations, each a blocking call into this thread, so a message box holds the
// worker until the operator closes it, and the window copies the worker's points while the worker
// waits. Stop and Exit talk to the worker through the acquisition's atomic abort flag, Change
// Input through the sweep's atomic skip flag (offered only while a run sweeps preselector paths).
// The window never waits for the worker while the worker may be waiting for it: it joins the
// worker only after the worker's last notification.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "app/run_window.h"
#include "ui/chart.h"
#include "ui/parameters_dialog.h"
#include "ui/status_line.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;

namespace ui {

class ChartView;
class HistoryDialog;
class LegendWindow;
struct RunOverlay;

// The menu's command ids.
enum Command : int {
  kCommandAbout = 104,
  kCommandExit = 105,
  kCommandParameters = 32778,
  kCommandStart = 32779,
  kCommandStop = 32780,
  kCommandLegend = 32782,
  kCommandSave = 32792,
  kCommandOpen = 32793,
  kCommandAutoSelect = 32804,
  kCommandBypass50 = 32805,
  kCommandBypass75 = 32806,
  kCommandFilter50 = 32807,
  kCommandFilter75 = 32808,
  kCommandChangeInput = 32809,
  kCommandHistory = 32810,
  kCommandRemoveOverlay = 32811,
};

// The signal path of an input as the menu and the acquisition number them: 1 Bypass 50 (path 0),
// 2 Bypass 75 (path 2), 3 Filter 50 (path 1), 4 Filter 75 (path 3). Path 0 for anything else.
std::uint32_t PathOfInput(int input);

// The name as given, with ".csv" added when it has no suffix.
QString WithValueFileSuffix(const QString& fileName);

// The text of the About box's version field.
inline constexpr const char* kAboutVersion = "WQT_2.60_00";

class MainWindow : public QMainWindow, public app::RunWindow {
  Q_OBJECT

 public:
  MainWindow();
  // Waits for a running worker (aborting it and serving its notifications) before it goes.
  ~MainWindow() override;

  // app::RunWindow, for the worker thread; each returns once the window has handled it.
  void SetTitle(const std::string& text) override;
  std::intptr_t Send(std::uint32_t message, const char* text) override;
  void ShowMessageBox(std::string_view text, std::string_view title,
                      output::MessageBoxIcon icon) override;
  void SetChartFrequencyAxis(double start, double stop) override;
  void ShowProgress(std::string_view text) override;
  void ShowVerdict(std::string_view line, std::string_view files) override;

  QAction* Action(Command command) const { return actions_.at(command); }
  // From Start until the window has taken back the ended worker.
  bool AcquisitionRunning() const { return worker_.joinable(); }
  int InputSelect() const { return inputSelect_; }
  std::uint32_t DisplayedPath() const { return displayedPath_; }
  int SelectedSetting() const { return selectedSetting_; }
  const ChartData& Chart() const { return chart_; }
  ChartView* View() const { return view_; }
  // Null until the Legend command first opens it.
  LegendWindow* Legend() const { return legend_; }
  // Null until the History command first opens it.
  HistoryDialog* History() const { return history_; }
  // The stored run laid over the chart, if one is.
  std::optional<std::int64_t> OverlaidRun() const { return overlaidRun_; }
  const ChartData& OverlayChart() const { return overlay_; }
  // The last run's verdict above the chart (hidden from Start until the run's end), and the pane
  // that shows what the console shows.
  QLabel* VerdictBanner() const { return verdict_; }
  QPlainTextEdit* TranscriptPane() const { return transcript_; }
  // Whether the points on screen are in a value file: the run wrote theirs, or they were opened
  // or saved. Start, Open and closing the window ask before they replace points that are not.
  bool PointsSaved() const { return pointsSaved_; }

  // The Open and Save commands after their file dialogs. A file that cannot be read leaves the
  // points on screen; a name without a suffix is saved with ".csv".
  void OpenValueFile(const QString& fileName);
  void SaveValueFile(const QString& fileName);
  // The name Save proposes: "wqt_<serial number>.csv" of the analyzer that measured the points,
  // empty when its serial number is unknown.
  QString ProposedValueFileName() const;
  // The serial number of the analyzer whose points the window shows: of the opened value file's
  // writer, else of the analyzer connected (as last seen while a run or a scan uses it). Empty
  // when unknown.
  std::string ShownSerialNumber() const;

  // A stored run's curves over the chart's own, dashed, until removed or replaced by another.
  void ShowOverlay(const RunOverlay& overlay);
  void RemoveOverlay();

 signals:
  // The chart has taken the acquisition's new points; the worker waits until the receivers
  // return.
  void curvesChanged();
  // The worker has ended and the window has taken it back.
  void acquisitionFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  // The window's size when it remembers none; chart, verdict and status bar fit in it.
  static constexpr int kDefaultWidth = 960;
  static constexpr int kDefaultHeight = 680;

 private:
  QAction* AddCommand(QMenu* menu, const QString& text, Command command, void (MainWindow::*slot)(),
                      const QKeySequence& shortcut = {});
  void CreateMenus();
  QWidget* CreateCentralArea();
  void CreateTranscriptPane();
  void AppendTranscript(const QString& text, int color);
  // Asks before points that are in no value file are replaced; false when the operator cancels.
  bool ConfirmDiscardUnsaved();
  void RestoreWindowGeometry();
  void RememberWindowGeometry();

  void Open();
  void Save();
  void Exit();
  void StartAcquisition();
  void StopAcquisition();
  void ShowParameters();
  void ShowLegend();
  void ShowHistory();
  void ShowAbout();
  void SelectInput(int input);
  void ChangeInput();

  // Runs `call` on the window's thread and returns when it is done.
  void RunInWindowThread(const std::function<void()>& call);
  void HandleStatus(std::uint32_t message, const QString& text);
  // A point or a path of the running sweep was reported: Change Input, which ends the path being
  // swept, is offered from now until the run ends, if the analyzer has a preselector's paths.
  void SweepReported();
  void InputReported(int input);
  void PathMeasured(std::uint32_t path);
  // Copies the new points of the live list and the analyzer's setting grid for the chart. Only
  // while the worker cannot change them: it waits in a notification, or none runs.
  void TakeChartData();
  void ShowCurves();
  // Start, Stop, Open and Save are offered exactly when they can act: Start and Open while no run
  // goes on (Start and Parameters also not while a scan ends), Stop during a run until it is
  // confirmed, Save when there are points and no run.
  void UpdateCommands();
  void RequestAbort();
  bool ConfirmAbort(const char* title);
  // An abort confirmed after the run it was asked for had ended.
  void TellAbortTooLate();
  void WorkerEnded();
  void PointerMoved(int x, int y);
  // The title for the pointer's last place, now or, when it changed too recently, once
  // titleTimer_ has run.
  void ShowPointerTitle();
  void PointerLeft();

  ChartData chart_;
  ChartView* view_ = nullptr;
  QLabel* verdict_ = nullptr;
  QDockWidget* transcriptDock_ = nullptr;
  QPlainTextEdit* transcript_ = nullptr;
  bool pointsSaved_ = true;
  bool progressShown_ = false;  // the running sweep has reported its progress
  LegendWindow* legend_ = nullptr;
  HistoryDialog* history_ = nullptr;
  ChartData overlay_;
  std::optional<std::int64_t> overlaidRun_;
  // The connected analyzer's serial number as of the last moment the window could read it.
  std::string analyzerSerial_;
  std::map<Command, QAction*> actions_;
  QActionGroup* inputGroup_ = nullptr;
  StatusLine statusLine_;
  QPoint pointer_;
  QTimer titleTimer_;

  int selectedSetting_ = -1;
  int inputSelect_ = 0;  // 0 Auto Select, else the input in the menu's numbering
  // The path the last run measures or measured last: reported for paths 1 to 3, known from the
  // points and from the run's start for path 0. Auto Select shows it.
  std::uint32_t measuredPath_ = 0;
  std::uint32_t displayedPath_ = 0;

  std::thread worker_;
  // Counts the runs started, so that an answer given after its run has ended is known as such.
  int runNumber_ = 0;
  // The parameters dialog's figures as the running acquisition started.
  RunFigures runFigures_;
  // Set from the operator's abort until the worker has ended. The flag is raised again with every
  // notification and every interval, since a run clears it once when its sweep begins.
  bool abortRequested_ = false;
  QTimer abortTimer_;
  // Exit or close was confirmed during an acquisition: the window closes when the worker ends.
  bool closeRequested_ = false;
  bool exitCommand_ = false;  // the close comes from Exit, not from the title bar
  bool destroying_ = false;
};

}  // namespace ui
