#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <functional>

#include "acquisition/acquire.h"
#include "acquisition/acquisition_state.h"
#include "acquisition/report_sections.h"
#include "acquisition/value_file.h"
#include "app/entry.h"
#include "app/settings.h"
#include "instruments/analyzer_control.h"
#include "instruments/frequency_sweep.h"
#include "output/console_output.h"
#include "results/run_recorder.h"
#include "ui/chart_view.h"
#include "ui/history_dialog.h"
#include "ui/legend_window.h"
#include "ui/parameters_dialog.h"
#include "ui/settings_store.h"

namespace ui {
namespace {

constexpr const char* kAbortQuestion =
    "The software is still acquiring correction data.\n\nAre you sure you want to abort?";
constexpr const char* kAbortTooLate =
    "The acquisition had already ended when the abort was confirmed.\n\nNothing was aborted.";
constexpr const char* kFileFilter = "CSV files (*.csv);;All files (*.*)";
constexpr const char* kUnsavedQuestion =
    "The correction data on screen are in no value file.\n\nSave them before they are replaced?";
constexpr int kAbortInterval = 100;  // ms
// The transcript pane keeps the last lines of long runs only.
constexpr int kTranscriptLines = 20000;
constexpr const char* kWindowGroup = "Window";

// The verdict's colours: green for a complete run without NOT OK points, yellow with them, red
// for a failed or aborted run.
QString VerdictStyle(const QString& line) {
  const char* background = "#f4c7c3";
  if (line.startsWith("Verdict: COMPLETE")) {
    background = line.contains("none NOT OK") ? "#c8e6c9" : "#fff3b0";
  }
  return QString("QLabel { background: %1; padding: 6px; }").arg(background);
}

QColor ConsoleTextColor(output::ConsoleColor color) {
  switch (color) {
    case output::ConsoleColor::Error: return QColor(190, 0, 0);
    case output::ConsoleColor::Success: return QColor(0, 130, 0);
    case output::ConsoleColor::Warning: return QColor(150, 110, 0);
    case output::ConsoleColor::Normal: break;
  }
  return QColor(Qt::black);
}

QMessageBox::Icon BoxIcon(output::MessageBoxIcon icon) {
  switch (icon) {
    case output::MessageBoxIcon::Information: return QMessageBox::Information;
    case output::MessageBoxIcon::Warning: return QMessageBox::Warning;
    case output::MessageBoxIcon::Error: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace

std::uint32_t PathOfInput(int input) {
  switch (input) {
    case 2: return 2;   // Bypass 75
    case 3: return 1;   // Filter 50
    case 4: return 3;   // Filter 75
    default: return 0;  // Bypass 50
  }
}

MainWindow::MainWindow() {
  setWindowTitle(app::kTitleText);
  setCentralWidget(CreateCentralArea());
  connect(view_, &ChartView::pointerMoved, this, &MainWindow::PointerMoved);
  connect(view_, &ChartView::pointerLeft, this, &MainWindow::PointerLeft);
  titleTimer_.setSingleShot(true);
  titleTimer_.setInterval(static_cast<int>(kTitleUpdateInterval) + 10);
  connect(&titleTimer_, &QTimer::timeout, this, &MainWindow::ShowPointerTitle);
  CreateMenus();
  actions_.at(kCommandChangeInput)->setEnabled(false);  // until a run sweeps a preselector
  connect(&ScanThread::Get(), &ScanThread::ended, this, &MainWindow::UpdateCommands);
  UpdateCommands();
  CreateTranscriptPane();
  statusBar();  // in place from the start, so that the chart does not shrink when a run begins
  RestoreWindowGeometry();
  RestoreRememberedRunOptions();
  RestoreResultDatabase();

  abortTimer_.setInterval(kAbortInterval);
  connect(&abortTimer_, &QTimer::timeout, this, [] { acquisition::AbortAcquisition(); });

  chart_.grid = CopySettingGrid(instruments::GetAnalyzer());
  analyzerSerial_ = instruments::GetAnalyzer().GetSerialNumber();
  app::GetStartupState().mainWindow = this;
}

MainWindow::~MainWindow() {
  destroying_ = true;
  if (AcquisitionRunning()) {
    // Serve the worker's notifications until it has ended; only then may the list and the
    // instruments go.
    RequestAbort();
    QEventLoop loop;
    connect(this, &MainWindow::acquisitionFinished, &loop, &QEventLoop::quit);
    if (AcquisitionRunning()) loop.exec();
  }
  if (ScanThread::Get().Running()) {
    // A cancelled scan ends by its own time-outs; the instruments must outlast it.
    QEventLoop loop;
    connect(&ScanThread::Get(), &ScanThread::ended, &loop, &QEventLoop::quit);
    loop.exec();
  }
  output::SetConsoleMirror({});
  app::GetStartupState().mainWindow = nullptr;
}

QWidget* MainWindow::CreateCentralArea() {
  auto* area = new QWidget(this);
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  verdict_ = new QLabel(area);
  verdict_->setObjectName("verdict");
  verdict_->setWordWrap(true);
  verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the paths can be copied
  verdict_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));  // the paths align
  verdict_->hide();
  layout->addWidget(verdict_);
  view_ = new ChartView(&chart_, area);
  layout->addWidget(view_, 1);
  return area;
}

void MainWindow::CreateTranscriptPane() {
  transcriptDock_ = new QDockWidget("Transcript", this);
  transcriptDock_->setObjectName("transcriptDock");
  transcript_ = new QPlainTextEdit(transcriptDock_);
  transcript_->setObjectName("transcript");
  transcript_->setReadOnly(true);
  transcript_->setMaximumBlockCount(kTranscriptLines);
  transcript_->setFont(QFont("Monospace"));
  transcriptDock_->setWidget(transcript_);
  addDockWidget(Qt::BottomDockWidgetArea, transcriptDock_);
  // Whatever thread prints, the text reaches the pane in order through the window's queue; the
  // printer never waits for the window.
  output::SetConsoleMirror([this](std::string_view text, output::ConsoleColor color) {
    const QString copy = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    QMetaObject::invokeMethod(
        this, [this, copy, color] { AppendTranscript(copy, static_cast<int>(color)); },
        Qt::QueuedConnection);
  });
}

void MainWindow::AppendTranscript(const QString& text, int color) {
  QScrollBar* bar = transcript_->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  QTextCursor cursor(transcript_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(ConsoleTextColor(static_cast<output::ConsoleColor>(color)));
  cursor.insertText(text, format);
  if (atEnd) bar->setValue(bar->maximum());  // follows the run unless the operator scrolled up
  // Until the sweep reports its progress, the status bar names the step the run is at.
  if (AcquisitionRunning() && !progressShown_) {
    const QString step = transcript_->document()->lastBlock().text().trimmed();
    if (!step.isEmpty() && !step.startsWith("===")) statusBar()->showMessage(step);
  }
}

void MainWindow::RestoreWindowGeometry() {
  const QVariant geometry = ReadWindowSetting(kWindowGroup, "Geometry");
  if (!geometry.isValid() || !restoreGeometry(geometry.toByteArray())) {
    resize(kDefaultWidth, kDefaultHeight);
  }
  const QVariant state = ReadWindowSetting(kWindowGroup, "State");
  if (state.isValid()) restoreState(state.toByteArray());
}

void MainWindow::RememberWindowGeometry() {
  WriteWindowSetting(kWindowGroup, "Geometry", saveGeometry());
  WriteWindowSetting(kWindowGroup, "State", saveState());
}

bool MainWindow::ConfirmDiscardUnsaved() {
  const output::CorrectionPoint* list = app::GetStartupState().correctionPointList;
  if (pointsSaved_ || list == nullptr || list->first == nullptr) return true;
  const QMessageBox::StandardButton answer = QMessageBox::warning(
      this, "Attention!", kUnsavedQuestion,
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  if (answer == QMessageBox::Discard) return true;
  if (answer == QMessageBox::Save) {
    Save();
    return pointsSaved_;
  }
  return false;
}

QAction* MainWindow::AddCommand(QMenu* menu, const QString& text, Command command,
                                void (MainWindow::*slot)(), const QKeySequence& shortcut) {
  QAction* action = menu->addAction(text);
  action->setData(static_cast<int>(command));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  connect(action, &QAction::triggered, this, slot);
  actions_[command] = action;
  return action;
}

void MainWindow::CreateMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  connect(file, &QMenu::aboutToShow, this, &MainWindow::UpdateCommands);
  AddCommand(file, "&Open", kCommandOpen, &MainWindow::Open, QKeySequence("Ctrl+O"));
  AddCommand(file, "&Save", kCommandSave, &MainWindow::Save, QKeySequence("Ctrl+S"));
  file->addSeparator();
  AddCommand(file, "E&xit", kCommandExit, &MainWindow::Exit, QKeySequence("Ctrl+X"));

  QMenu* acquisition = menuBar()->addMenu("&Correction data acquisition");
  AddCommand(acquisition, "&Start", kCommandStart, &MainWindow::StartAcquisition,
             QKeySequence("Ctrl+T"));
  AddCommand(acquisition, "Sto&p", kCommandStop, &MainWindow::StopAcquisition,
             QKeySequence("Ctrl+P"));
  acquisition->addSeparator();
  AddCommand(acquisition, "Pa&rameters ...", kCommandParameters, &MainWindow::ShowParameters,
             QKeySequence("Ctrl+R"));
  AddCommand(acquisition, "&Legend ...", kCommandLegend, &MainWindow::ShowLegend,
             QKeySequence("Ctrl+L"));
  acquisition->addSeparator();
  AddCommand(acquisition, "&History ...", kCommandHistory, &MainWindow::ShowHistory,
             QKeySequence("Ctrl+H"));
  AddCommand(acquisition, "Remove &overlay", kCommandRemoveOverlay, &MainWindow::RemoveOverlay);

  QMenu* input = menuBar()->addMenu("Input Select");
  inputGroup_ = new QActionGroup(this);
  const struct {
    const char* text;
    Command command;
    int input;
  } inputs[] = {{"Auto Select", kCommandAutoSelect, 0},
                {"Bypass 50", kCommandBypass50, 1},
                {"Bypass 75", kCommandBypass75, 2},
                {"Filter 50", kCommandFilter50, 3},
                {"Filter 75", kCommandFilter75, 4}};
  for (const auto& item : inputs) {
    QAction* action = input->addAction(item.text);
    action->setData(static_cast<int>(item.command));
    action->setCheckable(true);
    action->setChecked(item.input == 0);
    inputGroup_->addAction(action);
    connect(action, &QAction::triggered, this, [this, i = item.input] { SelectInput(i); });
    actions_[item.command] = action;
    if (item.input == 0) input->addSeparator();
  }
  input->addSeparator();
  AddCommand(input, "Change Input", kCommandChangeInput, &MainWindow::ChangeInput);

  // Help sits at the right end of the menu bar.
  auto* helpBar = new QMenuBar(menuBar());
  QMenu* help = helpBar->addMenu("&Help");
  QAction* about = AddCommand(help, "A&bout ...", kCommandAbout, &MainWindow::ShowAbout);
  about->setShortcuts(
      {QKeySequence(Qt::ALT | Qt::Key_Slash), QKeySequence(Qt::ALT | Qt::Key_Question)});
  about->setShortcutContext(Qt::ApplicationShortcut);
  addAction(about);  // its shortcuts work while the corner menu is closed
  menuBar()->setCornerWidget(helpBar, Qt::TopRightCorner);
}

// --- The worker's side: every call waits for the window thread. ---

void MainWindow::RunInWindowThread(const std::function<void()>& call) {
  const std::function<void()> handle = [this, &call] {
    // A run clears the abort flag once as its sweep begins: an abort asked for before then holds
    // only if it is raised again, and every notification is a moment the worker waits for.
    if (abortRequested_) acquisition::AbortAcquisition();
    call();
  };
  if (QThread::currentThread() == thread()) {
    handle();
  } else {
    QMetaObject::invokeMethod(this, handle, Qt::BlockingQueuedConnection);
  }
}

void MainWindow::SetTitle(const std::string& text) {
  const QString title = QString::fromStdString(text);
  RunInWindowThread([this, &title] { setWindowTitle(title); });
}

std::intptr_t MainWindow::Send(std::uint32_t message, const char* text) {
  const QString copy = text != nullptr ? QString::fromUtf8(text) : QString();
  RunInWindowThread([this, message, &copy] { HandleStatus(message, copy); });
  return 0;
}

void MainWindow::ShowMessageBox(std::string_view text, std::string_view title,
                                output::MessageBoxIcon icon) {
  const QString boxText = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  const QString boxTitle = QString::fromUtf8(title.data(), static_cast<int>(title.size()));
  RunInWindowThread([&] { ShowBox(this, BoxIcon(icon), boxTitle, boxText); });
}

void MainWindow::SetChartFrequencyAxis(double start, double stop) {
  RunInWindowThread([this, start, stop] {
    TakeChartData();  // the run has just configured the analyzer's grid
    const app::ChartScale scale = app::GetChartScale();
    SetChartScale(view_, start, stop, scale.minValue, scale.maxValue);
    // A run begins with path 0, which no notification announces.
    PathMeasured(0);
  });
}

void MainWindow::ShowProgress(std::string_view text) {
  const QString line = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  RunInWindowThread([this, &line] {
    progressShown_ = true;
    statusBar()->showMessage(line);
  });
}

void MainWindow::ShowVerdict(std::string_view line, std::string_view files) {
  // The status bar's progress ends with the verdict's line; above the chart it stays with the
  // files' paths until the next run starts.
  const QString verdict = QString::fromUtf8(line.data(), static_cast<int>(line.size()));
  QString paths = QString::fromUtf8(files.data(), static_cast<int>(files.size())).trimmed();
  RunInWindowThread([this, &verdict, &paths] {
    statusBar()->showMessage(verdict);
    verdict_->setStyleSheet(VerdictStyle(verdict));
    verdict_->setText(paths.isEmpty() ? verdict : verdict + "\n" + paths);
    verdict_->show();
  });
}

void MainWindow::HandleStatus(std::uint32_t message, const QString& text) {
  switch (message) {
    case output::WM_REDRAW_CURVES:
      SweepReported();
      TakeChartData();
      if (!chart_.points.empty()) PathMeasured(chart_.points.back().path);
      view_->update();
      emit curvesChanged();
      return;
    case output::WM_SHOW_MESSAGE: ShowBox(this, QMessageBox::Information, "Message", text); return;
    case output::WM_SHOW_ERROR: ShowBox(this, QMessageBox::Critical, "Error", text); return;
    default:
      if (message >= output::WM_INPUT_PATH && message <= output::WM_INPUT_PATH + 3) {
        SweepReported();
        InputReported(static_cast<int>(message - output::WM_INPUT_PATH) + 1);
      }
  }
}

void MainWindow::SweepReported() {
  // The worker waits in its notification, so the analyzer may be read.
  if (AcquisitionRunning() && instruments::GetAnalyzer().HasPreselector()) {
    actions_.at(kCommandChangeInput)->setEnabled(true);
  }
}

void MainWindow::InputReported(int input) { PathMeasured(PathOfInput(input)); }

void MainWindow::PathMeasured(std::uint32_t path) {
  measuredPath_ = path;
  if (inputSelect_ != 0 || displayedPath_ == path) return;
  displayedPath_ = path;
  ShowCurves();
}

void MainWindow::TakeChartData() {
  CopyNewPoints(app::GetStartupState().correctionPointList, &chart_.points);
  chart_.grid = CopySettingGrid(instruments::GetAnalyzer());
  analyzerSerial_ = instruments::GetAnalyzer().GetSerialNumber();
  if (legend_ != nullptr) legend_->SetGrid(chart_.grid);
}

void MainWindow::ShowCurves() {
  view_->ShowCurves(selectedSetting_, displayedPath_);
  if (legend_ != nullptr) legend_->SetSelection(selectedSetting_);
  UpdateCommands();  // the points on screen may be others now: Save follows them
}

void MainWindow::UpdateCommands() {
  const bool running = AcquisitionRunning();
  // The list is read only while no worker appends to it.
  const output::CorrectionPoint* list = app::GetStartupState().correctionPointList;
  const bool points = !running && list != nullptr && list->first != nullptr;
  // A scan that the dialog stopped waiting for still uses the instruments until it ends.
  const bool scanning = ScanThread::Get().Running();
  actions_.at(kCommandStart)->setEnabled(!running && !scanning);
  actions_.at(kCommandParameters)->setEnabled(!scanning);
  actions_.at(kCommandStop)->setEnabled(running && !abortRequested_);
  actions_.at(kCommandOpen)->setEnabled(!running);
  actions_.at(kCommandSave)->setEnabled(points);
  actions_.at(kCommandRemoveOverlay)->setEnabled(overlaidRun_.has_value());
}

// --- Commands ---

void MainWindow::Open() {
  if (AcquisitionRunning()) {
    // The worker appends to the list that Open would replace.
    ShowBox(this, QMessageBox::Warning, "Attention!",
            "Correction data are being acquired.\n\nOpen a value file when the acquisition has "
            "ended.");
    return;
  }
  if (!ConfirmDiscardUnsaved()) return;
  const QString fileName = QFileDialog::getOpenFileName(this, "Open file", QString(), kFileFilter);
  if (!fileName.isEmpty()) OpenValueFile(fileName);
}

void MainWindow::OpenValueFile(const QString& fileName) {
  // Read into a list of its own: a file that cannot be read leaves what is on screen.
  auto* list = new output::CorrectionPoint{};
  // The reader widens the frequency limits to the points it reads.
  acquisition::FrequencyBounds bounds{2e10, 0.0};
  acquisition::ValueFileOrigin origin;
  if (!acquisition::ReadCsvFile(this, fileName.toStdString(), list, &bounds, &origin)) {
    delete list;  // the reader leaves a refused file's list as it was: a fresh head
    return;
  }
  app::StartupState& state = app::GetStartupState();
  app::FreeCorrectionPoints();
  state.correctionPointList = list;
  state.valueFileHeader = origin.header;
  chart_.points.clear();
  selectedSetting_ = -1;
  if (bounds.lower <= bounds.upper) {
    const app::ChartScale scale = app::GetChartScale();
    SetChartScale(view_, bounds.lower, bounds.upper, scale.minValue, scale.maxValue);
  }
  // The points are drawn with the grid of the analyzer that wrote them; the connected one may be
  // another model and is left as it is.
  CopyNewPoints(state.correctionPointList, &chart_.points);
  chart_.grid = CopySettingGrid(origin.analyzer);
  if (legend_ != nullptr) legend_->SetGrid(chart_.grid);
  pointsSaved_ = true;
  verdict_->hide();  // the verdict was the run's, whose points are gone
  ShowCurves();
}

void MainWindow::Save() {
  if (AcquisitionRunning()) {
    // The worker is still appending to the list that would be written.
    ShowBox(this, QMessageBox::Warning, "Attention!",
            "Correction data are being acquired.\n\nSave the values when the acquisition has "
            "ended.");
    return;
  }
  const output::CorrectionPoint* list = app::GetStartupState().correctionPointList;
  if (list == nullptr || list->first == nullptr) {
    ShowBox(this, QMessageBox::Warning, "Attention!", "There is no data which could be saved!");
    return;
  }
  const QString fileName =
      QFileDialog::getSaveFileName(this, "Save values", ProposedValueFileName(), kFileFilter);
  if (!fileName.isEmpty()) SaveValueFile(fileName);
}

std::string MainWindow::ShownSerialNumber() const {
  const app::StartupState& state = app::GetStartupState();
  // The worker frees the list, and with it the opened file's header, as a run starts.
  if (!AcquisitionRunning() && state.valueFileHeader) {
    instruments::AnalyzerControl writer;
    writer.ConfigureModel(state.valueFileHeader->analyzerIdentification);
    return writer.GetSerialNumber();
  }
  // A run or a scan may be identifying the analyzer just now.
  if (AcquisitionRunning() || ScanThread::Get().Running()) return analyzerSerial_;
  return instruments::GetAnalyzer().GetSerialNumber();
}

QString MainWindow::ProposedValueFileName() const {
  // The name a run gives its value file, after the analyzer that measured the points on screen.
  const std::string serialNumber = ShownSerialNumber();
  if (serialNumber.empty()) return QString();
  return QString::fromStdString(acquisition::ResultFileBase(serialNumber) + ".csv");
}

QString WithValueFileSuffix(const QString& fileName) {
  // Open shows only "*.csv": a name without a suffix would hide the file from it.
  if (!QFileInfo(fileName).suffix().isEmpty()) return fileName;
  return fileName + (fileName.endsWith('.') ? "csv" : ".csv");
}

void MainWindow::SaveValueFile(const QString& fileName) {
  // A failed write has told the operator in a box; the file there is left as it was.
  const app::StartupState& state = app::GetStartupState();
  if (acquisition::WriteCsvFile(this, WithValueFileSuffix(fileName).toStdString(),
                                state.correctionPointList,
                                state.valueFileHeader ? &*state.valueFileHeader : nullptr)) {
    pointsSaved_ = true;
  }
}

void MainWindow::Exit() {
  exitCommand_ = true;
  close();
  exitCommand_ = false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (AcquisitionRunning()) {
    const int run = runNumber_;
    if (closeRequested_ || !ConfirmAbort(exitCommand_ ? "Achtung!" : "Attention!")) {
      event->ignore();
      return;
    }
    // The question lets the window serve the worker, so the run may have ended meanwhile: then
    // the window simply closes, and nothing stays armed for a later run.
    if (AcquisitionRunning()) {
      event->ignore();
      if (run != runNumber_) {
        TellAbortTooLate();
        return;
      }
      // Abort, keep serving the worker, and close once it has ended (WorkerEnded).
      closeRequested_ = true;
      RequestAbort();
      return;
    }
  }
  if (!ConfirmDiscardUnsaved()) {
    event->ignore();
    return;
  }
  app::SaveSettings();
  RememberWindowGeometry();
  if (legend_ != nullptr) legend_->close();
  if (history_ != nullptr) history_->close();
  event->accept();
}

void MainWindow::StartAcquisition() {
  if (AcquisitionRunning() || !ConfirmDiscardUnsaved()) return;
  app::StartupState& state = app::GetStartupState();
  verdict_->hide();
  transcript_->clear();
  progressShown_ = false;
  statusBar()->clearMessage();
  chart_.points.clear();  // the worker starts by freeing the list
  view_->update();
  runFigures_ = CurrentRunFigures();
  // Set before the thread starts, so that the worker's clearing is its last word.
  state.workerThread = reinterpret_cast<std::uintptr_t>(&worker_);
  ++runNumber_;
  worker_ = std::thread([this] {
    app::StartupState& state = app::GetStartupState();
    // An exception must not escape the thread (that would end the process), nor keep the window
    // from taking the worker back.
    try {
      app::RunAcquisitionThread();
    } catch (const std::exception& error) {
      app::ReportInternalError(error.what());
      state.workerThread = 0;
    } catch (...) {
      app::ReportInternalError("unknown exception");
      state.workerThread = 0;
    }
    QMetaObject::invokeMethod(
        this, [this] { WorkerEnded(); }, Qt::QueuedConnection);
  });
  UpdateCommands();
}

void MainWindow::StopAcquisition() {
  if (!AcquisitionRunning() || abortRequested_) return;
  const int run = runNumber_;
  if (!ConfirmAbort("Attention!")) return;
  // The run may have ended while the question was open; an abort armed now would end the next.
  if (AcquisitionRunning() && run == runNumber_) {
    RequestAbort();
  } else {
    TellAbortTooLate();
  }
}

void MainWindow::TellAbortTooLate() {
  ShowBox(this, QMessageBox::Information, "Attention!", kAbortTooLate);
}

bool MainWindow::ConfirmAbort(const char* title) {
  return QMessageBox::question(this, title, kAbortQuestion, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void MainWindow::RequestAbort() {
  abortRequested_ = true;
  acquisition::AbortAcquisition();
  abortTimer_.start();
  UpdateCommands();
}

void MainWindow::WorkerEnded() {
  worker_.join();
  actions_.at(kCommandChangeInput)->setEnabled(false);
  abortTimer_.stop();
  abortRequested_ = false;
  TakeChartData();
  pointsSaved_ = chart_.points.empty() || acquisition::GetAcquisitionState().verdict.valuesWritten;
  ShowCurves();
  emit acquisitionFinished();
  if (closeRequested_ && !destroying_) {
    closeRequested_ = false;
    close();
  }
}

void MainWindow::ShowParameters() {
  std::optional<RunFigures> running;
  if (AcquisitionRunning()) running = runFigures_;
  ParametersDialog dialog(this, view_, running);
  dialog.exec();
  UpdateCommands();  // a scan may still be ending
}

void MainWindow::ShowLegend() {
  if (legend_ == nullptr) {
    legend_ = new LegendWindow(this);
    connect(legend_, &LegendWindow::selectionChanged, this, [this](int selected) {
      selectedSetting_ = selected;
      ShowCurves();
    });
  }
  legend_->SetGrid(chart_.grid);
  legend_->SetSelection(selectedSetting_);
  legend_->show();
  legend_->raise();
}

void MainWindow::ShowHistory() {
  if (history_ == nullptr) {
    history_ = new HistoryDialog(this);
    connect(history_, &HistoryDialog::overlayChosen, this,
            [this](std::shared_ptr<const RunOverlay> overlay) { ShowOverlay(*overlay); });
  }
  // Read afresh at every opening: the analyzer, the setting and the runs may have changed.
  history_->List(results::RecordingLocation(), ShownSerialNumber());
  history_->show();
  history_->raise();
}

void MainWindow::ShowOverlay(const RunOverlay& overlay) {
  overlay_ = overlay.chart;
  overlaidRun_ = overlay.id;
  view_->SetOverlay(&overlay_);
  statusBar()->showMessage(QString("Run %1 of analyzer %2 is drawn dashed for comparison.")
                               .arg(overlay.id)
                               .arg(QString::fromStdString(overlay.serialNumber)));
  UpdateCommands();
}

void MainWindow::RemoveOverlay() {
  view_->SetOverlay(nullptr);
  overlaidRun_.reset();
  overlay_ = ChartData{};
  statusBar()->clearMessage();
  UpdateCommands();
}

void MainWindow::ShowAbout() {
  QDialog about(this);
  about.setWindowTitle("About");
  auto* layout = new QVBoxLayout(&about);
  auto* icon = new QLabel(&about);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  layout->addWidget(icon);
  layout->addWidget(new QLabel("DXQ Correction data acquisition", &about));
  auto* version = new QLabel(kAboutVersion, &about);
  version->setObjectName("version");
  layout->addWidget(version);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
  connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
  layout->addWidget(buttons);
  about.exec();
}

void MainWindow::SelectInput(int input) {
  inputSelect_ = input;
  if (input != 0) {
    displayedPath_ = PathOfInput(input);
  } else {
    displayedPath_ = measuredPath_;
  }
  static constexpr Command kItems[] = {kCommandAutoSelect, kCommandBypass50, kCommandBypass75,
                                       kCommandFilter50, kCommandFilter75};
  actions_.at(kItems[input])->setChecked(true);
  ShowCurves();
}

void MainWindow::ChangeInput() { instruments::SkipRange() = true; }

void MainWindow::PointerMoved(int x, int y) {
  pointer_ = QPoint(x, y);
  ShowPointerTitle();
}

void MainWindow::ShowPointerTitle() {
  const ShownCurves shown{&chart_, view_->Selected(), view_->Path()};
  if (const std::optional<std::string> title = statusLine_.PointerMoved(
          AcquisitionRunning(), view_->ClientRect(), pointer_.x(), pointer_.y(), shown)) {
    titleTimer_.stop();
    setWindowTitle(QString::fromStdString(*title));
  } else if (!titleTimer_.isActive()) {
    titleTimer_.start();  // a pointer that stops now is still shown where it stopped
  }
}

void MainWindow::PointerLeft() {
  titleTimer_.stop();
  setWindowTitle(QString::fromStdString(StatusLine::PointerLeft(AcquisitionRunning())));
}

}  // namespace ui
