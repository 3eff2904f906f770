/*
 * Builds and runs the parameters dialog: four tab pages filled from the live instrument,
 * acquisition, chart and result-store settings, a scan that probes the instruments on a background
 * thread, and an OK path that writes the pages back and saves. A scan first copies the page
 * entries on the user interface thread into a request. It then sets them on the global instruments
 * from the scan's thread, probes, and puts back the remembered connections and commands, so
 * nothing changes until OK. ScanThread is the shared state between the dialog and any scan: while
 * it is joinable, OK and the Scan button stay disabled.
 */
#include "ui/parameters_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

#include "acquisition/acquire.h"
#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/entry.h"
#include "app/settings.h"
#include "instruments/analyzer_control.h"
#include "instruments/connections.h"
#include "instruments/generator_control.h"
#include "platform/number_text.h"
#include "results/result_store.h"
#include "results/run_recorder.h"
#include "ui/chart.h"
#include "ui/settings_store.h"

namespace ui {
namespace {

// Index of the acquisition page among the tabs added in the constructor (0 connection, 1
// acquisition, 2 representation, 3 generator); only there is the scan offered.
constexpr int kAcquisitionTab = 1;

QString Text(const std::string& text) { return QString::fromStdString(text); }
QString Format(const char* format, double value) {
  return Text(platform::FormatText(format, value));
}
// Reads a plain number from an edit, with no unit and no check; callers get whatever TextToDouble
// makes of text that is not a number.
double Number(const QLineEdit* edit) {
  return platform::TextToDouble(edit->text().toStdString().c_str());
}

// A frequency as the operator writes it: Hz, or a number with kHz, MHz or GHz; nothing when the
// text is no finite frequency of 0 Hz or more.
std::optional<double> Frequency(const QLineEdit* edit) {
  const std::string text = edit->text().trimmed().toStdString();
  const char* end = nullptr;
  const double number = platform::TextToDouble(text.c_str(), &end);
  // The end pointer left at the text's start means no number was read, so empty text or text
  // starting with a letter gives nothing.
  if (end == text.c_str()) return std::nullopt;
  const QString unit = QString::fromStdString(std::string(end)).trimmed().toLower();
  double factor = 0.0;
  // The four unit checks exclude each other. Any other suffix leaves factor at 0, which is
  // rejected below, so "12 abc" gives nothing while "2.5 MHz" gives 2.5 × 1e6 = 2 500 000 Hz.
  if (unit.isEmpty() || unit == "hz") factor = 1.0;
  if (unit == "khz") factor = 1e3;
  if (unit == "mhz") factor = 1e6;
  if (unit == "ghz") factor = 1e9;
  const double hertz = number * factor;
  // Infinite or NaN products and negative numbers are rejected too. For example, "-5 kHz" yields
  // -5000 and so nothing.
  if (factor == 0.0 || !std::isfinite(hertz) || hertz < 0.0) return std::nullopt;
  return hertz;
}

// Every line edit is capped at the device text length. The generator page lowers this afterwards
// to the command header length for its command fields.
QLineEdit* NamedEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(static_cast<int>(instruments::DeviceControl::kMaxTextLength));
  return edit;
}

QCheckBox* NamedCheckBox(const char* text, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

// The list's item index is the connection type: 0 IEC, 1 LAN, 2 VISA.
QComboBox* ConnectionList(const char* name, QWidget* parent) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->addItems({"IEC", "LAN", "VISA"});
  return list;
}

// Copies an instrument's stored connection into its page controls. When GetConnection fails, the
// controls keep their fresh state: the first list item and an empty address.
void ShowConnection(const instruments::DeviceControl& device, QComboBox* list, QLineEdit* edit) {
  std::string text;
  int type = -1;
  if (!device.GetConnection(&text, &type)) return;
  edit->setText(Text(text));
  // The type is used directly as the list index, which relies on the IEC, LAN, VISA order of
  // ConnectionList.
  list->setCurrentIndex(type);
}

// Address text and connection type as read from a page, with the same type numbering as the list's
// indexes.
struct Connection {
  std::string text;
  int type = -1;
};

// Reads the controls on the user interface thread, so that a scan's thread never touches widgets.
Connection ReadConnectionPage(const QComboBox* list, const QLineEdit* edit) {
  return {edit->text().toStdString(), list->currentIndex()};
}

// An instrument's connection and the generator's commands as they were before a scan.
struct ScanMemory {
  Connection analyzer;
  Connection generator;
  bool userDefined = false;
  instruments::GeneratorCommands commands;
};

// Captures the global instruments' settings before a scan overwrites them, so that Restore can
// undo the scan's changes.
ScanMemory Remember() {
  ScanMemory memory;
  instruments::GetAnalyzer().GetConnection(&memory.analyzer.text, &memory.analyzer.type);
  instruments::GetGenerator().GetConnection(&memory.generator.text, &memory.generator.type);
  instruments::GetGenerator().GetCommands(&memory.userDefined, &memory.commands);
  return memory;
}

// Puts back all three pieces Remember took, in the same order.
void Restore(const ScanMemory& memory) {
  instruments::GetAnalyzer().SetConnection(memory.analyzer.text, memory.analyzer.type);
  instruments::GetGenerator().SetConnection(memory.generator.text, memory.generator.type);
  instruments::GetGenerator().SetCommands(memory.userDefined, memory.commands);
}

// What the page's entries of one scan are, and what it found.
struct ScanRequest {
  Connection analyzer;
  Connection generator;
  std::optional<instruments::GeneratorCommands> commands;  // the user's, when they are to be used
};
// Answer flags stay false for a probe that did not run or that threw first. The three figures are
// filled only when found is true; otherwise they stay 0.
struct ScanOutcome {
  bool analyzerAnswered = false;
  bool generatorAnswered = false;
  bool found = false;
  double startFrequency = 0.0;
  double stopFrequency = 0.0;
  double generatorLevel = 0.0;
  std::string foundText;  // "DXQ-18 101877/003 at 192.168.0.20 and GNZ20 at IEC 28"
};

// Prefixes IEC connections so the found text reads like "IEC 28" rather than a bare bus address.
std::string ConnectionText(const Connection& connection) {
  return connection.type == instruments::kConnectionGpib ? "IEC " + connection.text
                                                         : connection.text;
}

// On the scan's thread: tries the page's entries and then puts back what was set before.
ScanOutcome RunScan(const ScanRequest& request) {
  ScanOutcome outcome;
  // Taken before any Set call, so the restore at the end undoes exactly what this scan changed.
  const ScanMemory memory = Remember();
  instruments::AnalyzerControl& analyzer = instruments::GetAnalyzer();
  instruments::GeneratorControl& generator = instruments::GetGenerator();
  try {
    analyzer.SetConnection(request.analyzer.text, request.analyzer.type);
    generator.SetConnection(request.generator.text, request.generator.type);
    // Without user commands the generator keeps the commands it already had for the probe.
    if (request.commands) generator.SetCommands(true, *request.commands);
    outcome.analyzerAnswered = analyzer.CheckConnection();
    outcome.generatorAnswered = generator.CheckConnection();
    // Instruments are connected and prepared only when both answered. One silent instrument leaves
    // found false, with the two flags telling which one failed.
    if (outcome.analyzerAnswered && outcome.generatorAnswered) {
      instruments::ConnectInstruments();
      // PrepareAcquisition is asked with 1, and a positive return is taken as success; zero or a
      // negative count means not found.
      outcome.found = acquisition::PrepareAcquisition(1) > 0;
    }
    if (outcome.found) {
      outcome.startFrequency = acquisition::GetStartFrequency();
      outcome.stopFrequency = acquisition::GetStopFrequency();
      outcome.generatorLevel = generator.GetLevel();
      outcome.foundText = analyzer.GetModel() + " " + analyzer.GetSerialNumber() + " at " +
                          ConnectionText(request.analyzer) + " and " + generator.GetModel() +
                          " at " + ConnectionText(request.generator);
    }
  } catch (const std::exception&) {
    // The answer flags keep whatever was set before the throw, so the failure message can still
    // name the instrument that did not answer.
    outcome.found = false;  // told as a failed scan
  }
  // Runs after both success and a caught exception, so the page's entries never outlast the scan
  // on the instruments.
  Restore(memory);
  return outcome;
}

}  // namespace

