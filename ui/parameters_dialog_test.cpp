// The parameters dialog on the live settings: OK in and out of expert mode, what it applies, the
// scan with its texts, against nothing and against the simulated bench, and Cancel after a scan.
#include "ui/parameters_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "acquisition/acquire.h"
#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/entry.h"
#include "app/graphical_mode.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "results/result_store.h"
#include "results/run_recorder.h"
#include "sim/simulated_bench.h"
#include "ui/settings_store.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

using Box = testing::BoxAnswerer::Box;

// Looks the child up by type and object name and aborts the whole test run through qFatal when it
// is missing, so every test can dereference the result directly and a renamed control fails at
// once with its name.
template <typename W>
W* Control(QWidget& dialog, const char* name) {
  W* control = dialog.findChild<W*>(name);
  if (control == nullptr) qFatal("no control %s", name);
  return control;
}

// Joins every box the answerer caught as "title: text" lines, used as the failure message of
// QVERIFY2 so an unexpected box shows what it said; no boxes give an empty string.
QString BoxesText(const std::vector<Box>& boxes) {
  QString text;
  for (const Box& box : boxes) text += box.title + ": " + box.text + "\n";
  return text;
}

// The scanning box while it is up.
QWidget* ScanningBox() {
  // The box must be both named "scanning" and visible, so a box that is hidden but not yet deleted
  // counts as gone; with none up the result is null.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "scanning" && widget->isVisible()) return widget;
  }
  return nullptr;
}

QString LanAddress(std::uint16_t port) { return QString("127.0.0.1:%1").arg(port); }

}  // namespace

