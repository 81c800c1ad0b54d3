// Where the options file "nameopts.ini" lives: in the user's configuration folder
// ($XDG_CONFIG_HOME/quorvel), or beside the program when a "nameopts.ini" already stands there
// (a portable install).
#pragma once

#include <QString>

namespace quorvel {

// The options file's path for a program in `programDir` and a user configuration folder
// `configDir`. Creates `configDir` when the file goes there.
QString resolveOptionsPath(const QString& programDir, const QString& configDir);

// The same for this running program: its own folder and Qt's application configuration
// location (set up by setApplicationIdentity).
QString defaultOptionsPath();

}  // namespace quorvel