ScanThread& ScanThread::Get() {
  // Never destroyed: a scan may still end after the windows have gone.
  static ScanThread* scans = new ScanThread;
  return *scans;
}

// Callers check Running() first: assigning to thread_ while it is still joinable would call
// std::terminate.
void ScanThread::Start(std::function<void()> work) {
  thread_ = std::thread([this, work = std::move(work)] {
    work();
    // The join and ended() are queued to this object's thread rather than done here, because a
    // thread cannot join itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Running() becomes false only here, after the join. The join also ensures that
          // everything work() wrote is complete before ended() lets a listener read it.
          thread_.join();
          emit ended();
        },
        Qt::QueuedConnection);
  });
}

// Reads the live settings; while a run is going the dialog uses the kept figures instead.
RunFigures CurrentRunFigures() {
  return {acquisition::GetStartFrequency(), acquisition::GetStopFrequency(),
          instruments::GetGenerator().GetLevel()};
}

ParametersDialog::ParametersDialog(QWidget* owner, QWidget* chart,
                                   std::optional<RunFigures> running)
    : QDialog(owner), owner_(owner), chart_(chart), running_(running) {
  setWindowTitle("Parameters");
  tabs_ = new QTabWidget(this);
  tabs_->addTab(CreateConnectionPage(), "Connection");
  tabs_->addTab(CreateAcquisitionPage(), "Correction data acquisition");
  tabs_->addTab(CreateRepresentationPage(), "Representation");
  tabs_->addTab(CreateGeneratorPage(), "Generator");
  // Every tab in view: the dialog is at least as wide as all of them, never scrolling them.
  tabs_->setUsesScrollButtons(false);
  // During a run the connection, acquisition and generator pages are shown but disabled; only the
  // representation page stays editable.
  if (running_) {
    for (int page : {0, 1, 3}) tabs_->widget(page)->setEnabled(false);
  }

  auto* ok = new QPushButton("OK", this);
  okButton_ = ok;
  ok->setObjectName("ok");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  scanButton_ = new QPushButton("Scan for devices", this);
  scanButton_->setObjectName("scan");
  connect(ok, &QPushButton::clicked, this, &ParametersDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &ParametersDialog::reject);
  connect(scanButton_, &QPushButton::clicked, this, &ParametersDialog::Scan);
  // Re-enables OK and the Scan button when any scan ends, including one whose scanning box was
  // cancelled.
  connect(&ScanThread::Get(), &ScanThread::ended, this, &ParametersDialog::EnableScanControls);
  scanResult_ = new QLabel(this);
  scanResult_->setObjectName("scanResult");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch();
  buttons->addWidget(scanButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(scanResult_);
  layout->addLayout(buttons);

  connect(tabs_, &QTabWidget::currentChanged, this, &ParametersDialog::TabChanged);
  tabs_->setCurrentIndex(0);
  // Called by hand because the first addTab already made index 0 current, so setCurrentIndex(0)
  // emits no currentChanged signal.
  TabChanged(0);
}

QWidget* ParametersDialog::CreateConnectionPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  // Builds one instrument's group: connection list, address edit and a help button, added to the
  // page layout in call order.
  const auto instrumentGroup = [page, layout](const char* title, QComboBox* list, QLineEdit* edit) {
    auto* group = new QGroupBox(title, page);
    auto* form = new QFormLayout(group);
    form->addRow("Connection:", list);
    auto* address = new QHBoxLayout;
    address->addWidget(edit);
    auto* help = new QPushButton("?", group);
    help->setEnabled(false);  // nothing to explain yet; stays disabled
    help->setFixedWidth(24);
    address->addWidget(help);
    form->addRow("Address:", address);
    layout->addWidget(group);
  };
  analyzerConnection_ = ConnectionList("analyzerConnection", page);
  analyzerAddress_ = NamedEdit("analyzerAddress", page);
  instrumentGroup("Analyzer", analyzerConnection_, analyzerAddress_);
  generatorConnection_ = ConnectionList("generatorConnection", page);
  generatorAddress_ = NamedEdit("generatorAddress", page);
  instrumentGroup("Generator", generatorConnection_, generatorAddress_);

  auto* visa = new QGroupBox("VISA", page);
  auto* form = new QFormLayout(visa);
  QLineEdit* visaName = NamedEdit("visaName", visa);
  visaName->setText(Text(app::GetSettingsState().visaLibraryName));
  visaName->setEnabled(false);  // shown only: start-up loads its own library
  form->addRow("Name of VISA DLL:", visaName);
  layout->addWidget(visa);

  auto* history = new QGroupBox("History", page);
  auto* historyForm = new QFormLayout(history);
  resultDatabase_ = NamedEdit("resultDatabase", history);
  resultDatabase_->setText(Text(results::ChosenLocation()));
  // The placeholder shows the location that applies when the field is left empty.
  resultDatabase_->setPlaceholderText(Text(results::LocationFromEnvironment()));
  resultDatabase_->setToolTip(
      "An SQLite file or a postgresql:// URI. Empty: $DXQ_RESULTS, else the default file; "
      "\"off\": runs are not recorded.");
  historyForm->addRow("Result database:", resultDatabase_);
  layout->addWidget(history);
  layout->addStretch();

  // Fills both groups from the instruments' current connections once the controls exist.
  ShowConnection(instruments::GetAnalyzer(), analyzerConnection_, analyzerAddress_);
  ShowConnection(instruments::GetGenerator(), generatorConnection_, generatorAddress_);
  return page;
}

