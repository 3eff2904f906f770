// The run history's view over a real SQLite store in a scratch folder, filled through the store's
// own calls: its list and filter, what it says about a store it cannot read, and a stored run laid
// over the main window's chart, dashed, following the window's path and setting. Runs in UTC
// (see CMakeLists.txt), so the times it lists are known.
#include "ui/history_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/entry.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "results/run_recorder.h"
#include "results/value_file_record.h"
#include "ui/chart_view.h"
#include "ui/legend_window.h"
#include "ui/main_window.h"
#include "ui/settings_store.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

constexpr int kWait = 15000;  // ms; a read of a local file takes a fraction of it

void ResetAll() {
  platform::ResetProcessState();
  QFile::remove(testing::SettingsFilePath());
}

struct Sample {
  const char* serial;
  const char* model;
  std::int64_t startTime;
  results::Outcome outcome;
  const char* host;
};

std::string Identification(const std::string& model, const std::string& serial) {
  return "Kalvenhoff," + model + "," + serial + ",2.40";
}

results::RunStart StartOf(const Sample& sample) {
  results::RunStart start;
  start.analyzerIdentification = Identification(sample.model, sample.serial);
  start.serialNumber = sample.serial;
  start.model = sample.model;
  start.firmwareVersion = "2.40";
  start.generatorIdentification = "Kalvenhoff,GVX61KA,200117,3.10";
  start.hostName = sample.host;
  start.userName = "operator";
  start.startTime = sample.startTime;
  return start;
}

// Setting k of every point holds `base + step * k` dB.
results::PointResult PointOf(std::uint32_t path, std::uint32_t range, double frequency, double base,
                             double step, std::size_t settings) {
  results::PointResult point{path, range, frequency, {}};
  for (std::size_t k = 0; k < settings; ++k) {
    point.settings.push_back({base + step * static_cast<double>(k), true, true, true});
  }
  return point;
}

results::RunEnd EndOf(const Sample& sample, std::vector<results::PointResult> points) {
  results::RunEnd end;
  end.stopTime = sample.startTime + 600;
  end.outcome = sample.outcome;
  if (sample.outcome == results::Outcome::Failed) end.failureReason = "Value out of tolerance";
  end.valueFileHeader = "v2\n" + Identification(sample.model, sample.serial) +
                        ";B4\nKalvenhoff,GVX61KA,200117,3.10\n10000000.00;6000000000.00;0.00\n";
  end.points = std::move(points);
  return end;
}

// A scratch folder with an SQLite store in it.
class ScratchStore {
 public:
  ScratchStore() : location_((folder_.path() + "/history/results.sqlite").toStdString()) {}

  const std::string& location() const { return location_; }
  QString folder() const { return folder_.path(); }

  results::RunId Record(const Sample& sample, std::vector<results::PointResult> points = {}) {
    results::Result<std::unique_ptr<results::ResultStore>> store =
        results::OpenResultStore(location_);
    if (!store) {
      qWarning("%s", store.error().c_str());
      return 0;
    }
    results::Result<results::RunId> id =
        (*store)->RecordRun(StartOf(sample), EndOf(sample, std::move(points)));
    if (!id) qWarning("%s", id.error().c_str());
    return id ? *id : 0;
  }

 private:
  QTemporaryDir folder_;
  std::string location_;
};

// Five runs of three analyzers on two benches, recorded in another order than their start times.
constexpr Sample kSamples[] = {
    {"100123", "DXQ-6", 1709648200, results::Outcome::Complete, "bench-7"},  // 2024-03-05 14:16:40
    {"100777", "DXQ-3N", 1709651000, results::Outcome::Failed, "bench-2"},   // 2024-03-05 15:03:20
    {"100123", "DXQ-6", 1709734600, results::Outcome::Aborted, "bench-7"},   // 2024-03-06 14:16:40
    {"100123", "DXQ-6", 1709600000, results::Outcome::Imported, "bench-2"},  // 2024-03-05 00:53:20
    {"100555", "DXQ-18", 1709740000, results::Outcome::Incomplete,
     "bench-9"},  // 2024-03-06 15:46:40
};

