// Graphical mode end to end: the program's start-up with a command line, the main window served
// until it closes, and acquisitions started, stopped and left from the menu against the simulated
// bench in this process. Message boxes are answered as an operator would.
#include "ui/gui_startup.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>

#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/entry.h"
#include "app/settings.h"
#include "bus/bus.h"
#include "bus/bus_libraries.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "sim/simulated_bench.h"
#include "tests/support/small_file_system.h"
#include "ui/chart_view.h"
#include "ui/main_window.h"
#include "ui/parameters_dialog.h"
#include "ui/plot_file.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

using Box = testing::BoxAnswerer::Box;

constexpr const char* kAbortQuestion =
    "The software is still acquiring correction data.\n\nAre you sure you want to abort?";
constexpr int kRunTimeout = 120000;  // ms

MainWindow* FindMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWindow*>(widget)) return window;
  }
  return nullptr;
}

bool HasBox(const std::vector<Box>& boxes, const QString& title, const QString& text) {
  for (const Box& box : boxes) {
    if (box.title == title && box.text == text) return true;
  }
  return false;
}

QString FileText(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The console's line that starts with "Verdict: ".
QString VerdictLineOf(const std::string& console) {
  const std::size_t at = console.rfind("\nVerdict: ");
  if (at == std::string::npos) return {};
  return QString::fromStdString(console.substr(at + 1, console.find('\n', at + 1) - at - 1));
}

// Lets the window's events run until its acquisition has ended; false when it is still running
// after kRunTimeout.
bool AwaitRunEnd(const MainWindow& window) {
  return QTest::qWaitFor([&] { return !window.AcquisitionRunning(); }, kRunTimeout);
}

int CountOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// The point lines of a value file (after its four header lines).
int PointLinesIn(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> lines = file.readAll().split('\n');
  int points = 0;
  for (qsizetype i = 4; i < lines.size(); ++i) points += lines[i].isEmpty() ? 0 : 1;
  return points;
}

// The commands offered at one moment.
struct Offered {
  bool start = false;
  bool stop = false;
  bool open = false;
  bool save = false;
  bool scan = false;
  bool operator==(const Offered&) const = default;
  QString Describe() const {
    return QString("Start %1 Stop %2 Open %3 Save %4 Scan %5")
        .arg(start)
        .arg(stop)
        .arg(open)
        .arg(save)
        .arg(scan);
  }
};

// Sleeps throw while armed; the sequence sleeps early on, so a run started armed ends by an
// exception.
class ThrowingEnv : public testing::QuietEnv {
 public:
  void Sleep(std::uint32_t milliseconds) override {
    if (armed) throw std::runtime_error("injected");
    QuietEnv::Sleep(milliseconds);
  }
  std::atomic<bool> armed{true};
};

}  // namespace

class GuiStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    static int argc = 1;
    static char name[] = "gui_startup_test";
    static char* argv[] = {name, nullptr};
    RegisterGui(argc, argv);
  }

  void init() {
    platform::ResetProcessState();
    QFile::remove(testing::SettingsFilePath());
    folder_ = std::make_unique<QTemporaryDir>();
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(folder_->path());  // the run's report, transcript and value file go here
    env_ = std::make_unique<testing::QuietEnv>();
    scopedEnv_ = std::make_unique<platform::ScopedEnv>(*env_);
  }

  void cleanup() {
    scopedEnv_.reset();
    bench_.reset();
    bus::lan::LanCloseAll();
    QDir::setCurrent(previousFolder_);
    platform::ResetProcessState();
  }

  void AWholeAcquisitionFromTheMenu() {
    StartBench("preselector", {"B9"});  // with the tracking generator
    testing::BoxAnswerer answerer;
    struct {
      bool runningAfterStart = false;
      QString titleWhileRunning;
      QString statusWhileRunning;
      std::vector<Box> boxesFromOpenAndSave;
      bool scanOffered = true;
      bool ended = false;
      std::size_t points = 0;
      std::uint32_t paths = 0;  // bit per path that has points
      std::uint32_t displayedPath = 99;
      QString titleAtEnd;
      QString progressWhileRunning;
      QString progressAtEnd;
      std::uintptr_t workerSlot = 1;
      bool curvesDrawn = false;
    } seen;

    const int exitCode = Run("-startfrequency=1e7 -stopfrequency=3e8", [&](MainWindow& window) {
      bool checked = false;
      connect(&window, &MainWindow::curvesChanged, &window, [&] {
        // The progress of the point before this one.
        seen.progressWhileRunning = window.statusBar()->currentMessage();
        if (checked) return;
        checked = true;
        // The first point is in; the worker waits for this handler.
        seen.titleWhileRunning = window.windowTitle();
        env_->now += 1000;
        QMouseEvent move(QEvent::MouseMove, QPointF(325, 225), QPointF(325, 225), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.View(), &move);
        seen.statusWhileRunning = window.windowTitle();
        const std::size_t before = answerer.Boxes().size();
        window.Action(kCommandOpen)->trigger();
        window.Action(kCommandSave)->trigger();
        seen.boxesFromOpenAndSave.assign(answerer.Boxes().begin() + before, answerer.Boxes().end());
        QTimer::singleShot(0, [&] {
          if (auto* dialog = qobject_cast<ParametersDialog*>(QApplication::activeModalWidget())) {
            seen.scanOffered = dialog->findChild<QPushButton*>("scan")->isEnabled();
            dialog->reject();
          }
        });
        window.Action(kCommandParameters)->trigger();
      });
      window.Action(kCommandStart)->trigger();
      window.Action(kCommandStart)->trigger();  // ignored while the first runs
      seen.runningAfterStart = window.AcquisitionRunning();
      seen.ended = AwaitRunEnd(window);
      seen.points = window.Chart().points.size();
      for (const output::CorrectionPoint& point : window.Chart().points) {
        seen.paths |= 1u << point.path;
      }
      seen.displayedPath = window.DisplayedPath();
      seen.titleAtEnd = window.windowTitle();
      seen.progressAtEnd = window.statusBar()->currentMessage();
      seen.workerSlot = app::GetStartupState().workerThread;
      const QImage chart = window.View()->grab().toImage();
      for (int y = 0; y < chart.height() && !seen.curvesDrawn; ++y) {
        for (int x = 0; x < chart.width(); ++x) {
          if (chart.pixelColor(x, y) == QColor(50, 0, 0)) seen.curvesDrawn = true;
        }
      }
      window.Action(kCommandExit)->trigger();  // nothing runs: no question
    });

    const std::string console = env_->Console();
    QVERIFY2(seen.ended, "the acquisition did not end");
    QCOMPARE(exitCode, 0);
    QVERIFY(seen.runningAfterStart);
    QCOMPARE(CountOf(console, "Starting correction data acquisition"), 1);
    QCOMPARE(seen.titleWhileRunning,
             QString("DXQ-Varudavozuvezerizazeve - acquiring correction data..."));
    QVERIFY2(seen.statusWhileRunning.startsWith(
                 "DXQ Correction data acquisition - working ... - Frequency: "),
             qPrintable(seen.statusWhileRunning));
    // Open, Save and the scan are not offered while the run goes on: chosen, they do nothing.
    QVERIFY2(seen.boxesFromOpenAndSave.empty(), qPrintable(answerer.Describe()));
    QVERIFY(!seen.scanOffered);

    // Every path has its points, the chart follows the input last reported (Filter 75).
    QCOMPARE(seen.paths, 0xFu);
    QVERIFY(seen.curvesDrawn);
    QCOMPARE(seen.displayedPath, 3u);
    QCOMPARE(seen.titleAtEnd, QString("DXQ-Varudavozuvezerizazeve"));
    // The status bar told how far the run was, and holds the verdict at its end.
    const QString lastButOne = QString("%1 of %2 points").arg(seen.points - 1).arg(seen.points);
    const QString share = QString("%1% | Fil 75 | ").arg((seen.points - 1) * 100 / seen.points, 3);
    QVERIFY2(seen.progressWhileRunning.startsWith(share) &&
                 seen.progressWhileRunning.contains(lastButOne),
             qPrintable(seen.progressWhileRunning));
    QVERIFY2(
        seen.progressAtEnd.startsWith(QString("Verdict: COMPLETE: %1 points").arg(seen.points)),
        qPrintable(seen.progressAtEnd));
    QCOMPARE(seen.workerSlot, std::uintptr_t{0});
    QVERIFY2(HasBox(answerer.Boxes(), "Change Input", "Connect the generator with the 75Ohm Input"),
             qPrintable(answerer.Describe()));
    QVERIFY2(HasBox(answerer.Boxes(), "Attention!",
                    "Please connect the power sensor to\nthe tracking generator output!"),
             qPrintable(answerer.Describe()));
    QVERIFY2(answerer.Boxes().back().title == "Message", qPrintable(answerer.Describe()));
    QVERIFY(console.find("Finishing correction data acquisition") != std::string::npos);
    // QApplication takes the environment's locale for the C library (CTest gives this test a
    // decimal-comma one); the program's texts keep their decimal point.
    QVERIFY(console.find("Frequency   10.000 MHz") != std::string::npos);
    QCOMPARE(PointLinesIn(ValueFile()), static_cast<int>(seen.points));
    // The window saved the settings as it closed; start-up released the list.
    QVERIFY(QFile::exists(testing::SettingsFilePath()));
    QVERIFY(app::GetStartupState().correctionPointList == nullptr);
  }

  // Auto Select shows the path being measured on every run: a second run starts on Bypass 50,
  // which no notification announces, not on the first run's last path; the chart names the path.
  void AutoSelectFollowsThePathOfEveryRun() {
    StartBench("preselector");
    testing::BoxAnswerer answerer;
    struct {
      bool ended = false;
      int notifications = 0;
      int shownOther = 0;  // notifications that found another path shown than the one measured
      std::set<std::uint32_t> paths;
      std::uint32_t firstShown = 99;
      bool firstNamed = false;
      std::uint32_t shownAtEnd = 99;
    } runs[2];
    int run = -1;
    Run("-startfrequency=1e7 -stopfrequency=3e8", [&](MainWindow& window) {
      connect(&window, &MainWindow::curvesChanged, &window, [&] {
        if (run < 0 || window.Chart().points.empty()) return;
        auto& seen = runs[run];
        const std::uint32_t measured = window.Chart().points.back().path;
        if (seen.notifications++ == 0) {
          seen.firstShown = window.DisplayedPath();
          seen.firstNamed = PathNameDrawn(window, measured);
        }
        if (window.DisplayedPath() != measured) ++seen.shownOther;
        seen.paths.insert(measured);
      });
      for (run = 0; run < 2; ++run) {
        window.Action(kCommandStart)->trigger();
        runs[run].ended = AwaitRunEnd(window);
        if (!runs[run].ended) break;
        runs[run].shownAtEnd = window.DisplayedPath();
      }
      run = -1;
      window.Action(kCommandExit)->trigger();
    });
    for (const auto& seen : runs) {
      QVERIFY2(seen.ended, "a run did not end");
      QCOMPARE(seen.paths, (std::set<std::uint32_t>{0, 1, 2, 3}));
      QCOMPARE(seen.firstShown, 0u);
      QVERIFY2(seen.firstNamed, "Byp 50 is not on the chart");
      QCOMPARE(seen.shownOther, 0);
      QCOMPARE(seen.shownAtEnd, 3u);
    }
  }

  void StopDuringAPath() {
    StartBench("dxq-3n");
    testing::BoxAnswerer answerer;
    std::size_t points = 0;
    bool stillOpen = false;
    bool ended = false;
    bool stopOfferedOnceConfirmed = true;
    const int exitCode = Run("", [&](MainWindow& window) {
      StopAtSecondPoint(window, [&] {
        window.Action(kCommandStop)->trigger();
        stopOfferedOnceConfirmed = window.Action(kCommandStop)->isEnabled();
      });
      window.Action(kCommandStart)->trigger();
      ended = AwaitRunEnd(window);
      points = window.Chart().points.size();
      stillOpen = window.isVisible();
      window.Action(kCommandExit)->trigger();
    });
    QVERIFY(ended);
    QCOMPARE(exitCode, 0);
    // The run ends after the point during which Stop was confirmed.
    QCOMPARE(points, std::size_t{2});
    QVERIFY(stillOpen);
    QVERIFY(!stopOfferedOnceConfirmed);
    QCOMPARE(answerer.Boxes().size(), std::size_t{1});
    QCOMPARE(answerer.Boxes()[0].title, QString("Attention!"));
    QCOMPARE(answerer.Boxes()[0].text, QString(kAbortQuestion));
    QVERIFY(env_->Console().find("Correction data acquisition ABORTED") != std::string::npos);
    QCOMPARE(PointLinesIn(ValueFile()), 2);
  }

  void AStopBeforeTheSweepIsNotLost() {
    StartBench("dxq-3n");
    testing::BoxAnswerer answerer;
    std::size_t points = 0;
    bool ended = false;
    const int exitCode = Run("", [&](MainWindow& window) {
      // Stop while the worker sets its title, before the acquisition has even begun.
      auto asked = std::make_shared<bool>(false);
      connect(&window, &QWidget::windowTitleChanged, &window, [&window, asked](const QString& t) {
        if (*asked || !t.endsWith("acquiring correction data...")) return;
        *asked = true;
        window.Action(kCommandStop)->trigger();
      });
      window.Action(kCommandStart)->trigger();
      ended = AwaitRunEnd(window);
      points = window.Chart().points.size();
      window.Action(kCommandExit)->trigger();
    });
    QVERIFY(ended);
    QCOMPARE(exitCode, 0);
    QCOMPARE(answerer.Boxes().size(), std::size_t{1});
    QCOMPARE(points, std::size_t{1});  // the first point's notification raised the abort again
    QVERIFY(env_->Console().find("Correction data acquisition ABORTED") != std::string::npos);
  }

  void ExitDuringAPath_data() {
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<QString>("title");
    QTest::newRow("Exit") << true << "Achtung!";
    QTest::newRow("title bar") << false << "Attention!";
  }
  void ExitDuringAPath() {
    QFETCH(bool, fromMenu);
    QFETCH(QString, title);
    StartBench("dxq-3n");
    testing::BoxAnswerer answerer;
    bool openWhenTheWorkerEnded = false;
    const int exitCode = Run("", [&](MainWindow& window) {
      connect(&window, &MainWindow::acquisitionFinished, &window,
              [&] { openWhenTheWorkerEnded = window.isVisible(); });
      StopAtSecondPoint(window, [&] {
        if (fromMenu) {
          window.Action(kCommandExit)->trigger();
        } else {
          window.close();
        }
      });
      window.Action(kCommandStart)->trigger();
      // Nothing more: the window closes by itself once the worker has ended.
    });
    QCOMPARE(exitCode, 0);
    QCOMPARE(answerer.Boxes().size(), std::size_t{1});
    QCOMPARE(answerer.Boxes()[0].title, title);
    QVERIFY(openWhenTheWorkerEnded);
    // The worker finished its run (and wrote its two points) before start-up released the list
    // and the instruments.
    QVERIFY(env_->Console().find("Correction data acquisition ABORTED") != std::string::npos);
    QCOMPARE(PointLinesIn(ValueFile()), 2);
    QVERIFY(app::GetStartupState().correctionPointList == nullptr);
  }

  void ExitAnsweredWithNoLetsTheRunGoOn() {
    StartBench("dxq-3n");
    testing::BoxAnswerer answerer([](const Box&) { return QMessageBox::No; });
    std::size_t points = 0;
    bool ended = false;
    const int exitCode = Run("-startfrequency=1e7 -stopfrequency=5e8", [&](MainWindow& window) {
      StopAtSecondPoint(window, [&] { window.Action(kCommandExit)->trigger(); });
      window.Action(kCommandStart)->trigger();
      ended = AwaitRunEnd(window);
      points = window.Chart().points.size();
      window.Action(kCommandExit)->trigger();
    });
    QVERIFY(ended);
    QCOMPARE(exitCode, 0);
    QVERIFY(HasBox(answerer.Boxes(), "Achtung!", kAbortQuestion));
    QCOMPARE(points, std::size_t{11});  // 10 MHz to 500 MHz in steps of 50 MHz
    QVERIFY(env_->Console().find("ABORTED") == std::string::npos);
  }

  // Exit confirmed after the sweep, while the tracking generator's box holds the worker: the run
  // ends ABORTED at the next step, before the save, and the window closes once the worker ended.
  void ExitAfterTheSweep() {
    StartBench("dxq-3n");  // with the tracking generator
    QString question;
    bool exitChosen = false;
    testing::BoxAnswerer answerer([&](const Box& box) {
      if (!exitChosen &&
          box.text == "Please connect the power sensor to\nthe tracking generator output!") {
        exitChosen = true;
        // The box stays open while Exit asks; the answerer's own poll does not run inside it.
        QTimer::singleShot(0, [&question] {
          auto* confirm = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (confirm == nullptr || confirm->button(QMessageBox::Yes) == nullptr) return;
          question = confirm->windowTitle() + ": " + confirm->text();
          confirm->button(QMessageBox::Yes)->click();
        });
        FindMainWindow()->Action(kCommandExit)->trigger();
      }
      return QMessageBox::Ok;
    });
    const int exitCode = Run("-startfrequency=1e9 -stopfrequency=1.1e9", [&](MainWindow& window) {
      window.Action(kCommandStart)->trigger();
      // Nothing more: the window closes by itself once the worker has ended.
    });
    QCOMPARE(exitCode, 0);
    QVERIFY2(exitChosen, qPrintable(answerer.Describe()));
    QCOMPARE(question, QString("Achtung!: ") + kAbortQuestion);
    const std::string console = env_->Console();
    QVERIFY2(console.find("Correction data acquisition ABORTED") != std::string::npos,
             console.c_str());
    QVERIFY(console.find("Save data to") == std::string::npos);
    QVERIFY(console.find("Finishing correction data acquisition") == std::string::npos);
    QVERIFY(!HasBox(answerer.Boxes(), "Attention!", kAbortQuestion));
    QVERIFY(bench_->analyzer().Eeproms().empty());
    QVERIFY(!bench_->analyzer().InServiceLevel());
    QCOMPARE(PointLinesIn(ValueFile()), 3);
  }

  // Change Input ends the path being swept, so the window offers it only while a run sweeps a
  // preselector's paths. Chosen while nothing runs it is not there, and the next run measures
  // every point.
  void ChangeInputOnlyWhileARunSweepsAPreselector_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("chosenAtTheFirstPoint");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("firstPathPoints");
    QTest::newRow("preselector") << "preselector" << false << true << 3;
    QTest::newRow("preselector, chosen while sweeping") << "preselector" << true << true << 1;
    QTest::newRow("no preselector, chosen while sweeping") << "dxq-3n" << true << false << 3;
  }
  void ChangeInputOnlyWhileARunSweepsAPreselector() {
    QFETCH(QString, preset);
    QFETCH(bool, chosenAtTheFirstPoint);
    QFETCH(bool, offered);
    QFETCH(int, firstPathPoints);
    const std::string presetName = preset.toStdString();
    StartBench(presetName.c_str());
    testing::BoxAnswerer answerer;
    struct {
      bool offeredIdle = true;
      bool offeredWhileSweeping = false;
      bool offeredAfter = true;
      bool ended = false;
      int firstPathPoints = 0;
      std::uint32_t paths = 0;
    } seen;
    const int exitCode = Run("-startfrequency=1e9 -stopfrequency=1.1e9", [&](MainWindow& window) {
      QAction* changeInput = window.Action(kCommandChangeInput);
      seen.offeredIdle = changeInput->isEnabled();
      changeInput->trigger();
      connect(&window, &MainWindow::curvesChanged, &window, [&, changeInput] {
        seen.offeredWhileSweeping = seen.offeredWhileSweeping || changeInput->isEnabled();
        if (chosenAtTheFirstPoint && window.Chart().points.size() == 1) changeInput->trigger();
      });
      window.Action(kCommandStart)->trigger();
      seen.ended = AwaitRunEnd(window);
      seen.offeredAfter = changeInput->isEnabled();
      for (const output::CorrectionPoint& point : window.Chart().points) {
        seen.paths |= 1u << point.path;
        if (point.path == 0) ++seen.firstPathPoints;
      }
      window.Action(kCommandExit)->trigger();
    });
    QVERIFY(seen.ended);
    QCOMPARE(exitCode, 0);
    // 1.0, 1.05 and 1.1 GHz on the first path, the others' points after it.
    QCOMPARE(seen.firstPathPoints, firstPathPoints);
    QCOMPARE(seen.paths, offered ? 0xFu : 0x1u);
    QVERIFY(env_->Console().find("Finishing correction data acquisition") != std::string::npos);
    QVERIFY(!bench_->analyzer().Eeproms().empty());
    QVERIFY(!seen.offeredIdle);
    QCOMPARE(seen.offeredWhileSweeping, offered);
    QVERIFY(!seen.offeredAfter);
  }

  // Start, Stop, Open, Save and the scan are offered exactly when they can act: before a run
  // (no points yet), while it goes on, and after it (its points can be saved).
  void TheCommandsFollowTheRun() {
    StartBench("dxq-3n");
    testing::BoxAnswerer answerer;
    Offered before, during, after;
    bool ended = false;
    const int exitCode = Run("-startfrequency=1e9 -stopfrequency=1.1e9", [&](MainWindow& window) {
      before = OfferedNow(window);
      AtNextCurvesChange(window, [&] { during = OfferedNow(window); });
      window.Action(kCommandStart)->trigger();
      ended = AwaitRunEnd(window);
      after = OfferedNow(window);
      window.Action(kCommandExit)->trigger();
    });
    QVERIFY(ended);
    QCOMPARE(exitCode, 0);
    const struct {
      const char* moment;
      const Offered& seen;
      Offered expected;
    } moments[] = {
        {"before", before, {true, false, true, false, true}},
        {"during", during, {false, true, false, false, false}},
        {"after", after, {true, false, true, true, true}},
    };
    for (const auto& m : moments) {
      QVERIFY2(
          m.seen == m.expected,
          qPrintable(
              QString("%1: %2, not %3").arg(m.moment, m.seen.Describe(), m.expected.Describe())));
    }
  }

  // Every run ends with its verdict above the chart, in the colour of how it ended, with the paths
  // of its files, the picture among them; the transcript pane showed what the transcript holds.
  // The next Start takes the verdict away.
  void TheVerdictTheTranscriptAndThePlotAreInTheWindow() {
    const sim::ValueFault spike{1.05e9, 0, sim::ValueFaultKind::kTolerance, {}};
    const struct {
      const char* name;
      bool spike;
      const char* options;
      bool abort;
      const char* verdict;
      const char* colour;
    } cases[] = {
        {"complete", false, "", false, "Verdict: COMPLETE: 3 points, none NOT OK", "#c8e6c9"},
        {"NOT OK without automatic stop", true, "-noautostop", false,
         "Verdict: COMPLETE: 3 points, 2 NOT OK", "#fff3b0"},
        {"automatic stop", true, "", false, "Verdict: FAILED (stopped at 1050.000 MHz", "#f4c7c3"},
        {"aborted", false, "", true, "Verdict: ABORTED: 2 points", "#f4c7c3"},
    };
    for (const auto& c : cases) {
      cleanup();
      init();
      sim::Scenario scenario = *sim::PresetScenario("dxq-3n");
      if (c.spike) scenario.analyzer.valueFaults.push_back(spike);
      StartBench(scenario);
      testing::BoxAnswerer answerer;
      struct {
        bool ended = false;
        bool nextEnded = false;
        bool bannerAtEnd = false;
        QString banner;
        QString style;
        QString pane;
        bool bannerDuringNextRun = true;
        std::size_t points = 0;
        PlotLayout layout;
        std::string console;
        QString stepBeforeProgress;
        bool paneAtEnd = false;
      } seen;
      Run(QString("-startfrequency=1e9 -stopfrequency=1.1e9 %1").arg(c.options),
          [&](MainWindow& window) {
            if (c.abort) StopAtSecondPoint(window, [&] { window.Action(kCommandStop)->trigger(); });
            AtNextCurvesChange(window, [&] {
              // No progress yet: the status bar names the step.
              seen.stepBeforeProgress = window.statusBar()->currentMessage();
            });
            window.Action(kCommandStart)->trigger();
            seen.ended = AwaitRunEnd(window);
            QTest::qWait(50);  // the pane's last texts arrive through the window's queue
            seen.bannerAtEnd = window.VerdictBanner()->isVisible();
            seen.banner = window.VerdictBanner()->text();
            seen.style = window.VerdictBanner()->styleSheet();
            seen.pane = window.TranscriptPane()->toPlainText();
            const QScrollBar* bar = window.TranscriptPane()->verticalScrollBar();
            seen.paneAtEnd = bar->value() == bar->maximum();
            seen.points = window.Chart().points.size();
            seen.layout = ComputePlotLayout(window.Chart());
            seen.console = env_->Console();
            // The next run: no verdict while it goes on.
            AtNextCurvesChange(
                window, [&] { seen.bannerDuringNextRun = window.VerdictBanner()->isVisible(); });
            window.Action(kCommandStart)->trigger();
            seen.nextEnded = AwaitRunEnd(window);
            window.Action(kCommandExit)->trigger();
          });
      QVERIFY2(seen.ended, c.name);
      QVERIFY2(seen.nextEnded, c.name);
      QVERIFY2(seen.bannerAtEnd, c.name);
      // The banner's first line is the console's verdict line; the files follow it.
      const QStringList lines = seen.banner.split('\n');
      QVERIFY2(lines[0].startsWith(c.verdict), qPrintable(c.name + (": " + seen.banner)));
      QVERIFY2(lines[0] == VerdictLineOf(seen.console), qPrintable(seen.banner));
      QVERIFY2(seen.style.contains(c.colour), qPrintable(seen.style));
      // The first run's files: kept under a longer name by the second run.
      QStringList plots = QDir(folder_->path()).entryList({"wqt_*.png"});
      QCOMPARE(plots.size(), 2);
      std::sort(plots.begin(), plots.end(),
                [](const QString& a, const QString& b) { return a.size() > b.size(); });
      const QString base = plots[0].chopped(4);
      QVERIFY2(seen.banner.contains("Plot:       " + folder_->path() + "/"),
               qPrintable(seen.banner));
      QVERIFY(seen.banner.contains("Values:     "));
      QImage plot;
      QVERIFY(plot.load(folder_->path() + "/" + plots[0], "PNG"));
      QCOMPARE(plot.size(), QSize(seen.layout.width, seen.layout.height));
      // What the transcript holds, the pane showed (and then the verdict, which no transcript
      // holds).
      const QString transcript = FileText(folder_->path() + "/" + base + ".log");
      QVERIFY(!transcript.isEmpty());
      QVERIFY2(seen.pane.contains(transcript), c.name);
      QVERIFY(seen.pane.contains(lines[0]));
      QVERIFY2(seen.paneAtEnd, "the pane does not show the run's last lines");
      QVERIFY2(!seen.bannerDuringNextRun, c.name);
      QVERIFY2(!seen.stepBeforeProgress.isEmpty() &&
                   seen.console.find(seen.stepBeforeProgress.toStdString()) != std::string::npos,
               qPrintable(seen.stepBeforeProgress));
    }
  }

  // Points that are in no value file (the disk was full when the run wrote it) are not dropped
  // without a question: Cancel keeps them and the run does not start, Discard lets it start.
  void PointsInNoFileAreNotReplacedWithoutAQuestion() {
    const testing_support::SmallFileSystem disk(folder_->path().toStdString() + "/disk");
    if (!disk.Mounted()) QSKIP(disk.Refusal().c_str());
    QDir::setCurrent(QString::fromStdString(disk.Folder().string()));
    StartBench("dxq-3n");
    QString answer = "OK";
    std::vector<Box> questions;
    testing::BoxAnswerer answerer([&](const Box& box) {
      if (!box.text.startsWith("The correction data on screen are in no value file.")) {
        return QMessageBox::Ok;
      }
      questions.push_back(box);
      return answer == "Discard" ? QMessageBox::Discard : QMessageBox::Cancel;
    });
    struct {
      bool firstEnded = false;
      bool lastEnded = false;
      bool saved = true;
      std::size_t points = 0;
      bool startedAfterCancel = true;
      std::size_t pointsAfterCancel = 0;
      bool startedAfterDiscard = false;
      bool closedAfterCancel = true;
    } seen;
    Run("-startfrequency=1e9 -stopfrequency=1.1e9", [&](MainWindow& window) {
      QVERIFY(disk.Fill());
      window.Action(kCommandStart)->trigger();
      seen.firstEnded = AwaitRunEnd(window);
      seen.saved = window.PointsSaved();
      seen.points = window.Chart().points.size();
      answer = "Cancel";
      window.Action(kCommandStart)->trigger();
      seen.startedAfterCancel = window.AcquisitionRunning();
      seen.pointsAfterCancel = window.Chart().points.size();
      window.close();
      seen.closedAfterCancel = !window.isVisible();
      answer = "Discard";
      window.Action(kCommandStart)->trigger();
      seen.startedAfterDiscard = window.AcquisitionRunning();
      seen.lastEnded = AwaitRunEnd(window);
      window.close();  // the new points are in no file either: Discard lets the window go
    });
    QDir::setCurrent(folder_->path());
    QVERIFY(seen.firstEnded);
    QVERIFY(seen.lastEnded);
    QVERIFY(!seen.saved);
    QCOMPARE(seen.points, std::size_t{3});
    QVERIFY(!seen.startedAfterCancel);
    QCOMPARE(seen.pointsAfterCancel, std::size_t{3});
    QVERIFY(!seen.closedAfterCancel);
    QVERIFY(seen.startedAfterDiscard);
    QCOMPARE(questions.size(), std::size_t{4});  // Start, close, Start, close
    QCOMPARE(questions[0].title, QString("Attention!"));
  }

  // Yes to the abort question after the run has ended (the question lets the window serve the
  // worker to its end) aborts nothing and says so; the next run is whole. After Exit or the title
  // bar's close the window simply closes.
  void AYesAfterTheRunEndedAbortsNothing_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Stop") << int{kCommandStop} << false;
    QTest::newRow("Exit") << int{kCommandExit} << true;
    QTest::newRow("title bar") << 0 << true;
  }
  void AYesAfterTheRunEndedAbortsNothing() {
    QFETCH(int, command);
    QFETCH(bool, closes);
    StartBench("dxq-3n");
    bool answeredLate = false;
    testing::BoxAnswerer answerer([](const Box& box) {
      // The question waits for the run's end; every other box is answered at once.
      return box.text == kAbortQuestion ? QMessageBox::NoButton : QMessageBox::Ok;
    });
    struct Outcome {
      bool ended = false;
      bool visible = false;
      std::size_t points = 0;
      bool startOffered = false;
    } first, second;
    const auto seeEnd = [&](MainWindow& window, Outcome* outcome) {
      outcome->ended = AwaitRunEnd(window);
      outcome->visible = window.isVisible();
      outcome->points = window.Chart().points.size();
      outcome->startOffered = window.Action(kCommandStart)->isEnabled();
    };
    const QString options = "-startfrequency=1e9 -stopfrequency=1.1e9";
    const int exitCode = Run(options, [&](MainWindow& window) {
      AtNextCurvesChange(window, [&window, command] {
        // Asked once the notification has returned, so the run goes on while the question is open.
        QTimer::singleShot(0, &window, [&window, command] {
          if (command != 0) {
            window.Action(static_cast<Command>(command))->trigger();
          } else {
            window.close();
          }
        });
      });
      connect(&window, &MainWindow::acquisitionFinished, &window, [&] {
        if (!answeredLate) answeredLate = AnswerOpenQuestion(QMessageBox::Yes);
      });
      window.Action(kCommandStart)->trigger();
      seeEnd(window, &first);
      if (!first.visible) return;
      window.Action(kCommandStart)->trigger();
      seeEnd(window, &second);
      window.Action(kCommandExit)->trigger();
    });
    QCOMPARE(exitCode, 0);
    QVERIFY2(answeredLate, qPrintable(answerer.Describe()));
    QVERIFY(first.ended);
    QCOMPARE(first.points, std::size_t{3});  // 1.0, 1.05 and 1.1 GHz: the run went on to its end
    const std::string console = env_->Console();
    QVERIFY2(console.find("ABORTED") == std::string::npos, console.c_str());
    QCOMPARE(first.visible, !closes);
    if (!closes) {
      QVERIFY2(HasBox(answerer.Boxes(), "Attention!",
                      "The acquisition had already ended when the abort was confirmed.\n\n"
                      "Nothing was aborted."),
               qPrintable(answerer.Describe()));
      QVERIFY(first.startOffered);
      QVERIFY(second.ended);
      QCOMPARE(second.points, std::size_t{3});
      QVERIFY(second.visible);
      QCOMPARE(CountOf(console, "Finishing correction data acquisition"), 2);
      return;
    }
    // Closed: the program ended after the first run; one more start of it runs whole.
    QCOMPARE(CountOf(console, "Finishing correction data acquisition"), 1);
    const int againCode = Run(options, [&](MainWindow& window) {
      window.Action(kCommandStart)->trigger();
      seeEnd(window, &second);
      window.Action(kCommandExit)->trigger();
    });
    QCOMPARE(againCode, 0);
    QVERIFY(second.ended);
    QCOMPARE(second.points, std::size_t{3});
    QVERIFY(env_->Console().find("ABORTED") == std::string::npos);
  }

  // A scan cancelled in the parameters dialog goes on talking to the instruments until its own
  // time-outs end it: until then Start and Parameters are not offered, and Exit waits for it.
  void AScanLeftByItsDialogHoldsBackStartUntilItEnds() {
    StartBench("dxq-18", {}, 50);
    testing::BoxAnswerer answerer;
    struct {
      bool cancelled = false;
      bool scanGoesOn = false;
      bool startOffered = true;
      bool parametersOffered = true;
      bool startOfferedAfter = false;
    } seen;
    const int exitCode = Run("", [&](MainWindow& window) {
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ParametersDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        QTimer::singleShot(0, [&] {
          for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != "scanning" || !widget->isVisible()) continue;
            seen.cancelled = true;
            widget->findChild<QPushButton*>("cancelScan")->click();
          }
        });
        dialog->Scan();
        dialog->reject();
      });
      window.Action(kCommandParameters)->trigger();
      seen.scanGoesOn = ScanThread::Get().Running();
      seen.startOffered = window.Action(kCommandStart)->isEnabled();
      seen.parametersOffered = window.Action(kCommandParameters)->isEnabled();
      QEventLoop loop;
      connect(&ScanThread::Get(), &ScanThread::ended, &loop, &QEventLoop::quit);
      if (ScanThread::Get().Running()) loop.exec();
      seen.startOfferedAfter = window.Action(kCommandStart)->isEnabled();
      // Exit while a second cancelled scan still goes on: the window waits for it as it goes.
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ParametersDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        QTimer::singleShot(0, [] {
          for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "scanning" && widget->isVisible()) {
              widget->findChild<QPushButton*>("cancelScan")->click();
            }
          }
        });
        dialog->Scan();
        dialog->reject();
      });
      window.Action(kCommandParameters)->trigger();
      window.Action(kCommandExit)->trigger();
    });
    QCOMPARE(exitCode, 0);
    QVERIFY(seen.cancelled);
    QVERIFY(seen.scanGoesOn);
    QVERIFY(!seen.startOffered);
    QVERIFY(!seen.parametersOffered);
    QVERIFY(seen.startOfferedAfter);
    QVERIFY(!ScanThread::Get().Running());
    QVERIFY2(answerer.Boxes().empty(), qPrintable(answerer.Describe()));
  }

  // A run that throws ends as any run ends: the worker is taken back, the window stays, and the
  // next Start runs a whole acquisition.
  void AnExceptionEndsTheRunButNotTheWorkerOrTheWindow() {
    scopedEnv_.reset();
    auto* throwing = new ThrowingEnv;
    env_.reset(throwing);
    scopedEnv_ = std::make_unique<platform::ScopedEnv>(*env_);
    StartBench("dxq-3n");
    testing::BoxAnswerer answerer;
    struct Outcome {
      bool ended = false;
      bool visible = false;
      QString title;
      std::uintptr_t workerSlot = 1;
      bool serviceLevel = true;
      bool valueFile = false;
      std::string console;
    } first, second;
    const auto seeEnd = [&](MainWindow& window, Outcome* outcome) {
      outcome->ended = AwaitRunEnd(window);
      outcome->visible = window.isVisible();
      outcome->title = window.windowTitle();
      outcome->workerSlot = app::GetStartupState().workerThread;
      outcome->serviceLevel = bench_->analyzer().InServiceLevel();
      outcome->valueFile = !ValueFile().isEmpty();
      outcome->console = env_->Console();
    };
    const int exitCode = Run("-startfrequency=1e9 -stopfrequency=1.1e9", [&](MainWindow& window) {
      window.Action(kCommandStart)->trigger();
      seeEnd(window, &first);
      throwing->armed = false;
      window.Action(kCommandStart)->trigger();
      seeEnd(window, &second);
      window.Action(kCommandExit)->trigger();
    });
    QCOMPARE(exitCode, 0);
    QVERIFY2(first.ended, "the worker did not end");
    QVERIFY(first.visible);
    QCOMPARE(first.title, QString("DXQ-Varudavozuvezerizazeve"));
    QCOMPARE(first.workerSlot, std::uintptr_t{0});
    QVERIFY2(first.console.find("Internal error: injected\n") != std::string::npos,
             first.console.c_str());
    QCOMPARE(CountOf(first.console, "Finishing correction data acquisition"), 0);
    if (!first.serviceLevel) {
      // The acquisition catches it itself: the run ended with its finishing step.
      QVERIFY(first.valueFile);
    }

    QVERIFY2(second.ended, "the second worker did not end");
    QVERIFY(second.visible);
    QCOMPARE(second.workerSlot, std::uintptr_t{0});
    QCOMPARE(CountOf(second.console, "Finishing correction data acquisition"), 1);
    QVERIFY(!second.serviceLevel);
    QCOMPARE(PointLinesIn(ValueFile()), 3);
  }

 private:
  void StartBench(const char* preset, const std::vector<std::string>& analyzerOptions = {},
                  int answerDelayMs = 0) {
    sim::Scenario scenario = *sim::PresetScenario(preset);
    scenario.analyzer.link.answerDelayMs = answerDelayMs;
    for (const std::string& option : analyzerOptions) scenario.analyzer.options.push_back(option);
    StartBench(scenario);
  }
  void StartBench(const sim::Scenario& scenario) {
    bench_ = std::make_unique<sim::SimulatedBench>(scenario, sim::BenchOptions{});
    std::string error;
    QVERIFY2(bench_->Start(&error), error.c_str());
  }

  // Runs the program with the bench's addresses and `options`; `driver` acts on the main window
  // from inside its message loop and must end by closing it (or leave that to the window).
  int Run(const QString& options, const std::function<void(MainWindow&)>& driver) {
    const QString commandLine = QString("-analyzerip=127.0.0.1:%1 -generatorip=127.0.0.1:%2 %3")
                                    .arg(bench_->analyzerPort())
                                    .arg(bench_->generatorPort())
                                    .arg(options)
                                    .trimmed();
    QTimer::singleShot(0, [&driver] {
      if (MainWindow* window = FindMainWindow()) driver(*window);
    });
    return app::ProcessEntry(commandLine.toStdString());
  }

  // What the menu and the parameters dialog offer now.
  static Offered OfferedNow(MainWindow& window) {
    Offered offered;
    offered.start = window.Action(kCommandStart)->isEnabled();
    offered.stop = window.Action(kCommandStop)->isEnabled();
    offered.open = window.Action(kCommandOpen)->isEnabled();
    offered.save = window.Action(kCommandSave)->isEnabled();
    QTimer::singleShot(0, [&offered] {
      auto* dialog = qobject_cast<ParametersDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      dialog->findChild<QTabWidget*>()->setCurrentIndex(1);  // the scan sits beside its fields
      offered.scan = dialog->findChild<QPushButton*>("scan")->isEnabled();
      dialog->reject();
    });
    window.Action(kCommandParameters)->trigger();
    return offered;
  }

  // Presses `button` of the open abort question; false when none is open.
  static bool AnswerOpenQuestion(QMessageBox::StandardButton button) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible() || box->text() != kAbortQuestion) continue;
      box->button(button)->click();
      return true;
    }
    return false;
  }

  // The path's name above the chart, pixel for pixel as the chart's font draws it alone.
  static bool PathNameDrawn(MainWindow& window, std::uint32_t path) {
    const AxisLabel label = PathNameLabel(app::GetChartScale(), window.View()->ClientRect(), path);
    const QImage image = window.View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (label.text.isEmpty() || !image.rect().contains(label.box)) return false;
    QImage alone(label.box.size(), QImage::Format_RGB32);
    alone.fill(image.pixelColor(label.box.left() - 2, label.box.top()));  // the chart's background
    QPainter painter(&alone);
    painter.setFont(ChartFont());
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), label.box.size()), Qt::AlignLeft | Qt::AlignTop,
                     label.text);
    painter.end();
    return image.copy(label.box) == alone;
  }

  // Calls `act` in the window's next notification of changed curves, whatever it brings.
  static void AtNextCurvesChange(MainWindow& window, std::function<void()> act) {
    AtPoint(window, 0, std::move(act));
  }
  // Calls `act` while the worker waits in its notification of the second point.
  static void StopAtSecondPoint(MainWindow& window, std::function<void()> act) {
    AtPoint(window, 2, std::move(act));
  }
  // Calls `act` once, in the first notification that finds at least `points` points charted.
  static void AtPoint(MainWindow& window, std::size_t points, std::function<void()> act) {
    auto done = std::make_shared<bool>(false);
    connect(&window, &MainWindow::curvesChanged, &window, [&window, done, points, act] {
      if (*done || window.Chart().points.size() < points) return;
      *done = true;
      act();
    });
  }

  // The run's value file, named after the analyzer's serial number.
  QString ValueFile() const {
    // The last run's: an earlier run's file is kept beside it under a longer, time-stamped name.
    QStringList files = QDir(folder_->path()).entryList({"wqt_*.csv"});
    std::sort(files.begin(), files.end(),
              [](const QString& a, const QString& b) { return a.size() < b.size(); });
    return files.isEmpty() ? QString() : folder_->path() + "/" + files[0];
  }

  std::unique_ptr<QTemporaryDir> folder_;
  QString previousFolder_;
  std::unique_ptr<testing::QuietEnv> env_;
  std::unique_ptr<platform::ScopedEnv> scopedEnv_;
  std::unique_ptr<sim::SimulatedBench> bench_;
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::GuiStartupTest)
#include "gui_startup_test.moc"
