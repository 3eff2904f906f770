// The settings in their file under a configuration folder of the test's own.
#include "ui/settings_store.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/graphical_mode.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "results/run_recorder.h"
#include "tests/support/recording_env.h"
#include "ui/ui_test_support.h"

namespace ui {
namespace {

QString SettingsFile() { return testing::SettingsFilePath(); }

}  // namespace

class SettingsStoreTest : public QObject {
  Q_OBJECT

 private slots:
  // Registers OpenUserSettings as the store opener, so app::SaveSettings and app::LoadSettings in
  // these tests go through QSettings and the test's file.
  void initTestCase() { app::RegisterGraphicalMode({nullptr, &OpenUserSettings}); }
  void init() {
    // Each test starts without a file and with reset state, so no test reads another's values.
    QFile::remove(SettingsFile());
    platform::ResetProcessState();
  }
  void cleanup() { platform::ResetProcessState(); }

  // Saving keeps rounded texts and loading gives the rounded numbers back: 1.23456 dB is stored as
  // "1.235" and 12.6 as "13".
  void SavedSettingsComeBackRounded() {
    acquisition::RunOptions& options = acquisition::GetRunOptions();
    options.tgAttenuation = 1.23456;
    options.calibrateTg = 0;
    options.useExtRefOnGenerator = 1;
    app::StoreChartScale(0.0, 6e9, -2.5, 17.25);
    instruments::GetAnalyzer().SetConnection("192.168.0.7:5025", instruments::kConnectionLan);
    instruments::GetGenerator().SetConnection("GPIB0::19::INSTR", instruments::kConnectionVisa);
    instruments::GetGenerator().SetCommands(
        true, {"*RST", "FREQ", "POW", "OUTP ON", "OUTP OFF", "ROSC EXT", "ROSC:FREQ"});
    instruments::GetGenerator().SetReferenceFrequency(12.6);
    QCOMPARE(app::SaveSettings(), 0);

    // The file holds the texts, readable by any INI reader.
    QSettings file(SettingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value("TG Attenuation").toString(), QString("1.235"));
    QCOMPARE(file.value("Cal TG").toString(), QString("FALSE"));
    QCOMPARE(file.value("Generator Connection").toString(), QString("VISA"));
    QCOMPARE(file.value("Ext. ref. freq.").toString(), QString("13"));

    // State is reset before loading, so every value compared below comes from the file rather than
    // memory.
    platform::ResetProcessState();
    QCOMPARE(app::LoadSettings(), 0);
    QCOMPARE(options.tgAttenuation, 1.235);
    QCOMPARE(options.calibrateTg, 0u);
    QCOMPARE(options.useExtRefOnGenerator, 1u);
    QCOMPARE(instruments::GetGenerator().GetReferenceFrequency(), 13.0);
    QCOMPARE(app::GetChartScale().minValue, -2.5);
    QCOMPARE(app::GetChartScale().maxValue, 17.25);
    // Each connection comes back as an address prefixed by its kind, LAN or VISA.
    QCOMPARE(instruments::GetAnalyzer().GetAddress(), std::string("device://lan/192.168.0.7:5025"));
    QCOMPARE(instruments::GetGenerator().GetAddress(),
             std::string("device://visa/GPIB0::19::INSTR"));
    bool userDefined = false;
    instruments::GeneratorCommands commands;
    instruments::GetGenerator().GetCommands(&userDefined, &commands);
    QVERIFY(userDefined);
    QCOMPARE(commands.extRefFrequency, std::string("ROSC:FREQ"));
  }

  void AMissingFileLeavesTheDefaults() {
    acquisition::GetRunOptions().tgAttenuation = 4.0;
    // A load with no file reports not found, keeps the value in memory and creates no file, since
    // loading does not ask for creation.
    QCOMPARE(app::LoadSettings(), app::kSettingsNotFound);
    QCOMPARE(acquisition::GetRunOptions().tgAttenuation, 4.0);
    QVERIFY(!QFile::exists(SettingsFile()));
  }