QStringList RowTexts(const QTableWidget* table, int row) {
  QStringList texts;
  for (int column = 0; column < table->columnCount(); ++column) {
    texts << table->item(row, column)->text();
  }
  return texts;
}

QStringList Expected(results::RunId id, const char* time, const Sample& sample) {
  return {
      QString::number(id), time, sample.serial, sample.model, results::OutcomeWord(sample.outcome),
      sample.host};
}

bool WaitForListing(HistoryDialog& dialog) {
  QSignalSpy listed(&dialog, &HistoryDialog::listed);
  return listed.wait(kWait);
}

// Lists and waits for the list: some listings are shown before List returns.
bool ListAndWait(HistoryDialog& dialog, const std::string& location, const std::string& serial) {
  QSignalSpy listed(&dialog, &HistoryDialog::listed);
  dialog.List(location, serial);
  return !listed.isEmpty() || listed.wait(kWait);
}

// The pixels of one row between two columns that have the colour.
int ColourRun(const QImage& image, int y, int fromX, int toX, const QColor& colour,
              int* longestGap) {
  int count = 0, gap = 0;
  *longestGap = 0;
  for (int x = fromX; x <= toX; ++x) {
    if (image.pixelColor(x, y) == colour) {
      ++count;
      gap = 0;
    } else {
      *longestGap = std::max(*longestGap, ++gap);
    }
  }
  return count;
}

// A dashed line of the colour lies along the row between the columns: much of it in the colour,
// with gaps of several pixels; a solid line would have no gap, a missing one no colour.
bool DashedAlong(const QImage& image, int y, int fromX, int toX, const QColor& colour) {
  int gap = 0;
  const int count = ColourRun(image, y, fromX, toX, colour, &gap);
  const int length = toX - fromX + 1;
  return count >= length / 3 && count <= length * 4 / 5 && gap >= 3;
}

bool AnyOf(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
  }
  return false;
}

constexpr std::size_t kSettings = 6;

// A preselector analyzer's run: on path 0 setting k at k dB from 1 to 3 GHz, on Filter 50 (path 1)
// at -1 - k dB from 3 to 5 GHz. Every value of setting 3 at 1 GHz is out of tolerance.
std::vector<results::PointResult> PreselectorPoints() {
  std::vector<results::PointResult> points;
  for (double gigahertz : {1.0, 2.0, 3.0}) {
    points.push_back(PointOf(0, 0, gigahertz * 1e9, 0.0, 1.0, kSettings));
  }
  points.front().settings[3].inTolerance = false;
  for (double gigahertz : {3.0, 4.0, 5.0}) {
    points.push_back(PointOf(1, 5, gigahertz * 1e9, -1.0, -1.0, kSettings));
  }
  return points;
}

// Opens the window's History and waits for its list.
HistoryDialog* OpenHistory(MainWindow& window) {
  window.Action(kCommandHistory)->trigger();
  HistoryDialog* history = window.History();
  if (history == nullptr || !history->isVisible()) return nullptr;
  if (history->Busy() && !WaitForListing(*history)) return nullptr;
  return history;
}

// Picks the row and overlays it; false when the run did not arrive.
bool Overlay(HistoryDialog& history, int row) {
  history.Runs()->selectRow(row);
  auto* button = history.findChild<QPushButton*>("overlay");
  if (!button->isEnabled()) return false;
  QSignalSpy chosen(&history, &HistoryDialog::overlayChosen);
  button->click();
  return chosen.wait(kWait);
}

// The rows of the run's curves in the window's chart: setting k of a path between its first two
// points, clear of their marks.
class Pixels {
 public:
  explicit Pixels(MainWindow& window) : window_(window) {}
  QImage Render() const { return window_.View()->grab().toImage(); }

