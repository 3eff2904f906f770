// The parameters dialog: four tab pages for the instruments' connections, the acquisition, the
// chart's value range and the generator's commands, and a scan of the connected instruments that
// fills in the frequency range and level they allow. It works on the live settings: OK applies
// the pages and saves the settings, Cancel changes nothing.
//
// While an acquisition runs the worker uses the instruments and the run options: the dialog then
// shows them without letting them change (their pages are disabled, the scan too), and OK applies
// only the chart's value range. It reads nothing that the worker writes: the frequencies and the
// level come from the figures the window kept when the run started.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "instruments/generator_control.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace ui {

// The thread of a scan. A scan talks to the instruments for seconds (each probe may wait its
// time-out), so it runs beside the user interface thread; the instrument code is not thread-safe,
// so from its start until it has ended no run may start and no other scan begin, also when the
// dialog has stopped waiting for it.
class ScanThread : public QObject {
  Q_OBJECT

 public:
  static ScanThread& Get();
  bool Running() const { return thread_.joinable(); }
  // Runs `work` on the scan's thread; ended() follows on the user interface thread.
  void Start(std::function<void()> work);

 signals:
  void ended();

 private:
  std::thread thread_;
};

// The acquisition page's figures as a run started.
struct RunFigures {
  double startFrequency = 0.0;  // Hz
  double stopFrequency = 0.0;   // Hz
  double generatorLevel = 0.0;  // dBm
};
// The figures of the settings now (user interface thread, no acquisition running).
RunFigures CurrentRunFigures();

class ParametersDialog : public QDialog {
  Q_OBJECT

 public:
  // `owner` (the main window) owns the dialog, its message boxes and the scanning box; `chart` is
  // redrawn when the chart's limits change. `running` holds the figures of the acquisition that
  // runs, if one does.
  ParametersDialog(QWidget* owner, QWidget* chart, std::optional<RunFigures> running);

  // OK: applies the pages and saves the settings.
  void accept() override;
  // Scan for devices: shows the scanning box, with its Cancel, until the scan has ended. After
  // Cancel the scan ends on its own and its result is discarded.
  void Scan();

 private:
  QWidget* CreateConnectionPage();
  QWidget* CreateAcquisitionPage();
  QWidget* CreateRepresentationPage();
  QWidget* CreateGeneratorPage();
  void TabChanged(int index);
  // OK and the scan wait while a scan's thread uses the instruments.
  void EnableScanControls();
  // The value range from the page; without data the frequency range of the run to come.
  void ApplyChartLimits();
  void EnableGeneratorEdits();
  instruments::GeneratorCommands EditedCommands() const;

  QWidget* owner_;
  QWidget* chart_;
  std::optional<RunFigures> running_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* scanButton_ = nullptr;
  QLabel* scanResult_ = nullptr;  // what the last scan found

  QComboBox* analyzerConnection_ = nullptr;
  QLineEdit* analyzerAddress_ = nullptr;
  QComboBox* generatorConnection_ = nullptr;
  QLineEdit* generatorAddress_ = nullptr;
  QLineEdit* resultDatabase_ = nullptr;

  QLineEdit* startFrequency_ = nullptr;
  QLineEdit* stopFrequency_ = nullptr;
  QLineEdit* generatorLevel_ = nullptr;
  QLineEdit* attenuation_ = nullptr;
  QCheckBox* displayUpdate_ = nullptr;
  QCheckBox* autoStop_ = nullptr;
  QCheckBox* readBack_ = nullptr;
  QCheckBox* calibrateTg_ = nullptr;

  QLineEdit* minData_ = nullptr;
  QLineEdit* maxData_ = nullptr;

  QLineEdit* commands_[7] =
      {};  // reset, frequency, level, RF on, RF off, ext. ref., ext. ref. freq.
  QCheckBox* userDefinedCommands_ = nullptr;
  QCheckBox* useExtRef_ = nullptr;
  QLineEdit* extRefFrequency_ = nullptr;
};

}  // namespace ui
