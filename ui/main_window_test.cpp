// The main window without instruments: menu, Input Select, the worker's notifications from another
// thread, Save without data, a value file opened and drawn (and written as PNG files for review).
#include "ui/main_window.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "acquisition/correction_data.h"
#include "acquisition/run_options.h"
#include "acquisition/value_file.h"
#include "app/chart_scale.h"
#include "app/entry.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/analyzer_control_test_peer.h"
#include "instruments/frequency_sweep.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "sim/simulated_bench.h"
#include "tests/support/small_file_system.h"
#include "ui/chart_view.h"
#include "ui/legend_window.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

using Box = testing::BoxAnswerer::Box;

bool SameBoxes(const std::vector<Box>& actual, const std::vector<Box>& expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i].title != expected[i].title || actual[i].text != expected[i].text) return false;
  }
  return true;
}

// A value file of a DXQ-18 (three ranges, 17 settings each) with smooth made-up values; a few of
// setting 16 lie above the chart's 20 dB.
struct ValueFile {
  std::string text;
  double highestFrequency = 0.0;  // Hz, as written
};

ValueFile WriteValueFile(const QString& fileName) {
  ValueFile file;
  acquisition::ValueFileHeader header;
  header.analyzerIdentification = "Kalvenhoff,DXQ-18,100005/003,2.40";
  header.analyzerOptions = "B4";
  header.generatorIdentification = "Kalvenhoff,GVX31KA,100012,1.2";
  header.startFrequency = 1e7;
  header.stopFrequency = 1.8e10;
  std::string& text = file.text;
  text = acquisition::ValueFileHeaderText(header);
  const double ranges[3][2] = {{1e7, 6e9}, {5.9e9, 9e9}, {8.9e9, 1.8e10}};
  for (std::uint32_t r = 0; r < 3; ++r) {
    for (double f = ranges[r][0]; f <= ranges[r][1] + 1; f += 2e8) {
      output::CorrectionPoint point;
      point.frequency = f;
      point.range = r;
      for (int s = 0; s < 17; ++s) {
        point.values[s] = 1.0 + 1.3 * s + 1.5 * std::sin(f / 1.7e9 + 0.4 * s) + 0.6 * r;
      }
      text += acquisition::PointLineText(point) + "\n";
      file.highestFrequency = std::max(file.highestFrequency, std::round(f));
    }
  }
  std::ofstream(fileName.toStdString()) << text;
  return file;
}

// A value file of an analyzer with the preselector paths (a DXQ-6): every range of every path
// with three points, each setting its own level.
std::string PreselectorValueFile(const instruments::AnalyzerControl& analyzer) {
  acquisition::ValueFileHeader header;
  header.analyzerIdentification = analyzer.GetIdentification();
  header.analyzerOptions = "B4";
  header.generatorIdentification = "Kalvenhoff,GVX61KA,100012,1.2";
  header.startFrequency = 1e7;
  header.stopFrequency = 6e9;
  std::string text = acquisition::ValueFileHeaderText(header);
  for (std::uint32_t path = 0; path < analyzer.GetPathCount(); ++path) {
    for (std::uint32_t range = 0; range < analyzer.GetRangeCount(path); ++range) {
      const instruments::FrequencyRange span = analyzer.GetRange(range, path);
      for (double f : {span.start + 1e6, (span.start + span.stop) / 2, span.stop}) {
        output::CorrectionPoint point = acquisition::EmptyCorrectionPoint();
        point.frequency = f;
        point.path = path;
        point.range = range;
        const std::size_t used = analyzer.GetSettings(range, path)->size();
        for (std::size_t k = 0; k < used; ++k) point.values[k] = -2.0 + 1.2 * k;
        text += acquisition::PointLineText(point) + "\n";
      }
    }
  }
  return text;
}

