// Where the options file "nameopts.ini" lives: beside the program when that folder is
// writable or already holds one (a portable install), otherwise in the user's configuration
// folder.
#pragma once

#include <QString>

namespace quorvel {

// The options file's path for a program in `programDir` and a user configuration folder
// `configDir`. Creates `configDir` when the file goes there.
QString resolveOptionsPath(const QString& programDir, const QString& configDir);

// The same for this running program: its own folder and Qt's application configuration
// location.
QString defaultOptionsPath();

}  // namespace quorvel
