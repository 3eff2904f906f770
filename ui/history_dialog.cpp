/*
 * Lists recorded runs from a result store in a dialog table and loads one chosen run as a chart
 * overlay, with each store access done on a worker thread. ReadHistory and ReadRunOverlay open the
 * store and turn each failure or std::exception into an error value, so those exceptions don't
 * escape the worker. The dialog's Read starts one reader thread whose work returns a closure. The
 * thread posts that closure back to the dialog's event queue, where ReadEnded joins the thread,
 * runs the closure and then starts any request that waited in pending_. List sets the location and
 * serial number that ListAgain and OverlayChosenRun later read.
 */
#include "ui/history_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "results/run_recorder.h"
#include "results/value_file_record.h"

namespace ui {
namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Both the table's column count and its header come from this list, so they can't disagree;
// HistoryRowTexts must give its texts in the same order.
const QStringList& ColumnTitles() {
  static const QStringList titles = {"Run", "Time", "Serial number", "Model", "Outcome", "Bench"};
  return titles;
}

// startTime is in seconds since the epoch and is shown in the local time zone on a 24-hour clock.
QString RunTime(std::int64_t startTime) {
  return QDateTime::fromSecsSinceEpoch(startTime).toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

// The store's description is filled as soon as the store opens, so a failed ListRuns still leaves
// it set beside the error.
HistoryListing ReadHistory(const std::string& location, const std::string& serialNumber,
                           const results::StoreTimeouts& timeouts) {
  HistoryListing listing;
  try {
    results::Result<std::unique_ptr<results::ResultStore>> store =
        results::OpenResultStore(location, timeouts);
    if (!store) {
      listing.error = store.error();
      return listing;
    }
    listing.store = (*store)->Describe();
    // ListAgain passes an empty serial number when the operator asks for the runs of every
    // analyzer.
    results::Result<std::vector<results::RunSummary>> runs = (*store)->ListRuns(serialNumber);
    if (!runs) {
      listing.error = runs.error();
      return listing;
    }
    listing.runs = std::move(*runs);
  } catch (const std::exception& error) {
    // The reader's thread must not end the process; the view shows what happened.
    listing.error = std::string("Couldn't read the run history: ") + error.what();
  }
  return listing;
}

// One text per column, in ColumnTitles order: id, start time, serial, model, outcome word, host.
QStringList HistoryRowTexts(const results::RunSummary& run) {
  return {QString::number(run.id),
          RunTime(run.startTime),
          Text(run.serialNumber),
          Text(run.model),
          results::OutcomeWord(run.outcome),
          Text(run.hostName)};
}

// The overlay is filled from a value-file view of the run, and that view is dropped on return.
RunOverlay OverlayOfRun(const results::RunRecord& run) {
  RunOverlay overlay;
  overlay.id = run.id;
  overlay.serialNumber = run.start.serialNumber;
  overlay.startTime = run.start.startTime;
  // The run's points read as its value file would be, with the grid of the model that wrote it.
  const std::unique_ptr<results::ValueFileList> file = results::ValueFileList::OfRun(run);
  CopyNewPoints(file->list(), &overlay.chart.points);
  overlay.chart.grid = CopySettingGrid(file->analyzer());
  return overlay;
}

// Same error shape as ReadHistory, but a caught exception's text names the run, e.g. "Couldn't
// read run 42: ...".
results::Result<RunOverlay> ReadRunOverlay(const std::string& location, results::RunId id,
                                           const results::StoreTimeouts& timeouts) {
  using Read = results::Result<RunOverlay>;
  try {
    results::Result<std::unique_ptr<results::ResultStore>> store =
        results::OpenResultStore(location, timeouts);
    if (!store) return Read::Failure(store.error());
    results::Result<results::RunRecord> run = (*store)->GetRun(id);
    if (!run) return Read::Failure(run.error());
    return OverlayOfRun(*run);
  } catch (const std::exception& error) {
    return Read::Failure(std::string("Couldn't read run ") + std::to_string(id) + ": " +
                         error.what());
  }
}

// Each widget gets this dialog as parent, so Qt deletes it with the dialog; the object names make
// each one findable by name.
HistoryDialog::HistoryDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle("History");
  status_ = new QLabel(this);
  status_->setObjectName("historyStatus");
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // an error can be copied
  allAnalyzers_ = new QCheckBox("Runs of every analyzer", this);
  allAnalyzers_->setObjectName("allAnalyzers");
  // Toggling the box lists again at once, with or without the serial number filter.
  connect(allAnalyzers_, &QCheckBox::toggled, this, &HistoryDialog::ListAgain);

  runs_ = new QTableWidget(0, static_cast<int>(ColumnTitles().size()), this);
  runs_->setObjectName("runs");
  runs_->setHorizontalHeaderLabels(ColumnTitles());
  runs_->setSelectionBehavior(QAbstractItemView::SelectRows);
  runs_->setSelectionMode(QAbstractItemView::SingleSelection);
  runs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  runs_->verticalHeader()->hide();
  runs_->horizontalHeader()->setStretchLastSection(true);
  connect(runs_, &QTableWidget::itemSelectionChanged, this, &HistoryDialog::UpdateControls);
  connect(runs_, &QTableWidget::cellDoubleClicked, this, &HistoryDialog::OverlayChosenRun);

  overlay_ = new QPushButton("Overlay on chart", this);
  overlay_->setObjectName("overlay");
  connect(overlay_, &QPushButton::clicked, this, &HistoryDialog::OverlayChosenRun);
  refresh_ = new QPushButton("Refresh", this);
  refresh_->setObjectName("refresh");
  connect(refresh_, &QPushButton::clicked, this, &HistoryDialog::ListAgain);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("close");
  connect(close, &QPushButton::clicked, this, &QDialog::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(overlay_);
  buttons->addWidget(refresh_);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(allAnalyzers_);
  layout->addWidget(runs_, 1);
  layout->addLayout(buttons);
  resize(720, 420);
  // Both action buttons start disabled, because no row is selected and location_ is still empty.
  UpdateControls();
}

HistoryDialog::~HistoryDialog() {
  // What the reader posts afterwards goes with this object's queue.
  if (reader_.joinable()) reader_.join();
}

// With no serial number the box is checked and disabled, so only the listing of every analyzer is
// possible.
void HistoryDialog::List(const std::string& location, const std::string& serialNumber) {
  location_ = location;
  serialNumber_ = serialNumber;
  {
    const QSignalBlocker quiet(allAnalyzers_);  // one listing, not two
    allAnalyzers_->setChecked(serialNumber.empty());
  }
  allAnalyzers_->setEnabled(!serialNumber.empty());
  ListAgain();
}

void HistoryDialog::ListAgain() {
  // The closure gets copies because the worker thread must not read members that the GUI thread
  // may change meanwhile.
  const std::string location = location_;
  const std::string serialNumber = allAnalyzers_->isChecked() ? std::string() : serialNumber_;
  // Even this message waits behind a running read; otherwise that read's listing would arrive
  // afterwards and replace it.
  if (location == results::kRecordingOff) {
    if (Busy()) {
      pending_ = [this] { ListAgain(); };
      return;
    }
    ShowListing({{}, {}, "Runs are not recorded: the result database is \"off\"."});
    return;
  }
  status_->setText(serialNumber.empty()
                       ? QString("Reading the runs of every analyzer...")
                       : QString("Reading the runs of analyzer %1...").arg(Text(serialNumber)));
  // The work runs on the reader thread and returns the step that touches widgets, which later runs
  // on the GUI thread.
  Read([this, location, serialNumber]() -> std::function<void()> {
    HistoryListing listing = ReadHistory(location, serialNumber);
    return [this, listing = std::move(listing)] { ShowListing(listing); };
  });
}

void HistoryDialog::ShowListing(const HistoryListing& listing) {
  runs_->clearSelection();
  runs_->setRowCount(0);
  if (!listing.error.empty()) {
    status_->setText(Text(listing.error));
  } else {
    // Uses the same filter choice as ListAgain, so the caption names the analyzers that were asked
    // for.
    const bool all = allAnalyzers_->isChecked() || serialNumber_.empty();
    const QString whose =
        all ? QString("every analyzer") : QString("analyzer %1").arg(Text(serialNumber_));
    status_->setText(QString("%1 runs of %2 in %3, newest first.")
                         .arg(listing.runs.size())
                         .arg(whose, Text(listing.store)));
    runs_->setRowCount(static_cast<int>(listing.runs.size()));
    for (int row = 0; row < static_cast<int>(listing.runs.size()); ++row) {
      const results::RunSummary& run = listing.runs[static_cast<std::size_t>(row)];
      const QStringList texts = HistoryRowTexts(run);
      for (int column = 0; column < texts.size(); ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        // Every cell carries the run id, so whichever selected cell comes first yields the same
        // run.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(run.id));
        runs_->setItem(row, column, item);
      }
    }
    runs_->resizeColumnsToContents();
  }
  UpdateControls();
  emit listed();
}

void HistoryDialog::OverlayChosenRun() {
  const QList<QTableWidgetItem*> chosen = runs_->selectedItems();
  // While a read runs, an overlay request is dropped rather than queued behind it.
  if (chosen.isEmpty() || Busy()) return;
  const results::RunId id = chosen.front()->data(Qt::UserRole).toLongLong();
  const std::string location = location_;
  status_->setText(QString("Reading run %1...").arg(id));
  Read([this, location, id]() -> std::function<void()> {
    results::Result<RunOverlay> read = ReadRunOverlay(location, id);
    if (!read) {
      return [this, error = read.error()] {
        status_->setText(Text(error));
        emit overlayFailed();
      };
    }
    // A shared pointer to const lets the closure and each receiver of overlayChosen hold one
    // read-only overlay.
    auto overlay = std::make_shared<const RunOverlay>(std::move(*read));
    return [this, overlay] {
      status_->setText(QString("Run %1 is drawn dashed over the chart's curves.").arg(overlay->id));
      emit overlayChosen(overlay);
    };
  });
}

// Only the newest waiting request is kept: a further call while busy replaces pending_.
void HistoryDialog::Read(std::function<std::function<void()>()> read) {
  if (Busy()) {
    // One read at a time; the operator's latest wish follows.
    pending_ = [this, read] { Read(read); };
    return;
  }
  reader_ = std::thread([this, read] {
    std::function<void()> show = read();
    // The call is queued to this object, so show runs on the thread that owns the dialog and never
    // on the reader.
    QMetaObject::invokeMethod(
        this, [this, show] { ReadEnded(show); }, Qt::QueuedConnection);
  });
  UpdateControls();
}

void HistoryDialog::ReadEnded(const std::function<void()>& show) {
  reader_.join();  // it has posted its last word
  show();
  UpdateControls();
  if (pending_) {
    // pending_ is moved out and cleared before next runs, so a request stored while next runs is
    // not erased.
    const std::function<void()> next = std::move(pending_);
    pending_ = nullptr;
    next();
  }
}

// Overlay needs a selected row and Refresh needs a location; both stay disabled while a read is
// running.
void HistoryDialog::UpdateControls() {
  overlay_->setEnabled(!Busy() && !runs_->selectedItems().isEmpty());
  refresh_->setEnabled(!Busy() && !location_.empty());
}

}  // namespace ui