QWidget* ParametersDialog::CreateAcquisitionPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* general = new QGroupBox("General", page);
  auto* form = new QFormLayout(general);
  startFrequency_ = NamedEdit("startFrequency", general);
  stopFrequency_ = NamedEdit("stopFrequency", general);
  generatorLevel_ = NamedEdit("generatorLevel", general);
  attenuation_ = NamedEdit("attenuation", general);
  form->addRow("Start frequency (Hz):", startFrequency_);
  form->addRow("Stop frequency (Hz):", stopFrequency_);
  form->addRow("Generator level (dBm):", generatorLevel_);
  form->addRow("Attenuation (dB):", attenuation_);
  layout->addWidget(general);
  displayUpdate_ = NamedCheckBox("Analyzer Display Update", "displayUpdate", page);
  autoStop_ = NamedCheckBox("Stop when tolerance limits exceeded", "autoStop", page);
  readBack_ = NamedCheckBox("Read back data", "readBack", page);
  calibrateTg_ = NamedCheckBox("Calibrate tracking generator", "calibrateTg", page);
  for (QCheckBox* box : {displayUpdate_, autoStop_, readBack_, calibrateTg_}) {
    layout->addWidget(box);
  }
  layout->addStretch();

  const acquisition::RunOptions& options = acquisition::GetRunOptions();
  // During a run, the figures kept at its start are shown instead of reading values the worker may
  // be writing. Format "%.0f" then shows 1500000.4 Hz as "1500000".
  const RunFigures figures = running_ ? *running_ : CurrentRunFigures();
  startFrequency_->setText(Format("%.0f", figures.startFrequency));
  stopFrequency_->setText(Format("%.0f", figures.stopFrequency));
  // Run options are stored as integers, and only the value 1 checks a box.
  autoStop_->setChecked(options.autoStop == 1);
  displayUpdate_->setChecked(options.displayUpdate == 1);
  if (options.expertMode != 0) {
    readBack_->setChecked(options.readBack == 1);
    calibrateTg_->setChecked(options.calibrateTg == 1);
    generatorLevel_->setText(Format("%.3f", figures.generatorLevel));
    attenuation_->setText(Format("%.3f", options.tgAttenuation));
  } else {
    // Outside expert mode the run reads back, calibrates the tracking generator and uses the
    // standard level and attenuation.
    readBack_->setChecked(true);
    // accept() reads these disabled controls like any other. Outside expert mode a confirmed
    // dialog therefore applies -20 dBm, 0 dB attenuation and both boxes checked.
    calibrateTg_->setChecked(true);
    generatorLevel_->setText("-20");
    attenuation_->setText("0.000");
    for (QWidget* control :
         std::initializer_list<QWidget*>{readBack_, calibrateTg_, generatorLevel_, attenuation_}) {
      control->setEnabled(false);
    }
  }
  return page;
}

