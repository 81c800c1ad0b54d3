// The window's command line: `quorvel [--pre-process] [DIR]`, `--help` and `--version`.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

class MainWindow;

// What the command line asks for.
struct StartRequest {
    bool run = true;   // false: print `output`/`error` and end with `exitCode`
    int exitCode = 0;  // 0, or 2 for a usage error
    QString output;    // for standard output (--help, --version)
    QString error;     // for standard error (a usage error)
    QString dir;       // the directory to list at start, absolute; empty for none
    bool preProcess = false;
};

// Reads the arguments (the program's name first, Qt's own options already taken out). DIR must
// name an existing directory.
StartRequest parseStartArguments(const QStringList& arguments);

// Whether the arguments (argv as given) ask only for --help or --version, which are answered
// without a window system: the program may run where there is no display.
bool asksForHelpOrVersion(int argc, char* argv[]);

// The program's name, version and desktop entry for Qt; with no organisation name the user's
// configuration folder is $XDG_CONFIG_HOME/quorvel.
void setApplicationIdentity();

// Lists the requested directory in the window and pre-processes it when asked.
void startWith(MainWindow& window, const StartRequest& request);

}  // namespace quorvel