std::string FileText(const QString& fileName) {
  std::ifstream file(fileName.toStdString(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines after the four header lines.
QStringList PointLines(const std::string& text) {
  QStringList lines = QString::fromStdString(text).split('\n').mid(4);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // after the last line feed
  return lines;
}

// Answers the first file dialog that opens while it lives: records the name it proposes, then
// chooses `choice` (a path) or cancels when that is empty.
class FileDialogAnswerer : public QObject {
 public:
  explicit FileDialogAnswerer(QString choice) : choice_(std::move(choice)) {
    connect(&timer_, &QTimer::timeout, this, &FileDialogAnswerer::Poll);
    timer_.start(10);
  }
  bool Seen() const { return seen_; }
  const QString& Proposed() const { return proposed_; }

 private:
  void Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible() || seen_) continue;
      seen_ = true;
      // The dialog loads its folder after it shows and selects the proposed name again then:
      // answer once that has settled.
      QTimer::singleShot(200, dialog, [this, dialog] { Answer(dialog); });
    }
  }
  void Answer(QFileDialog* dialog) {
    const QStringList selected = dialog->selectedFiles();
    proposed_ = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
    if (choice_.isEmpty()) {
      dialog->reject();
      return;
    }
    dialog->setDirectory(QFileInfo(choice_).path());
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
      name->setText(QFileInfo(choice_).fileName());
    }
    static_cast<QDialog*>(dialog)->accept();    // QFileDialog::accept, which takes the name
    if (dialog->isVisible()) dialog->reject();  // it refused the name: the test fails, not hangs
  }

  QString choice_;
  QTimer timer_;
  bool seen_ = false;
  QString proposed_;
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { platform::ResetProcessState(); }
  void cleanup() {
    platform::ResetProcessState();
    instruments::SkipRange() = false;
  }

  void TheMenuHasItsTextsAndShortcuts() {
    MainWindow window;
    const struct {
      Command command;
      const char* text;
      QList<QKeySequence> shortcuts;
    } items[] = {
        {kCommandOpen, "&Open", {QKeySequence("Ctrl+O")}},
        {kCommandSave, "&Save", {QKeySequence("Ctrl+S")}},
        {kCommandExit, "E&xit", {QKeySequence("Ctrl+X")}},
        {kCommandStart, "&Start", {QKeySequence("Ctrl+T")}},
        {kCommandStop, "Sto&p", {QKeySequence("Ctrl+P")}},
        {kCommandParameters, "Pa&rameters ...", {QKeySequence("Ctrl+R")}},
        {kCommandLegend, "&Legend ...", {QKeySequence("Ctrl+L")}},
        {kCommandHistory, "&History ...", {QKeySequence("Ctrl+H")}},
        {kCommandRemoveOverlay, "Remove &overlay", {}},
        {kCommandAutoSelect, "Auto Select", {}},
        {kCommandBypass50, "Bypass 50", {}},
        {kCommandBypass75, "Bypass 75", {}},
        {kCommandFilter50, "Filter 50", {}},
        {kCommandFilter75, "Filter 75", {}},
        {kCommandChangeInput, "Change Input", {}},
        {kCommandAbout, "A&bout ...", {QKeySequence("Alt+/"), QKeySequence("Alt+?")}},
    };
    for (const auto& item : items) {
      QAction* action = window.Action(item.command);
      QCOMPARE(action->text(), QString(item.text));
      QCOMPARE(action->shortcuts(), item.shortcuts);
      QCOMPARE(action->data().toInt(), static_cast<int>(item.command));
    }
    QStringList menus;
    for (QAction* menu : window.menuBar()->actions()) menus << menu->text();
    QCOMPARE(menus, (QStringList{"&File", "&Correction data acquisition", "Input Select"}));
    auto* help = qobject_cast<QMenuBar*>(window.menuBar()->cornerWidget(Qt::TopRightCorner));
    QVERIFY(help != nullptr);
    QCOMPARE(help->actions().at(0)->text(), QString("&Help"));
    QCOMPARE(window.windowTitle(), QString("DXQ-Varudavozuvezerizazeve"));

    // A shortcut at work: Ctrl+L opens the legend window.
    window.show();
    window.activateWindow();  // shortcuts go to the active window
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(window.Legend() != nullptr && window.Legend()->isVisible());

    // Change Input ends the path a run sweeps: with none running it is not offered, a reported
    // path does not offer it, and triggered all the same it leaves nothing behind for a run.
    QAction* changeInput = window.Action(kCommandChangeInput);
    QVERIFY(!changeInput->isEnabled());
    window.Send(output::WM_INPUT_PATH + 1, nullptr);
    QVERIFY(!changeInput->isEnabled());
    changeInput->trigger();
    QVERIFY(!instruments::SkipRange().load());
  }

  // The window opens at the size it was closed with, and without one at a size where the chart,
  // the verdict and the status bar have room; the transcript pane keeps whether it was shown.
  void TheWindowKeepsItsGeometry() {
    QFile::remove(testing::SettingsFilePath());
    {
      MainWindow window;
      QCOMPARE(window.size(), QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight));
      QVERIFY(!window.TranscriptPane()->isHidden());
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.resize(1100, 760);
      window.findChild<QDockWidget*>("transcriptDock")->hide();
      QVERIFY(window.close());
    }
    {
      MainWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QCOMPARE(window.size(), QSize(1100, 760));
      QVERIFY(window.findChild<QDockWidget*>("transcriptDock")->isHidden());
    }
    QFile::remove(testing::SettingsFilePath());
  }

  void InputSelectChoosesThePathShown() {
    MainWindow window;
    const auto report = [&window](int input) {
      window.Send(output::WM_INPUT_PATH + static_cast<std::uint32_t>(input - 1), nullptr);
    };
    const auto choose = [&window](Command command) { window.Action(command)->trigger(); };
    const struct {
      const char* step;
      std::function<void()> act;
      std::uint32_t path;
      Command checked;
    } steps[] = {
        {"start", [] {}, 0, kCommandAutoSelect},
        {"input 4 reported", [&] { report(4); }, 3, kCommandAutoSelect},
        {"Bypass 75", [&] { choose(kCommandBypass75); }, 2, kCommandBypass75},
        {"input 3 reported", [&] { report(3); }, 2, kCommandBypass75},
        {"Auto Select", [&] { choose(kCommandAutoSelect); }, 1, kCommandAutoSelect},
        {"Filter 75", [&] { choose(kCommandFilter75); }, 3, kCommandFilter75},
        {"Filter 50", [&] { choose(kCommandFilter50); }, 1, kCommandFilter50},
        {"Bypass 50", [&] { choose(kCommandBypass50); }, 0, kCommandBypass50},
        {"input 2 reported", [&] { report(2); }, 0, kCommandBypass50},
        {"Auto Select again", [&] { choose(kCommandAutoSelect); }, 2, kCommandAutoSelect},
    };
    const Command items[] = {kCommandAutoSelect, kCommandBypass50, kCommandBypass75,
                             kCommandFilter50, kCommandFilter75};
    for (const auto& step : steps) {
      step.act();
      QVERIFY2(window.DisplayedPath() == step.path, step.step);
      for (Command item : items) {
        QVERIFY2(window.Action(item)->isChecked() == (item == step.checked), step.step);
      }
    }
    QCOMPARE(PathOfInput(1), 0u);
    QCOMPARE(PathOfInput(2), 2u);
    QCOMPARE(PathOfInput(3), 1u);
    QCOMPARE(PathOfInput(4), 3u);
  }

  void TheWorkersNotificationsWaitForTheWindow() {
    MainWindow window;
    std::atomic<int> sent{0};
    std::vector<int> sentWhileOpen;
    testing::BoxAnswerer answerer([&](const Box&) {
      sentWhileOpen.push_back(sent);  // how far the sender got while this box was open
      return QMessageBox::Ok;
    });
    std::thread worker([&] {
      window.Send(output::WM_SHOW_ERROR, "Couldn't enable powermeter!");
      ++sent;
      window.Send(output::WM_SHOW_MESSAGE, "Summary");
      ++sent;
      window.ShowMessageBox("Connect the generator with the 75Ohm Input", "Change Input",
                            output::MessageBoxIcon::Information);
      ++sent;
      window.SetTitle("DXQ-Varudavozuvezerizazeve - acquiring correction data...");
      ++sent;
    });
    QTRY_COMPARE_WITH_TIMEOUT(sent.load(), 4, 10000);
    worker.join();
    QVERIFY2(SameBoxes(answerer.Boxes(),
                       {{"Error", "Couldn't enable powermeter!"},
                        {"Message", "Summary"},
                        {"Change Input", "Connect the generator with the 75Ohm Input"}}),
             qPrintable(answerer.Describe()));
    QCOMPARE(sentWhileOpen, (std::vector<int>{0, 1, 2}));
    QCOMPARE(window.windowTitle(),
             QString("DXQ-Varudavozuvezerizazeve - acquiring correction data..."));
  }

  // Save is offered only when there are points to write; chosen without them it does nothing.
  void SaveIsOfferedOnlyWithPoints_data() {
    QTest::addColumn<bool>("withHead");
    QTest::addColumn<bool>("withPoint");
    QTest::newRow("no list") << false << false;
    QTest::newRow("a head without points") << true << false;
    QTest::newRow("a point") << true << true;
  }
  void SaveIsOfferedOnlyWithPoints() {
    QFETCH(bool, withHead);
    QFETCH(bool, withPoint);
    if (withHead) {
      auto* head = new output::CorrectionPoint(acquisition::EmptyCorrectionPoint());
      if (withPoint) head->first = head;  // the head carries the one point
      app::GetStartupState().correctionPointList = head;
    }
    MainWindow window;
    QCOMPARE(window.Action(kCommandSave)->isEnabled(), withPoint);
    if (withPoint) return;  // choosing it would open the file dialog
    testing::BoxAnswerer answerer;
    window.Action(kCommandSave)->trigger();  // a box would be answered before this returns
    QVERIFY2(answerer.Boxes().empty(), qPrintable(answerer.Describe()));
  }

  void StopWithoutAnAcquisitionAsksNothing() {
    MainWindow window;
    testing::BoxAnswerer answerer;
    window.Action(kCommandStop)->trigger();
    QTest::qWait(50);
    QVERIFY(answerer.Boxes().empty());
    QVERIFY(!window.AcquisitionRunning());
  }

  void AboutShowsTheVersion() {
    MainWindow window;
    QString title, version;
    QTimer::singleShot(0, [&] {
      QWidget* about = QApplication::activeModalWidget();
      if (about == nullptr) return;
      title = about->windowTitle();
      if (auto* label = about->findChild<QLabel*>("version")) version = label->text();
      about->close();
    });
    window.Action(kCommandAbout)->trigger();
    QCOMPARE(title, QString("About"));
    QCOMPARE(version, QString("WQT_2.60_00"));
  }

  void AValueFileIsOpenedDrawnAndSavedAgain() {
    const QString folder = QCoreApplication::applicationDirPath();
    const QString fileName = folder + "/main_window_test_values.csv";
    const ValueFile file = WriteValueFile(fileName);
    app::StoreChartScale(0.0, 6e9, -3.0, 20.0);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::string connected = instruments::GetAnalyzer().GetIdentification();
    window.OpenValueFile(fileName);

    QCOMPARE(window.Chart().points.size(), static_cast<std::size_t>(PointLines(file.text).size()));
    // The chart has the grid of the file's DXQ-18; the connected analyzer stays what it was.
    instruments::AnalyzerControl dxq18;
    dxq18.ConfigureModel("Kalvenhoff,DXQ-18,100005/003,2.40");
    QCOMPARE(window.Chart().grid[0].size(), std::size_t{3});
    QVERIFY(window.Chart().grid == CopySettingGrid(dxq18));
    QCOMPARE(instruments::GetAnalyzer().GetIdentification(), connected);
    QCOMPARE(window.SelectedSetting(), -1);
    // The frequency axis spans the file's points; the value axis stays.
    QCOMPARE(app::GetChartScale().minFrequency, 0.0);  // 10 MHz is shown from 0
    QCOMPARE(app::GetChartScale().maxFrequency, file.highestFrequency);
    QCOMPARE(app::GetChartScale().maxValue, 20.0);

    // Curves in their pens, and the arrows of setting 16 above the range, for the eye too.
    window.Action(kCommandLegend)->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window.Legend()));
    const QImage image = window.grab().toImage();
    QVERIFY(image.save(folder + "/main_window.png"));
    QVERIFY(window.Legend()->grab().save(folder + "/legend_window.png"));
    bool red = false, green = false, blue = false;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        red = red || c == QColor(50, 0, 0);
        green = green || c == QColor(0, 80, 0);
        blue = blue || c == QColor(0, 0, 80);
      }
    }
    QVERIFY(red && green && blue);

    // Picking setting 0 in the legend leaves its curve alone.
    const LegendEntry& row0 = LegendTable()[0];
    QTest::mouseClick(window.Legend(), Qt::LeftButton, {},
                      QPoint(row0.click.left + 5, row0.sampleY));
    QCOMPARE(window.SelectedSetting(), 0);
    const QImage alone = window.View()->grab().toImage();
    bool otherPen = false;
    for (int y = 0; y < alone.height(); ++y) {
      for (int x = 0; x < alone.width(); ++x) {
        otherPen = otherPen || alone.pixelColor(x, y) == QColor(0, 80, 0);
      }
    }
    QVERIFY(!otherPen);

    const QString saved = folder + "/main_window_test_saved.csv";
    QFile::remove(saved);
    window.SaveValueFile(saved);
    std::ifstream in(saved.toStdString());
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    QCOMPARE(PointLines(written), PointLines(file.text));
    // With the file's own header: the file again as it was, but for the line feed after the last
    // line, which the writer leaves out.
    QCOMPARE(QString::fromStdString(written), QString::fromStdString(file.text).chopped(1));
  }

  // A DXQ-3N on the simulated bench is connected; the file is a preselector analyzer's. The chart
  // and the legend show the file's grid, the filter paths included, and the connected analyzer
  // keeps its own.
  void AFileOfAnotherAnalyzerIsDrawnWithItsOwnGrid() {
    sim::SimulatedBench bench(*sim::PresetScenario("dxq-3n"), {});
    std::string error;
    QVERIFY2(bench.Start(&error), error.c_str());
    instruments::AnalyzerControl& connected = instruments::GetAnalyzer();
    connected.SetAddress("device://lan/127.0.0.1:" + std::to_string(bench.analyzerPort()), "");
    connected.Connect();
    QVERIFY(connected.Identify(true));
    const std::string identification = connected.GetIdentification();
    const SettingGrid connectedGrid = CopySettingGrid(connected);
    QCOMPARE(connected.GetModel(), std::string("DXQ-3N"));

    instruments::AnalyzerControl writer;
    instruments::AnalyzerControlTestPeer::SetPreselectorInfo(writer, "1:1166.6004.02 100520");
    writer.ConfigureModel("Kalvenhoff,DXQ-6,102310,2.40");
    QVERIFY(writer.HasPreselector());
    QTemporaryDir folder;
    const QString fileName = folder.path() + "/wqt_102310.csv";
    std::ofstream(fileName.toStdString(), std::ios::binary) << PreselectorValueFile(writer);

    app::StoreChartScale(0.0, 6e9, -5.0, 25.0);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenValueFile(fileName);
    QVERIFY(window.Chart().grid == CopySettingGrid(writer));

    // The legend: the bypass path's 6 settings with preamplifier (0 to 25 dB), then its 12
    // without (0 to 55 dB).
    window.Action(kCommandLegend)->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window.Legend()));
    QCOMPARE(window.Legend()->Entries(),
             (std::vector<int>{13, 14, 15, 16, 17, 18, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // Filter 50 draws the filter path's 15 settings, each in its pen.
    window.Action(kCommandFilter50)->trigger();
    QCOMPARE(window.DisplayedPath(), 1u);
    const std::vector<QColor> pens = BuildCurvePens(window.Chart().grid);
    const QImage image = window.View()->grab().toImage();
    std::set<std::size_t> drawn;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        for (std::size_t s = 0; s < pens.size(); ++s) {
          if (c == pens[s]) drawn.insert(s);
        }
      }
    }
    QCOMPARE(drawn.size(), std::size_t{15});
    QVERIFY(image.save(QCoreApplication::applicationDirPath() + "/main_window_filter50.png"));

    QCOMPARE(connected.GetIdentification(), identification);
    QVERIFY(!connected.HasPreselector());
    QVERIFY(CopySettingGrid(connected) == connectedGrid);
    bus::lan::LanCloseAll();
  }

  // Save proposes the run's own name for the values on screen, and a name chosen without a suffix
  // is written with ".csv", where Open's filter shows it.
  void SaveProposesTheRunsNameAndAddsTheSuffix() {
    QTemporaryDir folder;
    const QString opened = folder.path() + "/opened.csv";
    WriteValueFile(opened);  // of the DXQ-18 with serial number 100005/003
    const struct {
      const char* points;
      const char* chosen;
      const char* proposed;
      const char* written;
    } cases[] = {
        {"opened", "values", "wqt_100005_003.csv", "values.csv"},
        {"opened", "values.", "wqt_100005_003.csv", "values.csv"},
        {"measured", "run", "wqt_101234.csv", "run.csv"},
        {"measured", "kept.txt", "wqt_101234.csv", "kept.txt"},
    };
    for (const auto& c : cases) {
      platform::ResetProcessState();
      instruments::GetAnalyzer().ConfigureModel("Kalvenhoff,DXQ-3N,101234,2.40");
      const bool fromFile = std::string(c.points) == "opened";
      if (!fromFile) {
        // A run's points: no header of a file goes with them.
        auto* head = new output::CorrectionPoint(acquisition::EmptyCorrectionPoint());
        head->frequency = 1e9;
        head->values[0] = 2.5;
        head->first = head;
        app::GetStartupState().correctionPointList = head;
      }
      MainWindow window;
      if (fromFile) window.OpenValueFile(opened);
      const QString chosen = folder.path() + "/" + c.chosen;
      FileDialogAnswerer dialog(chosen);
      testing::BoxAnswerer boxes;
      window.Action(kCommandSave)->trigger();
      QVERIFY2(dialog.Seen(), c.chosen);
      QVERIFY2(boxes.Boxes().empty(), qPrintable(boxes.Describe()));
      QCOMPARE(dialog.Proposed(), QString(c.proposed));
      const QString written = folder.path() + "/" + c.written;
      QVERIFY2(QFile::exists(written), qPrintable(written));
      QVERIFY(QDir(folder.path()).entryList(QDir::Files).contains(c.written));
      if (QString(c.written) != QString(c.chosen)) QVERIFY(!QFile::exists(chosen));
      const std::string firstPoint =
          acquisition::PointLineText(*app::GetStartupState().correctionPointList->first);
      QVERIFY(FileText(written).find(firstPoint + "\n") != std::string::npos ||
              FileText(written).ends_with(firstPoint));
      QFile::remove(written);
    }
    QCOMPARE(WithValueFileSuffix("/a.b/values"), QString("/a.b/values.csv"));
    QCOMPARE(WithValueFileSuffix("values.CSV"), QString("values.CSV"));
  }

  // An Open that fails, by the dialog or by the file, leaves the values on screen, their header
  // and their grid as they were.
  void AFailedOpenKeepsWhatIsOnScreen() {
    QTemporaryDir folder;
    const QString good = folder.path() + "/good.csv";
    const ValueFile file = WriteValueFile(good);
    const QString notValues = folder.path() + "/not_values.csv";
    std::ofstream(notValues.toStdString()) << "v1\nsomething else\n";
    const QString empty = folder.path() + "/empty.csv";
    std::ofstream(empty.toStdString()) << "";

    MainWindow window;
    window.OpenValueFile(good);
    const std::size_t shown = window.Chart().points.size();
    QCOMPARE(shown, static_cast<std::size_t>(PointLines(file.text).size()));
    const SettingGrid grid = window.Chart().grid;
    const app::ChartScale scale = app::GetChartScale();

    // Open's dialog takes only a file that exists; a missing one comes the way of a file that
    // went between the dialog and the read.
    const QString missing = folder.path() + "/missing.csv";
    for (const QString& name : {notValues, empty, missing}) {
      testing::BoxAnswerer boxes;
      if (name == missing) {
        window.OpenValueFile(name);
      } else {
        FileDialogAnswerer dialog(name);
        window.Action(kCommandOpen)->trigger();
        QVERIFY2(dialog.Seen(), qPrintable(name));
      }
      QCOMPARE(boxes.Boxes().size(), std::size_t{1});  // the reader's word on the file
      QCOMPARE(window.Chart().points.size(), shown);
      QVERIFY(window.Chart().grid == grid);
      QCOMPARE(app::GetChartScale().maxFrequency, scale.maxFrequency);
      const QString saved = folder.path() + "/saved.csv";
      window.SaveValueFile(saved);
      QCOMPARE(QString::fromStdString(FileText(saved)),
               QString::fromStdString(file.text).chopped(1));
    }
  }

  // The title follows the pointer to the measured point nearest to where it stops, even after two
  // moves within the title's interval, and drops the readout when the pointer leaves the chart.
  void TheReadoutFollowsThePointerAndClearsOnLeave() {
    QTemporaryDir folder;
    WriteValueFile(folder.path() + "/values.csv");
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenValueFile(folder.path() + "/values.csv");
    ChartView* view = window.View();
    const app::ChartScale scale = app::GetChartScale();
    const PlotArea plot = ComputePlotArea(scale, view->ClientRect());
    const auto move = [view](int x, int y) {
      QMouseEvent event(QEvent::MouseMove, QPointF(x, y), view->mapToGlobal(QPointF(x, y)),
                        Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view, &event);
    };
    const int middle = (plot.bounds.top + plot.bounds.bottom) / 2;
    move(XOf(plot, scale, 1.01e9), middle);
    QVERIFY2(window.windowTitle().contains("Frequency: 1010.000 MHz / Setting: RF attenuation"),
             qPrintable(window.windowTitle()));
    move(XOf(plot, scale, 3.01e9), middle);  // at once: too soon for the title, shown later
    QTRY_VERIFY2_WITH_TIMEOUT(window.windowTitle().contains("Frequency: 3010.000 MHz"),
                              qPrintable(window.windowTitle()), 2000);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    QCOMPARE(window.windowTitle(), QString("DXQ Correction data acquisition"));
    QTest::qWait(300);  // nothing pending brings the readout back
    QCOMPARE(window.windowTitle(), QString("DXQ Correction data acquisition"));
  }

  // Save onto a file system that is full: a box names the file and the reason, and the file
  // saved there before is left as it was, with no temporary file beside it.
  void SaveToAFullDiskSaysSoAndKeepsTheOldFile() {
    QTemporaryDir folder;
    const testing_support::SmallFileSystem disk(folder.path().toStdString() + "/disk");
    if (!disk.Mounted()) QSKIP(disk.Refusal().c_str());
    const QString target = QString::fromStdString((disk.Folder() / "values.csv").string());

    const QString small = folder.path() + "/small.csv";
    output::CorrectionPoint point = acquisition::EmptyCorrectionPoint();
    point.frequency = 1e9;
    point.values[0] = 2.5;
    const std::string smallText = "v2\nKalvenhoff,DXQ-3N,100005,2.40;B9\ngen\n0.00;0.00;0.00\n" +
                                  acquisition::PointLineText(point);
    std::ofstream(small.toStdString(), std::ios::binary) << smallText;
    MainWindow window;
    {
      testing::BoxAnswerer answerer;
      window.OpenValueFile(small);
      window.SaveValueFile(target);
      QVERIFY2(answerer.Boxes().empty(), qPrintable(answerer.Describe()));
    }
    const std::string old = FileText(target);
    QVERIFY(old.ends_with(acquisition::PointLineText(point)));

    WriteValueFile(folder.path() + "/large.csv");
    window.OpenValueFile(folder.path() + "/large.csv");
    QVERIFY(disk.Fill());
    testing::BoxAnswerer answerer;
    window.SaveValueFile(target);
    QVERIFY2(SameBoxes(answerer.Boxes(),
                       {{"Error", "Couldn't write file " + target + ": No space left on device!"}}),
             qPrintable(answerer.Describe()));
    QCOMPARE(FileText(target), old);
    QVERIFY(!QFile::exists(target + ".tmp"));
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::MainWindowTest)
#include "main_window_test.moc"