QWidget* ParametersDialog::CreateRepresentationPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* chart = new QGroupBox("Chart", page);
  auto* form = new QFormLayout(chart);
  minData_ = NamedEdit("minData", chart);
  maxData_ = NamedEdit("maxData", chart);
  form->addRow("Min. data (dB):", minData_);
  form->addRow("Max. data (dB):", maxData_);
  layout->addWidget(chart);
  layout->addStretch();

  const app::ChartScale scale = app::GetChartScale();
  minData_->setText(Format("%.3f", scale.minValue));
  maxData_->setText(Format("%.3f", scale.maxValue));
  return page;
}

QWidget* ParametersDialog::CreateGeneratorPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* user = new QGroupBox("User defined generator commands", page);
  auto* form = new QFormLayout(user);
  // The seven labels and names follow the order of commands_ and of the texts array below, and
  // index i links them.
  const struct {
    const char* label;
    const char* name;
  } fields[7] = {{"Reset:", "commandReset"},
                 {"Frequency:", "commandFrequency"},
                 {"Level:", "commandLevel"},
                 {"Rf On:", "commandRfOn"},
                 {"Rf Off:", "commandRfOff"},
                 {"Ext. Ref. On:", "commandExtRef"},
                 {"Ext. Ref. Freq.:", "commandExtRefFrequency"}};
  for (int i = 0; i < 7; ++i) {
    commands_[i] = NamedEdit(fields[i].name, user);
    // Overrides the general text cap set by NamedEdit with the shorter command header length.
    commands_[i]->setMaxLength(
        static_cast<int>(instruments::DeviceControl::kMaxCommandHeaderLength));
    form->addRow(fields[i].label, commands_[i]);
  }
  userDefinedCommands_ =
      NamedCheckBox("Use user defined generator commands", "userDefinedCommands", user);
  form->addRow(userDefinedCommands_);
  layout->addWidget(user);

  auto* options = new QGroupBox("Generator options", page);
  auto* optionsForm = new QFormLayout(options);
  useExtRef_ = NamedCheckBox("Use ext. ref. on generator", "useExtRef", options);
  extRefFrequency_ = NamedEdit("extRefFrequency", options);
  optionsForm->addRow(useExtRef_);
  optionsForm->addRow("Ext. Ref. Freq. (MHz):", extRefFrequency_);
  layout->addWidget(options);
  layout->addStretch();

  bool userDefined = false;
  instruments::GeneratorCommands commands;
  instruments::GetGenerator().GetCommands(&userDefined, &commands);
  // Pointers into the local commands, in the same field order, so one loop can fill all seven
  // edits.
  const std::string* texts[7] = {&commands.reset,          &commands.frequency, &commands.level,
                                 &commands.rfOn,           &commands.rfOff,     &commands.extRef,
                                 &commands.extRefFrequency};
  for (int i = 0; i < 7; ++i) commands_[i]->setText(Text(*texts[i]));
  userDefinedCommands_->setChecked(userDefined);
  useExtRef_->setChecked(acquisition::GetRunOptions().useExtRefOnGenerator != 0);
  // "%.f" has precision zero, like "%.0f", so the reference frequency is shown without decimals.
  extRefFrequency_->setText(Format("%.f", instruments::GetGenerator().GetReferenceFrequency()));
  // Sets the enabled state once for the loaded values; the two connections below keep it in step
  // with later toggles.
  EnableGeneratorEdits();
  connect(userDefinedCommands_, &QCheckBox::toggled, this, &ParametersDialog::EnableGeneratorEdits);
  connect(useExtRef_, &QCheckBox::toggled, this, &ParametersDialog::EnableGeneratorEdits);
  return page;
}

