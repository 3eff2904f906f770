// The settings key on this platform, through QSettings in its native format: the registry of the
// current user on Windows, an INI file under the user's configuration folder elsewhere
// ($XDG_CONFIG_HOME/Kalvenhoff/DXQ/DXQ-Varudavozuvezerizazeve.conf on Linux).
#pragma once

#include <QString>
#include <QVariant>
#include <memory>

#include "app/settings.h"

class QSettings;

namespace ui {

// Opens the key of app::kSettingsKey; `create` makes it when missing. Null, with the error code in
// `error`, when it does not exist (and `create` is not set) or cannot be read.
std::unique_ptr<app::SettingsStore> OpenUserSettings(bool create, int* error);

// What the window keeps for itself below the key, in groups of their own beside the program's
// values: "Window" (its geometry and docks) and "Run" (the run options that the parameters dialog
// sets and no other setting keeps). An absent value reads as the invalid QVariant.
QVariant ReadWindowSetting(const QString& group, const QString& name);
void WriteWindowSetting(const QString& group, const QString& name, const QVariant& value);

// The run options of the parameters dialog that only the window remembers: the automatic stop
// and the analyzer's display update, applied when the main window opens (the command line's
// "no" options still win over them) and kept when the dialog's OK applies them.
void RestoreRememberedRunOptions();
void RememberRunOptions();

}  // namespace ui