  bool Solid(const QImage& image, std::size_t k, std::uint32_t path, const QColor& colour) const {
    const Row row = RowOf(k, path);
    int gap = 0;
    return ColourRun(image, row.y, row.fromX, row.toX, colour, &gap) == row.toX - row.fromX + 1;
  }
  bool Dashed(const QImage& image, std::size_t k, std::uint32_t path, const QColor& colour) const {
    const Row row = RowOf(k, path);
    return DashedAlong(image, row.y, row.fromX, row.toX, colour);
  }
  bool Any(const QImage& image, std::size_t k, std::uint32_t path, const QColor& colour) const {
    const Row row = RowOf(k, path);
    int gap = 0;
    return ColourRun(image, row.y, row.fromX, row.toX, colour, &gap) > 0;
  }

 private:
  struct Row {
    int y, fromX, toX;
  };
  Row RowOf(std::size_t k, std::uint32_t path) const {
    const app::ChartScale scale = app::GetChartScale();
    const PlotArea plot = ComputePlotArea(scale, window_.View()->ClientRect());
    const double value = path == 0 ? static_cast<double>(k) : -1.0 - static_cast<double>(k);
    const double first = path == 0 ? 1e9 : 3e9;
    return {YOf(plot, scale, value), XOf(plot, scale, first) + 5,
            XOf(plot, scale, first + 1e9) - 5};
  }
  MainWindow& window_;
};
}  // namespace

class HistoryDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ResetAll(); }
  void cleanup() { ResetAll(); }

  // Every run of the store, newest first by start time whatever the order of recording, each with
  // its number, local time, serial number, model, outcome and bench.
  void ListsEveryRunNewestFirstWithItsTexts() {
    ScratchStore store;
    std::vector<results::RunId> ids;
    for (const Sample& sample : kSamples) ids.push_back(store.Record(sample));
    QVERIFY(ids[0] != 0);

    HistoryDialog dialog(nullptr);
    QVERIFY(ListAndWait(dialog, store.location(), ""));
    QVERIFY(!dialog.Busy());
    const QTableWidget* runs = dialog.Runs();
    const QList<QStringList> expected = {
        Expected(ids[4], "2024-03-06 15:46:40", kSamples[4]),
        Expected(ids[2], "2024-03-06 14:16:40", kSamples[2]),
        Expected(ids[1], "2024-03-05 15:03:20", kSamples[1]),
        Expected(ids[0], "2024-03-05 14:16:40", kSamples[0]),
        Expected(ids[3], "2024-03-05 00:53:20", kSamples[3]),
    };
    QCOMPARE(runs->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) QCOMPARE(RowTexts(runs, row), expected[row]);
    QVERIFY2(dialog.Status()->text().contains("every analyzer"),
             qPrintable(dialog.Status()->text()));
    QVERIFY(dialog.Status()->text().contains(QString::fromStdString(store.location())));
  }

  // With a serial number only that analyzer's runs; "every analyzer" lists all of them again, and
  // a serial number without runs lists none.
  void FiltersByTheSerialNumber() {
    ScratchStore store;
    std::vector<results::RunId> ids;
    for (const Sample& sample : kSamples) ids.push_back(store.Record(sample));

    const struct {
      const char* serial;
      std::vector<results::RunId> shown;
    } cases[] = {
        {"100123", {ids[2], ids[0], ids[3]}},
        {"100777", {ids[1]}},
        {"999999", {}},
        {"", {ids[4], ids[2], ids[1], ids[0], ids[3]}},
    };
    HistoryDialog dialog(nullptr);
    auto* all = dialog.findChild<QCheckBox*>("allAnalyzers");
    QVERIFY(all != nullptr);
    for (const auto& c : cases) {
      QVERIFY(ListAndWait(dialog, store.location(), c.serial));
      QCOMPARE(all->isChecked(), std::string(c.serial).empty());
      QList<QString> shown;
      for (int row = 0; row < dialog.Runs()->rowCount(); ++row) {
        shown << dialog.Runs()->item(row, 0)->text();
        QCOMPARE(dialog.Runs()->item(row, 2)->text(), QString(c.serial).isEmpty()
                                                          ? dialog.Runs()->item(row, 2)->text()
                                                          : QString(c.serial));
      }
      QList<QString> expected;
      for (results::RunId id : c.shown) expected << QString::number(id);
      QCOMPARE(shown, expected);
      if (!std::string(c.serial).empty()) {
        QVERIFY(dialog.Status()->text().contains(QString("analyzer ") + c.serial));
        all->setChecked(true);
        QVERIFY(WaitForListing(dialog));
        QCOMPARE(dialog.Runs()->rowCount(), int(std::size(kSamples)));
      }
    }
  }

  // A store that cannot be opened or read leaves the list empty and shows the store's own error
  // text; "off" says that nothing is recorded. None of them ends the program.
  void AStoreThatCannotBeReadShowsItsError() {
    QTemporaryDir folder;
    const QString blocker = folder.path() + "/a-file";
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a folder\n");
    file.close();
    const QString garbage = folder.path() + "/garbage.sqlite";
    QFile bad(garbage);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(4096, 'x'));
    bad.close();

    const struct {
      std::string location;
      QString says;  // the view's text holds it
    } cases[] = {
        // A folder where a file is.
        {(blocker + "/results.sqlite").toStdString(), blocker},
        // A file that is no database.
        {garbage.toStdString(), garbage},
        // A server that refuses the connection at once.
        {"postgresql://127.0.0.1:1/dxq", "127.0.0.1"},
        {"", "empty location"},
        {results::kRecordingOff, "not recorded"},
    };
    HistoryDialog dialog(nullptr);
    for (const auto& c : cases) {
      QVERIFY(ListAndWait(dialog, c.location, "100123"));
      QCOMPARE(dialog.Runs()->rowCount(), 0);
      const QString text = dialog.Status()->text();
      QVERIFY2(text.contains(c.says), qPrintable(text));
      if (c.location != results::kRecordingOff) {
        QCOMPARE(text, QString::fromStdString(ReadHistory(c.location, "100123").error));
      }
      QVERIFY(!dialog.findChild<QPushButton*>("overlay")->isEnabled());
    }
  }

  // The window's History lists the runs of the analyzer whose value file it shows; the run picked
  // there is drawn beneath the file's curves, follows the path and the setting the window shows,
  // and goes with Remove overlay.
  void AStoredRunIsOverlaidAndFollowsTheWindowsSelection() {
    ScratchStore store;
    const results::RunId id = store.Record(kSamples[0], PreselectorPoints());
    QVERIFY(id != 0);
    store.Record(kSamples[1]);  // another analyzer's run, which the window's list leaves out

    // The window shows a value file of the same analyzer: the stored run's own file.
    results::Result<std::unique_ptr<results::ResultStore>> opened =
        results::OpenResultStore(store.location());
    QVERIFY(opened.ok());
    results::Result<results::RunRecord> record = (*opened)->GetRun(id);
    QVERIFY(record.ok());
    const QString valueFile = store.folder() + "/wqt_100123.csv";
    std::ofstream(valueFile.toStdString(), std::ios::binary) << results::ValueFileText(*record);

    // The window records and reads where its setting says.
    RememberResultDatabase(store.location());
    results::SetChosenLocation({});
    MainWindow window;
    QCOMPARE(results::RecordingLocation(), store.location());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenValueFile(valueFile);
    SetChartScale(window.View(), 0.0, 6e9, -20.0, 20.0);
    QCOMPARE(window.ShownSerialNumber(), std::string("100123"));
    QVERIFY(!window.Action(kCommandRemoveOverlay)->isEnabled());

    HistoryDialog* history = OpenHistory(window);
    QVERIFY(history != nullptr);
    QCOMPARE(history->Runs()->rowCount(), 1);
    QCOMPARE(history->Runs()->item(0, 0)->text(), QString::number(id));
    QVERIFY(Overlay(*history, 0));
    QCOMPARE(window.OverlaidRun(), std::optional<std::int64_t>(id));
    QVERIFY(window.View()->Overlay() == &window.OverlayChart());
    QVERIFY(window.Action(kCommandRemoveOverlay)->isEnabled());

    // The run's curves have the colours of its model's settings, as its value file has.
    instruments::AnalyzerControl writer;
    writer.ConfigureModel(Identification(kSamples[0].model, kSamples[0].serial), true);
    QVERIFY(window.OverlayChart().grid == CopySettingGrid(writer));
    const std::vector<QColor> colours = BuildCurvePens(window.OverlayChart().grid);
    QVERIFY(colours.size() >= kSettings);
    const Pixels at(window);

    // Beneath the same run's solid curves: those stay whole, their red mark too.
    const QImage both = at.Render();
    for (std::size_t k = 1; k < kSettings; ++k) {
      QVERIFY2(at.Solid(both, k, 0, colours[k]), qPrintable(QString("setting %1").arg(k)));
    }
    QVERIFY(AnyOf(both, QColor(255, 0, 0)));

    // Filter 50: only path 1's curves, the overlay's as well.
    window.Action(kCommandFilter50)->trigger();
    const QImage filter = at.Render();
    for (std::size_t k = 1; k < kSettings; ++k) {
      QVERIFY(at.Solid(filter, k, 1, colours[k]));
      QVERIFY(!at.Any(filter, k, 0, colours[k]));
    }

    // A setting picked in the legend leaves its curve alone, the overlaid one included.
    window.Action(kCommandBypass50)->trigger();
    window.Action(kCommandLegend)->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window.Legend()));
    const LegendEntry& row = LegendTable()[window.Legend()->Entries().at(2)];
    QTest::mouseClick(window.Legend(), Qt::LeftButton, {}, QPoint(row.click.left + 5, row.sampleY));
    QCOMPARE(window.SelectedSetting(), 2);
    const QImage picked = at.Render();
    QVERIFY(at.Solid(picked, 2, 0, colours[2]));
    for (std::size_t k = 0; k < kSettings; ++k) {
      if (k != 2) QVERIFY(!AnyOf(picked, colours[k]));
    }

    window.Action(kCommandRemoveOverlay)->trigger();
    QVERIFY(!window.OverlaidRun());
    QVERIFY(window.View()->Overlay() == nullptr);
    QVERIFY(!window.Action(kCommandRemoveOverlay)->isEnabled());
    window.Legend()->close();
    history->close();
  }

  // With nothing on screen and no analyzer known, History lists every run; the run picked is drawn
  // alone with dashed lines in its curves' colours, on the path the window shows.
  void AnOverlayAloneIsDashedInItsCurvesColours() {
    ScratchStore store;
    const results::RunId id = store.Record(kSamples[0], PreselectorPoints());
    store.Record(kSamples[1]);
    RememberResultDatabase(store.location());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SetChartScale(window.View(), 0.0, 6e9, -20.0, 20.0);
    QCOMPARE(window.ShownSerialNumber(), std::string());

    HistoryDialog* history = OpenHistory(window);
    QVERIFY(history != nullptr);
    QCOMPARE(history->Runs()->rowCount(), 2);
    QCOMPARE(history->Runs()->item(1, 0)->text(), QString::number(id));  // the older one
    QVERIFY(Overlay(*history, 1));
    QCOMPARE(window.OverlaidRun(), std::optional<std::int64_t>(id));

    const std::vector<QColor> colours = BuildCurvePens(window.OverlayChart().grid);
    const Pixels at(window);
    const QImage image = at.Render();
    for (std::size_t k = 1; k < kSettings; ++k) {
      QVERIFY2(at.Dashed(image, k, 0, colours[k]), qPrintable(QString("setting %1").arg(k)));
      QVERIFY(!at.Any(image, k, 1, colours[k]));
    }
    // Failed values are red only on the window's own curves.
    QVERIFY(!AnyOf(image, QColor(255, 0, 0)));

    window.Action(kCommandFilter75)->trigger();  // path 3: the run has no points there
    const QImage empty = at.Render();
    for (std::size_t k = 0; k < kSettings; ++k) QVERIFY(!AnyOf(empty, colours[k]));
    history->close();
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::HistoryDialogTest)
#include "history_dialog_test.moc"