instruments::GeneratorCommands ParametersDialog::EditedCommands() const {
  const auto text = [this](int i) { return commands_[i]->text().toStdString(); };
  // The seven texts are passed in field order, and aggregate initialisation assigns them to the
  // struct's members in declaration order.
  return {text(0), text(1), text(2), text(3), text(4), text(5), text(6)};
}

// Command edits are editable only with user commands checked; the reference frequency only with
// the external reference checked.
void ParametersDialog::EnableGeneratorEdits() {
  for (QLineEdit* edit : commands_) edit->setEnabled(userDefinedCommands_->isChecked());
  extRefFrequency_->setEnabled(useExtRef_->isChecked());
}

// The Scan button depends on which tab is current, so each tab change re-evaluates it.
void ParametersDialog::TabChanged(int /*index*/) { EnableScanControls(); }

void ParametersDialog::EnableScanControls() {
  // A scan is offered beside the fields it fills in, and never while the worker or another scan
  // uses the instruments; OK would set their connections under that scan.
  const bool scanning = ScanThread::Get().Running();
  scanButton_->setEnabled(tabs_->currentIndex() == kAcquisitionTab && !running_ && !scanning);
  okButton_->setEnabled(!scanning);
}

void ParametersDialog::ApplyChartLimits() {
  app::ChartScale scale = app::GetChartScale();
  if (app::GetStartupState().correctionPointList == nullptr) {
    // Without data the chart spans the run's frequencies.
    scale.minFrequency = acquisition::GetStartFrequency();
    scale.maxFrequency = acquisition::GetStopFrequency();
  }
  // Minimum and maximum values come straight from the page without checks; the frequency range
  // comes from the current scale or the run's range.
  SetChartScale(chart_, scale.minFrequency, scale.maxFrequency, Number(minData_), Number(maxData_));
}