  // One generator command too long in the file: the other six and the flag are loaded, and
  // closing the window (a save) leaves the file's values as the user wrote them.
  void OneOverlongCommandKeepsTheUsersCommandSet() {
    // 34 characters, which the loader refuses for the level command while it keeps the other six.
    const QString tooLong(34, 'L');
    const std::pair<const char*, QString> written[] = {
        {"User defined generator commands", "TRUE"},
        {"Generator Command Reset", "*RST;*CLS"},
        {"Generator Command Set Frequency", "SOUR:FREQ"},
        {"Generator Command Set Level", tooLong},
        {"Generator Command Rf On", "OUTP ON"},
        {"Generator Command Rf Off", "OUTP OFF"},
        {"Generator Command Ext. Ref.", "ROSC:SOUR EXT"},
        {"Generator Command Ext. Ref. Freq.", "ROSC:EXT:FREQ"},
    };
    {
      QSettings file(SettingsFile(), QSettings::IniFormat);
      for (const auto& [name, text] : written) file.setValue(name, text);
    }
    // QuietEnv captures the console text, and ScopedEnv installs it until the end of the test, so
    // the refusal's message can be checked.
    testing::QuietEnv env;  // the refusal's message
    platform::ScopedEnv scoped(env);
    QCOMPARE(app::LoadSettings(), 0);
    bool userDefined = false;
    instruments::GeneratorCommands commands;
    instruments::GetGenerator().GetCommands(&userDefined, &commands);
    QVERIFY(userDefined);
    QCOMPARE(commands.reset, std::string("*RST;*CLS"));
    QCOMPARE(commands.frequency, std::string("SOUR:FREQ"));
    QCOMPARE(commands.rfOn, std::string("OUTP ON"));
    QCOMPARE(commands.rfOff, std::string("OUTP OFF"));
    QCOMPARE(commands.extRef, std::string("ROSC:SOUR EXT"));
    QCOMPARE(commands.extRefFrequency, std::string("ROSC:EXT:FREQ"));
    QVERIFY2(env.Console().find("Generator command refused: 34 characters") != std::string::npos,
             env.Console().c_str());

    // Saving after such a load writes every text back as the user wrote it, the refused one
    // included, and adds "Read data" as TRUE.
    QCOMPARE(app::SaveSettings(), 0);
    QSettings file(SettingsFile(), QSettings::IniFormat);
    for (const auto& [name, text] : written) QCOMPARE(file.value(name).toString(), text);
    QCOMPARE(file.value("Read data").toString(), QString("TRUE"));
  }

  void TheServicePasswordsAreReadAndNeverWritten() {
    {
      QSettings file(SettingsFile(), QSettings::IniFormat);
      file.setValue("Analyzer Service Password 1", "2718");
      file.setValue("Read data", "FALSE");
    }
    // A service password entry is loaded into the analyzer's passwords, and "Read data" FALSE
    // clears readBack.
    QCOMPARE(app::LoadSettings(), 0);
    QCOMPARE(instruments::GetAnalyzer().GetServicePasswords().first, std::string("2718"));
    QCOMPARE(acquisition::GetRunOptions().readBack, 0u);

    // Saving keeps the operator's entry as it was and adds no secret of the program's own.
    QFile::remove(SettingsFile());
    QCOMPARE(app::SaveSettings(), 0);
    QFile written(SettingsFile());
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY(!text.contains("Password"));
    QVERIFY(!text.contains("2718"));
    QVERIFY(!text.contains(instruments::ServicePasswords().first.c_str()));
    // Either spelling passes because the INI writer may write the space in the key as %20.
    QVERIFY(text.contains("Read%20data=FALSE") || text.contains("Read data=FALSE"));
  }

  // The Result database goes into the file under "History" and comes back as the place where the
  // runs are recorded: a file, a URI (with the commas an INI reader splits on), "off", and empty
  // for the environment's choice.
  void TheResultDatabaseComesBackAsTheRecordingLocation() {
    const struct {
      std::string location;
      // Compared both right after remembering and after restoring from the file.
      std::string recorded;  // what RecordingLocation() gives afterwards
    } cases[] = {
        {"/srv/dxq/bench-7.sqlite", "/srv/dxq/bench-7.sqlite"},
        {"postgresql://dxq@line-3:5432/history?application_name=a,b",
         "postgresql://dxq@line-3:5432/history?application_name=a,b"},
        {results::kRecordingOff, results::kRecordingOff},
        {"", results::LocationFromEnvironment()},
    };
    for (const auto& c : cases) {
      RememberResultDatabase(c.location);
      QCOMPARE(results::RecordingLocation(), c.recorded);
      {
        // A fresh reader opened after the write sees what the remembering call stored under
        // "History/Result database".
        QSettings file(SettingsFile(), QSettings::IniFormat);
        QCOMPARE(file.value("History/Result database").toString(),
                 QString::fromStdString(c.location));
      }
      // Overwriting the chosen location first proves that the restore below takes its value from
      // the file.
      results::SetChosenLocation("/elsewhere.sqlite");
      RestoreResultDatabase();
      QCOMPARE(results::RecordingLocation(), c.recorded);
      QCOMPARE(results::ChosenLocation(), c.location);
    }
    // A file without the value chooses nothing.
    QFile::remove(SettingsFile());
    results::SetChosenLocation("/elsewhere.sqlite");
    RestoreResultDatabase();
    QCOMPARE(results::ChosenLocation(), std::string());
  }
};

}  // namespace ui

DXQ_GUI_TEST_MAIN(ui::SettingsStoreTest)
#include "settings_store_test.moc"