// Qt Test runs initTestCase once before all tests, init before each and cleanup after each; every
// other private slot is a test, and a slot ending in _data feeds rows to the slot of the same
// name.
class ParametersDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // The graphical mode is registered once for the whole run, with OpenUserSettings handed to it,
  // before any dialog is built.
  void initTestCase() { app::RegisterGraphicalMode({nullptr, &OpenUserSettings}); }
  // Each test starts from a reset process state so run options, instrument settings and stored
  // choices left by an earlier test do not leak in.
  void init() { platform::ResetProcessState(); }
  // Both instruments are disconnected and every LAN link that a scan or bench opened is closed
  // before the state is reset, so the next test meets no open connection.
  void cleanup() {
    instruments::GetAnalyzer().Disconnect();
    instruments::GetGenerator().Disconnect();
    bus::lan::LanCloseAll();
    platform::ResetProcessState();
  }

  // The generator level -35 and attenuation 3 set before the dialog are not what it shows or
  // applies: outside expert mode it shows -20 and 0.000 and ticks read-back and calibration, all
  // locked.
  void OkOutsideExpertModeUsesTheStandardLevelAndAttenuation() {
    acquisition::RunOptions& options = acquisition::GetRunOptions();
    instruments::GetGenerator().SetLevel(-35.0);
    options.tgAttenuation = 3.0;
    options.readBack = 0;
    options.calibrateTg = 0;
    // The third argument std::nullopt means no run is in progress; the tests below pass RunFigures
    // instead to open the dialog during a run.
    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    QCOMPARE(Control<QLineEdit>(dialog, "generatorLevel")->text(), QString("-20"));
    QCOMPARE(Control<QLineEdit>(dialog, "attenuation")->text(), QString("0.000"));
    for (const char* name : {"generatorLevel", "attenuation"}) {
      QVERIFY(!Control<QLineEdit>(dialog, name)->isEnabled());
    }
    for (const char* name : {"readBack", "calibrateTg"}) {
      QVERIFY(Control<QCheckBox>(dialog, name)->isChecked());
      QVERIFY(!Control<QCheckBox>(dialog, name)->isEnabled());
    }

    // The answerer is made before OK so any box OK raises is caught instead of blocking; removing
    // the settings file first lets its existence afterwards prove that OK wrote it.
    testing::BoxAnswerer answerer;
    QFile::remove(testing::SettingsFilePath());
    Control<QPushButton>(dialog, "ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(instruments::GetGenerator().GetLevel(), -20.0);
    QCOMPARE(options.tgAttenuation, 0.0);
    // readBack and calibrateTg are unsigned flags, hence the comparisons with 1u.
    QCOMPARE(options.readBack, 1u);
    QCOMPARE(options.calibrateTg, 1u);
    QVERIFY2(answerer.Boxes().empty(), qPrintable(BoxesText(answerer.Boxes())));  // level only
    QVERIFY(QFile::exists(testing::SettingsFilePath()));
  }

  // At its own size the dialog shows every tab whole: none hides behind scroll arrows.
  void EveryTabIsInViewAtTheDefaultSize() {
    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    dialog.show();
    // The tab bar gets its final geometry only once the window is shown and exposed; before that
    // the tab rectangles would not be laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QTabBar* bar = dialog.findChild<QTabWidget*>()->tabBar();
    QCOMPARE(bar->count(), 4);
    // A tab pushed behind the scroll arrows would reach outside the bar's rectangle; the tab's
    // text names the failing tab.
    for (int tab = 0; tab < bar->count(); ++tab) {
      QVERIFY2(bar->rect().contains(bar->tabRect(tab)), qPrintable(bar->tabText(tab)));
    }
  }

  // The automatic stop and the display update, as OK applied them, are what the next window
  // starts with; the other run options come from the program's own settings.
  void TheRunOptionsAreRememberedForTheNextWindow() {
    // The two cases set the ticks opposite ways, so each option is checked both stored as true and
    // stored as false.
    const struct {
      bool autoStop;
      bool displayUpdate;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
      {
        // The dialog lives in its own block so it is destroyed before the simulated restart, and
        // the reopened window sees only what was stored.
        ParametersDialog dialog(nullptr, nullptr, std::nullopt);
        Control<QCheckBox>(dialog, "autoStop")->setChecked(c.autoStop);
        Control<QCheckBox>(dialog, "displayUpdate")->setChecked(c.displayUpdate);
        testing::BoxAnswerer answerer;
        Control<QPushButton>(dialog, "ok")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
      }
      platform::ResetProcessState();  // a new process
      // Reads what OK stored back into the run options, as a new process would at start.
      RestoreRememberedRunOptions();
      QCOMPARE(acquisition::GetRunOptions().autoStop, c.autoStop ? 1u : 0u);
      QCOMPARE(acquisition::GetRunOptions().displayUpdate, c.displayUpdate ? 1u : 0u);
      ParametersDialog again(nullptr, nullptr, std::nullopt);
      QCOMPARE(Control<QCheckBox>(again, "autoStop")->isChecked(), c.autoStop);
    }
    // With the settings file removed and the state reset nothing is remembered, so the defaults 1
    // for autoStop and 0 for displayUpdate must stand.
    QFile::remove(testing::SettingsFilePath());
    platform::ResetProcessState();
    RestoreRememberedRunOptions();  // nothing remembered: the defaults stay
    QCOMPARE(acquisition::GetRunOptions().autoStop, 1u);
    QCOMPARE(acquisition::GetRunOptions().displayUpdate, 0u);
  }

  // The Result database shows where the window records, OK applies the entry (trimmed) and keeps
  // it for the next window; Cancel and a dialog opened during a run leave it alone.
  void TheResultDatabaseIsShownAppliedAndRemembered() {
    // Each entry with the location it must become: blanks around a path are trimmed, a URL is kept
    // as typed, "off" becomes kRecordingOff and an empty entry falls back to the location from the
    // environment.
    const struct {
      const char* entered;
      std::string recorded;
    } cases[] = {
        {"  /srv/dxq/line-2.sqlite ", "/srv/dxq/line-2.sqlite"},
        {"postgresql://dxq@line-3/history", "postgresql://dxq@line-3/history"},
        {"off", results::kRecordingOff},
        {"", results::LocationFromEnvironment()},
    };
    for (const auto& c : cases) {
      // Every case starts from the same chosen location so the edit's initial text can be checked
      // each time.
      results::SetChosenLocation("/before.sqlite");
      {
        ParametersDialog dialog(nullptr, nullptr, std::nullopt);
        QLineEdit* edit = Control<QLineEdit>(dialog, "resultDatabase");
        QCOMPARE(edit->text(), QString("/before.sqlite"));
        QVERIFY(edit->isEnabled());
        edit->setText(c.entered);
        testing::BoxAnswerer answerer;
        Control<QPushButton>(dialog, "ok")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
      }
      QCOMPARE(results::RecordingLocation(), c.recorded);
      results::SetChosenLocation({});  // a new process
      // Comparing again after the restore proves the entry was stored for the next window and not
      // only applied to this one.
      RestoreResultDatabase();
      QCOMPARE(results::RecordingLocation(), c.recorded);
    }

    results::SetChosenLocation("/kept.sqlite");
    {
      ParametersDialog dialog(nullptr, nullptr, std::nullopt);
      Control<QLineEdit>(dialog, "resultDatabase")->setText("/other.sqlite");
      // Cancel is clicked after the edit, so the unchanged location afterwards shows Cancel
      // applies nothing.
      Control<QPushButton>(dialog, "cancel")->click();
    }
    QCOMPARE(results::RecordingLocation(), std::string("/kept.sqlite"));
    {
      // A run records where it started; the entry waits for the run's end.
      ParametersDialog running(nullptr, nullptr, RunFigures{2e7, 1.5e9, -25.0});
      // With RunFigures the edit is disabled, yet the test forces a text into it to show that OK
      // still leaves the location as it was.
      QLineEdit* edit = Control<QLineEdit>(running, "resultDatabase");
      QVERIFY(!edit->isEnabled());
      edit->setText("/other.sqlite");
      testing::BoxAnswerer answerer;
      Control<QPushButton>(running, "ok")->click();
    }
    QCOMPARE(results::RecordingLocation(), std::string("/kept.sqlite"));
    // Clears the chosen location so later tests see none.
    results::SetChosenLocation({});
  }

  // A frequency is read in Hz or with its unit; an entry that is no frequency is refused with a
  // word, the dialog stays open, and the range stays as it was (it used to become 0 Hz).
  void FrequenciesAreReadWithTheirUnitsAndNonsenseIsRefused_data() {
    // Accepted forms are plain Hz, an exponent and kHz, MHz or GHz with or without a space, e.g.
    // "2500000 kHz" is 2.5e6 × 1e3 = 2.5e9 Hz; letters, an unknown unit, a decimal comma, a
    // negative value and an empty entry must be refused.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<double>("hertz");  // -1: refused
    QTest::newRow("Hz") << "2500000000" << 2.5e9;
    QTest::newRow("exponent") << "2.5e9" << 2.5e9;
    QTest::newRow("GHz") << "2.5 GHz" << 2.5e9;
    QTest::newRow("MHz, no space") << "2500MHz" << 2.5e9;
    QTest::newRow("kHz") << "2500000 kHz" << 2.5e9;
    QTest::newRow("no number") << "abc" << -1.0;
    QTest::newRow("unknown unit") << "2.5 THz" << -1.0;
    QTest::newRow("decimal comma") << "2,5 GHz" << -1.0;
    QTest::newRow("negative") << "-1 GHz" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
  }
  void FrequenciesAreReadWithTheirUnitsAndNonsenseIsRefused() {
    QFETCH(QString, entry);
    QFETCH(double, hertz);
    // Expert mode is switched on, as in the expert-mode test below, which also edits the stop
    // frequency.
    acquisition::GetRunOptions().expertMode = 1;
    // Taken before the dialog so a refused entry can be shown to leave the stop frequency
    // unchanged.
    const double before = acquisition::GetStopFrequency();
    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    Control<QLineEdit>(dialog, "stopFrequency")->setText(entry);
    testing::BoxAnswerer answerer;
    Control<QPushButton>(dialog, "ok")->click();
    if (hertz < 0) {
      // A refused entry does not accept the dialog, so its result stays 0, the value it had before
      // OK was clicked.
      QCOMPARE(dialog.result(), 0);
      QCOMPARE(answerer.Boxes().size(), std::size_t{1});
      // The message quotes the entry exactly as typed, so an empty entry shows as two quote marks.
      QCOMPARE(
          answerer.Boxes()[0].text,
          QString("\"%1\" is no frequency.\nGive it in Hz, or with kHz, MHz or GHz.").arg(entry));
      QCOMPARE(acquisition::GetStopFrequency(), before);
    } else {
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(acquisition::GetStopFrequency(), hertz);
    }
  }

  // Only a changed stop frequency raises a notice; a changed level adds "and level" to it but
  // raises none on its own.
  void OkInExpertModeTellsWhenTheAutomaticChoiceEnds_data() {
    QTest::addColumn<bool>("changeStop");
    QTest::addColumn<bool>("changeLevel");
    QTest::addColumn<QString>("notice");
    QTest::newRow("nothing changed") << false << false << "";
    QTest::newRow("level only") << false << true << "";
    QTest::newRow("stop only") << true << false << "Automatic frequency selection disabled!";
    QTest::newRow("stop and level")
        << true << true << "Automatic frequency and level selection disabled!";
  }
  void OkInExpertModeTellsWhenTheAutomaticChoiceEnds() {
    QFETCH(bool, changeStop);
    QFETCH(bool, changeLevel);
    QFETCH(QString, notice);
    acquisition::RunOptions& options = acquisition::GetRunOptions();
    // Expert mode, read-back off and attenuation 1.5 are set before the dialog so the test can
    // check that the dialog shows them and that OK keeps them.
    options.expertMode = 1;
    options.readBack = 0;
    options.tgAttenuation = 1.5;
    // With no frequency given this is the automatic stop, the one the dialog must show.
    const double automaticStop = acquisition::GetStopFrequency();
    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    // The common range of the instruments, as neither frequency is given.
    QCOMPARE(Control<QLineEdit>(dialog, "startFrequency")->text(),
             QString::number(acquisition::GetStartFrequency(), 'f', 0));
    QCOMPARE(Control<QLineEdit>(dialog, "stopFrequency")->text(),
             QString::number(automaticStop, 'f', 0));
    // In expert mode the level shows with three decimals and stays editable, unlike the "-20"
    // shown outside expert mode.
    QCOMPARE(Control<QLineEdit>(dialog, "generatorLevel")->text(), QString("-20.000"));
    QCOMPARE(Control<QLineEdit>(dialog, "attenuation")->text(), QString("1.500"));
    QVERIFY(Control<QLineEdit>(dialog, "generatorLevel")->isEnabled());
    QVERIFY(!Control<QCheckBox>(dialog, "readBack")->isChecked());

    // A changed stop lies 1e8 Hz below the automatic one, e.g. 1.8e9 becomes 1.7e9; otherwise the
    // text keeps the automatic value so the dialog sees no change.
    const double stop = changeStop ? automaticStop - 1e8 : automaticStop;
    if (changeStop)
      Control<QLineEdit>(dialog, "stopFrequency")->setText(QString::number(stop, 'f', 0));
    if (changeLevel) Control<QLineEdit>(dialog, "generatorLevel")->setText("-30.5");
    testing::BoxAnswerer answerer;
    Control<QPushButton>(dialog, "ok")->click();

    // One box is expected exactly when the stop changed, whatever the level did.
    QCOMPARE(answerer.Boxes().size(), std::size_t{changeStop ? 1u : 0u});
    if (changeStop) {
      QCOMPARE(answerer.Boxes()[0].title, QString("DXQ Correction data acquisition"));
      QCOMPARE(answerer.Boxes()[0].text, notice);
    }
    // Changing only the stop frequency makes both explicit.
    QCOMPARE(options.startFrequencyGiven, changeStop ? 1u : 0u);
    QCOMPARE(options.stopFrequencyGiven, changeStop ? 1u : 0u);
    QCOMPARE(acquisition::GetStopFrequency(), stop);
    // The level must be the typed -30.5 when it was changed and otherwise the -20 the dialog
    // showed.
    QCOMPARE(instruments::GetGenerator().GetLevel(), changeLevel ? -30.5 : -20.0);
    QCOMPARE(options.readBack, 0u);
    QCOMPARE(options.tgAttenuation, 1.5);
  }

  void OkAppliesConnectionsChartAndGeneratorPage() {
    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    Control<QComboBox>(dialog, "analyzerConnection")->setCurrentText("LAN");
    Control<QLineEdit>(dialog, "analyzerAddress")->setText("10.1.2.3");
    Control<QComboBox>(dialog, "generatorConnection")->setCurrentText("VISA");
    Control<QLineEdit>(dialog, "generatorAddress")->setText("GPIB0::19::INSTR");
    Control<QLineEdit>(dialog, "minData")->setText("-5");
    Control<QLineEdit>(dialog, "maxData")->setText("25.5");
    auto* user = Control<QCheckBox>(dialog, "userDefinedCommands");
    auto* reset = Control<QLineEdit>(dialog, "commandReset");
    // The reset command field is off until the user-defined tick is set; checking it right after
    // setChecked proves the field follows the toggle at once, not only on OK.
    QVERIFY(!reset->isEnabled());
    user->setChecked(true);
    QVERIFY(reset->isEnabled());  // at once
    reset->setText("*RST;*CLS");
    auto* extRef = Control<QCheckBox>(dialog, "useExtRef");
    QVERIFY(!Control<QLineEdit>(dialog, "extRefFrequency")->isEnabled());
    extRef->setChecked(true);
    Control<QLineEdit>(dialog, "extRefFrequency")->setText("12");
    Control<QPushButton>(dialog, "ok")->click();

    QCOMPARE(instruments::GetAnalyzer().GetAddress(), std::string("device://lan/10.1.2.3"));
    QCOMPARE(instruments::GetGenerator().GetAddress(),
             std::string("device://visa/GPIB0::19::INSTR"));
    const app::ChartScale scale = app::GetChartScale();
    QCOMPARE(scale.minValue, -5.0);
    QCOMPARE(scale.maxValue, 25.5);
    // Without data the chart spans the run's frequencies (a start below 100 MHz shows from 0).
    const double start = acquisition::GetStartFrequency();
    QCOMPARE(scale.minFrequency, start < app::kLowestShownMinimum ? 0.0 : start);
    QCOMPARE(scale.maxFrequency, acquisition::GetStopFrequency());
    // userDefined starts false so reading true proves GetCommands set it.
    bool userDefined = false;
    instruments::GeneratorCommands commands;
    instruments::GetGenerator().GetCommands(&userDefined, &commands);
    QVERIFY(userDefined);
    QCOMPARE(commands.reset, std::string("*RST;*CLS"));
    QCOMPARE(acquisition::GetRunOptions().useExtRefOnGenerator, 1u);
    QCOMPARE(instruments::GetGenerator().GetReferenceFrequency(), 12.0);

    // Without the tick the edited texts are dropped and the generator keeps its own.
    ParametersDialog again(nullptr, nullptr, std::nullopt);
    Control<QCheckBox>(again, "userDefinedCommands")->setChecked(false);
    Control<QLineEdit>(again, "commandReset")->setText("SYST:PRES");
    Control<QPushButton>(again, "ok")->click();
    instruments::GetGenerator().GetCommands(&userDefined, &commands);
    QVERIFY(!userDefined);
    // The reset command is still the "*RST;*CLS" applied by the first dialog, not the "SYST:PRES"
    // typed with the tick off.
    QCOMPARE(commands.reset, std::string("*RST;*CLS"));
  }

  void TheScanIsOfferedBesideTheFieldsItFillsAndNeverDuringARun() {
    ParametersDialog idle(nullptr, nullptr, std::nullopt);
    auto* tabs = idle.findChild<QTabWidget*>();
    const QStringList titles = {tabs->tabText(0), tabs->tabText(1), tabs->tabText(2),
                                tabs->tabText(3)};
    QCOMPARE(titles, (QStringList{"Connection", "Correction data acquisition", "Representation",
                                  "Generator"}));
    auto* scan = Control<QPushButton>(idle, "scan");
    // The scan button is on only on the acquisition tab; the index sequence 0, 1, 2, 3, 1, 0 goes
    // back and forth so the button must follow every switch, not just the first.
    const bool expected[] = {false, true, false, false};
    for (int tab : {0, 1, 2, 3, 1, 0}) {
      tabs->setCurrentIndex(tab);
      QCOMPARE(scan->isEnabled(), expected[tab]);
    }

    // While the worker uses the instruments only the chart's range can be changed.
    ParametersDialog running(nullptr, nullptr, RunFigures{2e7, 1.5e9, -25.0});
    auto* runningTabs = running.findChild<QTabWidget*>();
    // The figures the run started with, not the instruments' that the worker changes.
    QCOMPARE(Control<QLineEdit>(running, "startFrequency")->text(), QString("20000000"));
    QCOMPARE(Control<QLineEdit>(running, "stopFrequency")->text(), QString("1500000000"));
    // The acquisition tab is selected so the scan button would be on if the tab alone decided;
    // during a run it must still be off.
    runningTabs->setCurrentIndex(1);
    QVERIFY(!Control<QPushButton>(running, "scan")->isEnabled());
    // Connection, acquisition and generator pages are disabled as whole widgets; only the chart
    // page stays enabled.
    for (int page : {0, 1, 3}) QVERIFY(!runningTabs->widget(page)->isEnabled());
    QVERIFY(runningTabs->widget(2)->isEnabled());
    Control<QLineEdit>(running, "analyzerAddress")->setText("10.9.9.9");
    Control<QLineEdit>(running, "generatorLevel")->setText("-7");
    Control<QLineEdit>(running, "maxData")->setText("30");
    // The chart's frequency axis is set to 2e8 through 9e8 before OK; after OK the value maximum
    // follows the entry of 30 while the frequency span stays, unlike the idle dialog, which spans
    // the run's frequencies.
    app::StoreChartScale(2e8, 9e8, -3, 20);
    Control<QPushButton>(running, "ok")->click();
    QCOMPARE(app::GetChartScale().maxValue, 30.0);
    QCOMPARE(app::GetChartScale().minFrequency, 2e8);  // the run's axis stays
    QCOMPARE(app::GetChartScale().maxFrequency, 9e8);
    QCOMPARE(instruments::GetAnalyzer().GetAddress(), std::string("device://iec/dev1"));
    QCOMPARE(instruments::GetGenerator().GetLevel(), -20.0);
  }

  void ScanTextsNameWhatDidNotAnswer() {
    // The first argument tells whether the analyzer answered and the second the generator, as
    // (false, true) names only the analyzer; both answering gives an empty text, and each text is
    // pinned with its exact punctuation.
    QCOMPARE(acquisition::ConnectionFailureText(false, false),
             std::string("Couldn't connect to analyzer and generator!"));
    QCOMPARE(acquisition::ConnectionFailureText(false, true),
             std::string("Couldn't connect to analyzer"));
    QCOMPARE(acquisition::ConnectionFailureText(true, false),
             std::string("Couldn't connect to generator!"));
    QCOMPARE(acquisition::ConnectionFailureText(true, true), std::string());
  }

  void AFailedScanSaysWhyAndCancelKeepsTheConnections_data() {
    // Each row sets the generator's connection and address and the one box text expected; the
    // analyzer is always tried on IEC address 7.
    QTest::addColumn<QString>("generatorConnection");
    QTest::addColumn<QString>("generatorAddress");
    QTest::addColumn<QString>("text");
    // No GPIB library is loaded here: nothing answers on the GPIB bus; loopback answers a ping.
    QTest::newRow("neither") << "IEC"
                             << "8"
                             << "Couldn't connect to analyzer and generator!";
    // The generator on the simulated bench (its port filled in below).
    QTest::newRow("analyzer off") << "LAN"
                                  << "127.0.0.1"
                                  << "Couldn't connect to analyzer";
  }
  void AFailedScanSaysWhyAndCancelKeepsTheConnections() {
    QFETCH(QString, generatorConnection);
    QFETCH(QString, generatorAddress);
    QFETCH(QString, text);
    // The process environment is replaced by the test environment for this test's scope only.
    testing::QuietEnv env;
    platform::ScopedEnv scoped(env);
    // A bench that fails to start ends the test with its own error text.
    sim::SimulatedBench bench(*sim::PresetScenario("dxq-3n"), {});
    std::string error;
    QVERIFY2(bench.Start(&error), error.c_str());
    // For the LAN row the generator's address gets the bench's port, known only after Start.
    if (generatorConnection == "LAN") generatorAddress = LanAddress(bench.generatorPort());
    instruments::GetAnalyzer().SetConnection("10.0.0.5", instruments::kConnectionLan);
    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    Control<QComboBox>(dialog, "analyzerConnection")->setCurrentText("IEC");
    Control<QLineEdit>(dialog, "analyzerAddress")->setText("7");
    Control<QComboBox>(dialog, "generatorConnection")->setCurrentText(generatorConnection);
    Control<QLineEdit>(dialog, "generatorAddress")->setText(generatorAddress);
    // Taken before the scan so a failed scan can be shown to leave the start frequency alone.
    const QString start = Control<QLineEdit>(dialog, "startFrequency")->text();

    testing::BoxAnswerer answerer;
    // Scan is called directly and returns only when the scan has ended, so its box can be checked
    // right after.
    dialog.Scan();
    QCOMPARE(answerer.Boxes().size(), std::size_t{1});
    QCOMPARE(answerer.Boxes()[0].title, QString("Attention!"));
    QCOMPARE(answerer.Boxes()[0].text, text);
    QCOMPARE(Control<QLineEdit>(dialog, "startFrequency")->text(), start);
    // The scan put back what it tried, and Cancel changes nothing.
    Control<QPushButton>(dialog, "cancel")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(instruments::GetAnalyzer().GetAddress(), std::string("device://lan/10.0.0.5"));
    // The generator's address and GPIB address are the ones it had before the dialog, not the ones
    // the scan tried.
    QCOMPARE(instruments::GetGenerator().GetAddress(), std::string("device://iec/dev2"));
    QCOMPARE(instruments::GetGenerator().GetGpibAddress(), std::string("28"));
  }

  void AScanOfTheBenchFillsInItsRangeAndCancelKeepsTheConnections() {
    testing::QuietEnv env;
    platform::ScopedEnv scoped(env);
    sim::SimulatedBench bench(*sim::PresetScenario("dxq-18"), {});
    std::string error;
    QVERIFY2(bench.Start(&error), error.c_str());

    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    Control<QComboBox>(dialog, "analyzerConnection")->setCurrentText("LAN");
    Control<QLineEdit>(dialog, "analyzerAddress")->setText(LanAddress(bench.analyzerPort()));
    Control<QComboBox>(dialog, "generatorConnection")->setCurrentText("LAN");
    Control<QLineEdit>(dialog, "generatorAddress")->setText(LanAddress(bench.generatorPort()));
    // User-defined commands with the level command "POW:LEV" are set in the dialog only; after
    // Cancel the generator must still report plain commands with level "POW".
    Control<QCheckBox>(dialog, "userDefinedCommands")->setChecked(true);
    Control<QLineEdit>(dialog, "commandLevel")->setText("POW:LEV");
    // The scanning box is up while the scan talks on its thread.
    bool scanningShown = false;
    // A zero-delay single shot fires on the first event-loop pass inside Scan, while the box is up
    // and the scan thread runs, and records whether the box, the running thread and the box's text
    // all coincide.
    QTimer::singleShot(0, [&scanningShown] {
      QWidget* box = ScanningBox();
      scanningShown = box != nullptr && ScanThread::Get().Running() &&
                      box->findChild<QLabel*>("scanningText")->text() == "Scanning for devices...";
    });
    testing::BoxAnswerer answerer;
    dialog.Scan();
    // A true flag proves Scan kept the event loop turning while it waited; once it returns the
    // thread has stopped.
    QVERIFY(scanningShown);
    QVERIFY(!ScanThread::Get().Running());
    QVERIFY2(answerer.Boxes().empty(), qPrintable(BoxesText(answerer.Boxes())));
    // It ends with what it found.
    QCOMPARE(Control<QLabel>(dialog, "scanResult")->text(),
             QString("Found DXQ-18 101877 at %1 and GNZ20 at %2.")
                 .arg(LanAddress(bench.analyzerPort()), LanAddress(bench.generatorPort())));
    // The common range of the DXQ-18 (10 MHz to 18 GHz) and the bench's generator.
    QCOMPARE(Control<QLineEdit>(dialog, "startFrequency")->text(),
             QString::number(std::max(instruments::GetAnalyzer().GetMinFrequency(),
                                      instruments::GetGenerator().GetMinFrequency()),
                             'f', 0));
    // The stop is the lower of the two maxima, just as the start is the higher of the two minima,
    // both in whole hertz through 'f' with 0 decimals.
    QCOMPARE(Control<QLineEdit>(dialog, "stopFrequency")->text(),
             QString::number(std::min(instruments::GetAnalyzer().GetMaxFrequency(),
                                      instruments::GetGenerator().GetMaxFrequency()),
                             'f', 0));
    QCOMPARE(instruments::GetAnalyzer().GetModel(), std::string("DXQ-18"));
    QCOMPARE(Control<QLineEdit>(dialog, "generatorLevel")->text(), QString("-20.000"));

    Control<QPushButton>(dialog, "cancel")->click();
    // After Cancel both addresses are back to the IEC ones, though the scan reached the bench over
    // LAN.
    QCOMPARE(instruments::GetAnalyzer().GetAddress(), std::string("device://iec/dev1"));
    QCOMPARE(instruments::GetGenerator().GetAddress(), std::string("device://iec/dev2"));
    bool userDefined = true;
    instruments::GeneratorCommands commands;
    instruments::GetGenerator().GetCommands(&userDefined, &commands);
    QVERIFY(!userDefined);
    QCOMPARE(commands.level, std::string("POW"));
  }

  // A scan of a slow bench leaves the window's loop running (a timer fires again and again while
  // the scanning box is up), and its Cancel returns at once: the page stays as it was, OK and the
  // scan wait until the scan has ended on its own, which puts the connections back.
  void AScanOfASlowBenchKeepsTheWindowServedAndCanBeCancelled() {
    testing::QuietEnv env;
    platform::ScopedEnv scoped(env);
    sim::Scenario scenario = *sim::PresetScenario("dxq-18");
    // The analyzer answers every request 50 ms late, so the scan lasts long enough for the ticker
    // to fire several times while the box is up.
    scenario.analyzer.link.answerDelayMs = 50;
    sim::SimulatedBench bench(scenario, {});
    std::string error;
    QVERIFY2(bench.Start(&error), error.c_str());
    instruments::GetAnalyzer().SetConnection("10.0.0.5", instruments::kConnectionLan);

    ParametersDialog dialog(nullptr, nullptr, std::nullopt);
    Control<QComboBox>(dialog, "analyzerConnection")->setCurrentText("LAN");
    Control<QLineEdit>(dialog, "analyzerAddress")->setText(LanAddress(bench.analyzerPort()));
    Control<QComboBox>(dialog, "generatorConnection")->setCurrentText("LAN");
    Control<QLineEdit>(dialog, "generatorAddress")->setText(LanAddress(bench.generatorPort()));
    // The acquisition tab is selected so the scan button would otherwise be on; seeing it off
    // while scanning is then due to the scan.
    dialog.findChild<QTabWidget*>()->setCurrentIndex(1);
    const QString start = Control<QLineEdit>(dialog, "startFrequency")->text();
    auto* ok = Control<QPushButton>(dialog, "ok");
    auto* scan = Control<QPushButton>(dialog, "scan");

    // Filled by the ticker; okOffered and scanOffered start true so only a sampled false passes
    // the checks below.
    struct {
      int ticksWhileScanning = 0;
      bool okOffered = true;
      bool scanOffered = true;
      bool cancelled = false;
    } seen;
    QTimer ticker;
    // Each tick while the box is up counts; on the third the OK and scan buttons are sampled and
    // the box's cancel is clicked, and later ticks return at once because cancelled is set, which
    // holds the count at exactly 3.
    connect(&ticker, &QTimer::timeout, [&] {
      QWidget* box = ScanningBox();
      if (box == nullptr || seen.cancelled) return;
      if (++seen.ticksWhileScanning < 3) return;
      seen.okOffered = ok->isEnabled();
      seen.scanOffered = scan->isEnabled();
      seen.cancelled = true;
      box->findChild<QPushButton*>("cancelScan")->click();
    });
    // With interval 0 the timer fires on every event-loop pass, so ticks arrive only if Scan keeps
    // the loop running.
    ticker.start(0);
    testing::BoxAnswerer answerer;
    dialog.Scan();
    ticker.stop();
    QVERIFY(seen.cancelled);
    QCOMPARE(seen.ticksWhileScanning, 3);
    QVERIFY(!seen.okOffered);
    QVERIFY(!seen.scanOffered);
    // Cancel returned at once and left the start frequency text as it was.
    QCOMPARE(Control<QLineEdit>(dialog, "startFrequency")->text(), start);

    // The scan ends by itself; its result is discarded.
    if (ScanThread::Get().Running()) {
      // While the thread still runs OK must stay off; the wait on ended is entered only if the
      // thread is running, since waiting on a signal already sent would never return.
      QVERIFY(!ok->isEnabled());
      QEventLoop loop;
      connect(&ScanThread::Get(), &ScanThread::ended, &loop, &QEventLoop::quit);
      loop.exec();
    }
    QVERIFY(ok->isEnabled());
    QVERIFY(scan->isEnabled());
    QCOMPARE(Control<QLineEdit>(dialog, "startFrequency")->text(), start);
    // The late result is dropped: the result label stays empty, no box is raised and the analyzer
    // is back on its earlier LAN address.
    QVERIFY(Control<QLabel>(dialog, "scanResult")->text().isEmpty());
    QVERIFY2(answerer.Boxes().empty(), qPrintable(BoxesText(answerer.Boxes())));
    QCOMPARE(instruments::GetAnalyzer().GetAddress(), std::string("device://lan/10.0.0.5"));
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::ParametersDialogTest)
#include "parameters_dialog_test.moc"
