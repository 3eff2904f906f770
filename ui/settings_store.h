// The settings key on this platform, through QSettings in its native format: the registry of the
// current user on Windows, an INI file under the user's configuration folder elsewhere
// ($XDG_CONFIG_HOME/Kalvenhoff/DXQ/DXQ-Varudavozuvezerizazeve.conf on Linux).
#pragma once

#include <memory>

#include "app/settings.h"

class QSettings;

namespace ui {

// Opens the key of app::kSettingsKey; `create` makes it when missing. Null, with the error code in
// `error`, when it does not exist (and `create` is not set) or cannot be read.
std::unique_ptr<app::SettingsStore> OpenUserSettings(bool create, int* error);

}  // namespace ui
