// The settings key on this platform, through QSettings in its native format: the registry of the
// current user on Windows, an INI file under the user's configuration folder elsewhere
// ($XDG_CONFIG_HOME/Kalvenhoff/DXQ/DXQ-Varudavozuvezerizazeve.conf on Linux).
#pragma once

#include <QString>
#include <QVariant>
#include <memory>
#include <string>

#include "app/settings.h"

class QSettings;

namespace ui {

// Opens the key of app::kSettingsKey; `create` makes it when missing. Null, with the error code in
// `error`, when it does not exist (and `create` is not set) or cannot be read.
std::unique_ptr<app::SettingsStore> OpenUserSettings(bool create, int* error);

// What the window keeps for itself below the key, in groups of their own beside the program's
// values: "Window" (its geometry and docks), "Run" (the run options that the parameters dialog
// sets and no other setting keeps) and "History" (the run history's store). An absent value reads
// as the invalid QVariant.
QVariant ReadWindowSetting(const QString& group, const QString& name);
void WriteWindowSetting(const QString& group, const QString& name, const QVariant& value);

// The run options of the parameters dialog that only the window remembers: the automatic stop
// and the analyzer's display update, applied when the main window opens (the command line's
// "no" options still win over them) and kept when the dialog's OK applies them.
void RestoreRememberedRunOptions();
void RememberRunOptions();

// The "Result database" of the parameters dialog, in the group "History": where the runs started
// from the window are recorded (results::SetChosenLocation). Empty: $DXQ_RESULTS, else the
// default SQLite file; results::kRecordingOff: not recorded. Applied when the main window opens
// (console mode keeps to the environment) and kept when the dialog's OK applies it.
void RestoreResultDatabase();
void RememberResultDatabase(const std::string& location);

}  // namespace ui
