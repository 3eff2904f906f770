// Who and where this process runs: the machine's name, the user, the user's data folder.
#pragma once

#include <string>

namespace platform {

// The machine's host name; "unknown" when the system does not tell it.
std::string HostName();
// The login name of the user the process runs as: from the password database, else $USER or
// $LOGNAME, else the numeric user id. Windows: the account's name, else %USERNAME%, else
// "unknown".
std::string UserName();
// The folder for the user's application data: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (the password database's home when $HOME is unset). Windows: %LOCALAPPDATA%
// when it is an absolute path, else the system's local application data folder. Not created here.
std::string UserDataFolder();

}  // namespace platform