void ParametersDialog::accept() {
  // Frequencies, level and options are left untouched during a run, because the worker owns them
  // then.
  if (running_) {
    // The run has set the frequency range itself; the list is the worker's.
    const app::ChartScale scale = app::GetChartScale();
    SetChartScale(chart_, scale.minFrequency, scale.maxFrequency, Number(minData_),
                  Number(maxData_));
    app::SaveSettings();
    QDialog::accept();
    return;
  }
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  instruments::GeneratorControl& generator = instruments::GetGenerator();

  // Both frequencies are validated before anything is written. If either fails, the dialog stays
  // open and no setting changes.
  const std::optional<double> startGiven = Frequency(startFrequency_);
  const std::optional<double> stopGiven = Frequency(stopFrequency_);
  if (!startGiven || !stopGiven) {
    // An unreadable entry must not become 0 Hz behind the operator's back.
    const QLineEdit* wrong = startGiven ? stopFrequency_ : startFrequency_;
    QMessageBox box(QMessageBox::Warning, "DXQ Correction data acquisition",
                    QString("\"%1\" is no frequency.\nGive it in Hz, or with kHz, MHz or GHz.")
                        .arg(wrong->text()),
                    QMessageBox::Ok, this);
    box.exec();
    return;
  }
  const double start = *startGiven;
  const double stop = *stopGiven;
  const double level = Number(generatorLevel_);
  options.tgAttenuation = Number(attenuation_);
  // Frequencies are set only when they differ from the current ones, so an unchanged OK keeps
  // automatic selection on.
  const bool frequencyChanged =
      start != acquisition::GetStartFrequency() || stop != acquisition::GetStopFrequency();
  if (frequencyChanged) {
    app::SetStartFrequency(start);
    app::SetStopFrequency(stop);
  }
  // A level change on its own shows no message; it only extends the message when the frequencies
  // changed as well.
  const bool levelChanged = level != generator.GetLevel();
  if (levelChanged) generator.SetLevel(level);
  if (frequencyChanged) {
    // For example, with both changed the text reads "Automatic frequency and level selection
    // disabled!".
    const QString text =
        QString("Automatic frequency%1 selection disabled!").arg(levelChanged ? " and level" : "");
    QMessageBox box(QMessageBox::Information, "DXQ Correction data acquisition", text,
                    QMessageBox::Ok, owner_);
    box.exec();
  }
  options.autoStop = autoStop_->isChecked() ? 1 : 0;
  options.displayUpdate = displayUpdate_->isChecked() ? 1 : 0;
  options.readBack = readBack_->isChecked() ? 1 : 0;
  options.calibrateTg = calibrateTg_->isChecked() ? 1 : 0;
  // Stores the options just written, and then the trimmed database entry; an empty entry falls
  // back as the tooltip describes.
  RememberRunOptions();
  RememberResultDatabase(resultDatabase_->text().trimmed().toStdString());

  const Connection analyzer = ReadConnectionPage(analyzerConnection_, analyzerAddress_);
  const Connection generatorConnection =
      ReadConnectionPage(generatorConnection_, generatorAddress_);
  // Connections are applied directly to the instruments, with no probe; a wrong address shows up
  // only when they are next used.
  instruments::GetAnalyzer().SetConnection(analyzer.text, analyzer.type);
  generator.SetConnection(generatorConnection.text, generatorConnection.type);

  // Comes after the new start and stop frequencies are set, so a chart without data spans the
  // range just entered.
  ApplyChartLimits();

  bool userDefined = false;
  instruments::GeneratorCommands commands;
  // Reads the stored commands so that, with the box unchecked, they are written back unchanged
  // with the flag off.
  generator.GetCommands(&userDefined, &commands);
  if (userDefinedCommands_->isChecked()) {
    generator.SetCommands(true, EditedCommands());
  } else {
    generator.SetCommands(false, commands);  // the edits are discarded
  }
  options.useExtRefOnGenerator = useExtRef_->isChecked() ? 1 : 0;
  // The reference frequency is applied whether or not the external reference box is checked.
  generator.SetReferenceFrequency(Number(extRefFrequency_));

  app::SaveSettings();
  QDialog::accept();
}

