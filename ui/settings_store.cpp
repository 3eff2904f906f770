/*
 * Maps the program's settings key onto QSettings: on Windows the current user's registry path of
 * the key, elsewhere a native-format store named from the key's organization and application
 * parts. OpenUserSettings opens it, refuses a missing key unless asked to create it, and returns a
 * QtSettingsStore that owns the QSettings, reads every top-level value as text, writes text and
 * turns the sync status into the app's error codes. The window's own values go through
 * ReadWindowSetting and WriteWindowSetting. Each call to them opens a fresh QSettings inside one
 * group, and QSettings writes any change back when that object is destroyed.
 */
#include "ui/settings_store.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "acquisition/run_options.h"
#include "results/run_recorder.h"

namespace ui {
namespace {

// sizeof counts the terminating zero, hence the "- 1" below; for a key "Software\A\B\C" the
// remainder is "A\B\C", so Organization() gives "A" and Application() gives "B/C".
constexpr const char kSoftwarePrefix[] = "Software\\";

// The key split as QSettings names it: the organization is the folder below "Software", the
// application the rest of the key.
QString Organization() {
  const QString key = QString::fromLatin1(app::kSettingsKey).mid(sizeof kSoftwarePrefix - 1);
  return key.section('\\', 0, 0);
}
QString Application() {
  const QString key = QString::fromLatin1(app::kSettingsKey).mid(sizeof kSoftwarePrefix - 1);
  // section from field 1 keeps every later part, and the slashes let QSettings nest them below the
  // organization.
  return key.section('\\', 1).replace('\\', '/');
}

std::unique_ptr<QSettings> OpenKey() {
#ifdef Q_OS_WIN
  return std::make_unique<QSettings>(
      QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromLatin1(app::kSettingsKey),
      QSettings::NativeFormat);
#else
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, Organization(),
                                     Application());
#endif
}

// On Windows a key without any value counts as missing; elsewhere only the backing file's presence
// counts.
bool KeyExists(QSettings& settings) {
#ifdef Q_OS_WIN
  return !settings.allKeys().isEmpty();
#else
  return QFileInfo::exists(settings.fileName());
#endif
}

int ErrorCode(QSettings::Status status) {
  switch (status) {
    case QSettings::NoError: return 0;
    case QSettings::AccessError: return app::kSettingsAccessDenied;
    case QSettings::FormatError: return app::kSettingsInvalidData;
  }
  // Any status outside the switch is reported as invalid data too.
  return app::kSettingsInvalidData;
}

class QtSettingsStore : public app::SettingsStore {
 public:
  explicit QtSettingsStore(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

  // childKeys at the root leaves out grouped keys, so the window's "Window", "Run" and "History"
  // groups never reach the program's values.
  std::vector<std::pair<std::string, std::string>> ReadValues() override {
    std::vector<std::pair<std::string, std::string>> values;
    for (const QString& name : settings_->childKeys()) {
      const QVariant value = settings_->value(name);
      // A hand-edited INI line with commas reads as a list; the value is its text all the same.
      const QString text = value.typeId() == QMetaType::QStringList
                               ? value.toStringList().join(QStringLiteral(", "))
                               : value.toString();
      values.emplace_back(name.toStdString(), text.toStdString());
    }
    return values;
  }

  void WriteValue(const std::string& name, const std::string& text) override {
    settings_->setValue(QString::fromStdString(name), QString::fromStdString(text));
  }

  // sync writes pending values before the status is read, so Commit's 0 means the write went
  // through.
  int Commit() override {
    settings_->sync();
    return ErrorCode(settings_->status());
  }

 private:
  std::unique_ptr<QSettings> settings_;
};

constexpr const char* kRunGroup = "Run";
constexpr const char* kAutoStop = "Stop when tolerance limits exceeded";
constexpr const char* kDisplayUpdate = "Analyzer Display Update";
constexpr const char* kHistoryGroup = "History";
constexpr const char* kResultDatabase = "Result database";

}  // namespace

// Entering the group on an object that is thrown away at return needs no endGroup.
QVariant ReadWindowSetting(const QString& group, const QString& name) {
  const std::unique_ptr<QSettings> settings = OpenKey();
  settings->beginGroup(group);
  return settings->value(name);
}

void WriteWindowSetting(const QString& group, const QString& name, const QVariant& value) {
  const std::unique_ptr<QSettings> settings = OpenKey();
  settings->beginGroup(group);
  settings->setValue(name, value);
}

// Only a value present in the store replaces an option; an absent one leaves the option as it
// already is. Stored booleans become 1 or 0.
void RestoreRememberedRunOptions() {
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  const QVariant autoStop = ReadWindowSetting(kRunGroup, kAutoStop);
  if (autoStop.isValid()) options.autoStop = autoStop.toBool() ? 1 : 0;
  const QVariant displayUpdate = ReadWindowSetting(kRunGroup, kDisplayUpdate);
  if (displayUpdate.isValid()) options.displayUpdate = displayUpdate.toBool() ? 1 : 0;
}

void RememberRunOptions() {
  const acquisition::RunOptions& options = acquisition::GetRunOptions();
  WriteWindowSetting(kRunGroup, kAutoStop, options.autoStop != 0);
  WriteWindowSetting(kRunGroup, kDisplayUpdate, options.displayUpdate != 0);
}

void RestoreResultDatabase() {
  // An absent value is the invalid QVariant, whose text is empty, so the chosen location is
  // cleared to empty.
  const QVariant location = ReadWindowSetting(kHistoryGroup, kResultDatabase);
  // A hand-edited URI with commas reads as a list; the location is its text all the same.
  const QString text = location.typeId() == QMetaType::QStringList
                           ? location.toStringList().join(QStringLiteral(","))
                           : location.toString();
  // Parts are joined with a bare comma, unlike the ", " in ReadValues, so a URI such as
  // "...name=a,b" comes back exactly as written.
  results::SetChosenLocation(text.trimmed().toStdString());
}

void RememberResultDatabase(const std::string& location) {
  // The process takes the new location first, then the key keeps it for the next window.
  results::SetChosenLocation(location);
  WriteWindowSetting(kHistoryGroup, kResultDatabase, QString::fromStdString(location));
}

std::unique_ptr<app::SettingsStore> OpenUserSettings(bool create, int* error) {
  std::unique_ptr<QSettings> settings = OpenKey();
  // With `create` set the existence check is skipped; a status error still refuses the store.
  // `error` is written only on the two failure paths.
  if (!create && !KeyExists(*settings)) {
    *error = app::kSettingsNotFound;
    return nullptr;
  }
  if (const int code = ErrorCode(settings->status())) {
    *error = code;
    return nullptr;
  }
  return std::make_unique<QtSettingsStore>(std::move(settings));
}

}  // namespace ui