void ParametersDialog::Scan() {
  // Guards against a run or a scan already in progress even though the button is disabled then,
  // since Scan is public.
  if (running_ || ScanThread::Get().Running()) return;
  ScanRequest request;
  request.analyzer = ReadConnectionPage(analyzerConnection_, analyzerAddress_);
  request.generator = ReadConnectionPage(generatorConnection_, generatorAddress_);
  // Edited commands are sent only when the user-command box is checked; otherwise the scan uses
  // the generator's stored commands.
  if (userDefinedCommands_->isChecked()) request.commands = EditedCommands();

  // A frameless local modal box; exec() below runs a nested event loop, so the queued join and
  // ended() still get delivered.
  QDialog scanning(owner_, Qt::Dialog | Qt::FramelessWindowHint);
  scanning.setObjectName("scanning");
  auto* layout = new QVBoxLayout(&scanning);
  auto* text = new QLabel("Scanning for devices...", &scanning);
  text->setObjectName("scanningText");
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  auto* cancel = new QPushButton("Cancel", &scanning);
  cancel->setObjectName("cancelScan");
  layout->addWidget(cancel, 0, Qt::AlignCenter);
  connect(cancel, &QPushButton::clicked, &scanning, &QDialog::reject);
  scanning.resize(200, 90);
  // Offsets by half of the 200×90 size so the box sits centred on the owner window.
  if (owner_ != nullptr) scanning.move(owner_->geometry().center() - QPoint(100, 45));

  // Shared with the thread, which may outlive this call after Cancel.
  auto outcome = std::make_shared<ScanOutcome>();
  // The connection ends when the box is destroyed at the end of this call, so a later scan cannot
  // accept a box that no longer exists.
  connect(&ScanThread::Get(), &ScanThread::ended, &scanning, &QDialog::accept);
  // The lambda holds copies of the request and the shared outcome, so a cancelled scan writes into
  // an object that is still alive.
  ScanThread::Get().Start([request, outcome] { *outcome = RunScan(request); });
  scanResult_->clear();
  // Running() is now true, so this disables OK and the Scan button until ended() re-enables them.
  EnableScanControls();
  if (scanning.exec() != QDialog::Accepted) return;  // cancelled: the result is not waited for

  // Only reached through accept by ended(), after the join, so the outcome is complete here.
  if (outcome->found) {
    startFrequency_->setText(Format("%.0f", outcome->startFrequency));
    stopFrequency_->setText(Format("%.0f", outcome->stopFrequency));
    generatorLevel_->setText(Format("%.3f", outcome->generatorLevel));
    scanResult_->setText(Text("Found " + outcome->foundText + "."));
    return;
  }
  // When the failure text is empty, the generic message below is shown instead.
  const std::string failure =
      acquisition::ConnectionFailureText(outcome->analyzerAnswered, outcome->generatorAnswered);
  QMessageBox box(QMessageBox::Critical, "Attention!",
                  failure.empty() ? QString("Scanning for devices failed!") : Text(failure),
                  QMessageBox::Ok, owner_);
  box.exec();
}

}  // namespace ui
