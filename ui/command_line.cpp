/*
 * Turns the program's arguments into a StartRequest and carries that request out on the main
 * window. Parsing prints nothing and ends nothing: help, version and usage errors come back as
 * text with run set to false, for the caller to act on. asksForHelpOrVersion works on the raw argv
 * and needs no Qt object, so it can be called before an application exists. startWith comes last,
 * once there is a window, and relies on the directory check already made in parsing.
 */
#include "ui/command_line.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <string_view>

#include "quorvel/version.hpp"
#include "ui/main_window.hpp"
#include "ui/qt_text.hpp"

namespace quorvel {

namespace {

const char* const kDesktopId = "org.quorvel.Quorvel";

QString versionText() {
    return QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

StartRequest usageError(const QString& what) {
    StartRequest request;
    request.run = false;
    request.exitCode = 2;
    request.error = QStringLiteral("quorvel: %1 (quorvel --help tells more)\n").arg(what);
    return request;
}

}  // namespace

StartRequest parseStartArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Cleans up the names of files collected from Usenet postings."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    const QCommandLineOption preProcess(
        QStringLiteral("pre-process"),
        QStringLiteral("Pre-process DIR at start, as the Pre-process button does."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(preProcess);
    parser.addPositionalArgument(QStringLiteral("DIR"),
                                 QStringLiteral("A directory whose files are listed at start."),
                                 QStringLiteral("[DIR]"));

    // parse() only reports failure, whereas process() would print and exit by itself.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    StartRequest request;
    // Help wins over version when both are given, and both are answered before DIR is looked at,
    // so a wrong directory does not hide them. The exit code stays 0.
    if (parser.isSet(help)) {
        request.run = false;
        request.output = parser.helpText();
        return request;
    }
    if (parser.isSet(version)) {
        request.run = false;
        request.output = QStringLiteral("quorvel %1\n").arg(versionText());
        return request;
    }
    const QStringList rest = parser.positionalArguments();
    if (rest.size() > 1)
        return usageError(QStringLiteral("one directory at most"));
    request.preProcess = parser.isSet(preProcess);
    if (rest.isEmpty()) {
        if (request.preProcess)
            return usageError(QStringLiteral("--pre-process needs a directory"));
        return request;
    }
    // An empty DIR argument fails here too, as an empty path is no directory.
    const QFileInfo dir(rest.front());
    if (!dir.isDir())
        return usageError(QStringLiteral("not a directory: %1").arg(rest.front()));
    // Made absolute against the current directory and tidied: ./b/ given in /home/u becomes
    // /home/u/b.
    request.dir = QDir::cleanPath(dir.absoluteFilePath());
    return request;
}

// Only whole arguments match, from index 1 on to skip the program's name: -hv gives false.
bool asksForHelpOrVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--")
            return false;  // what follows is a directory, whatever its name
        if (arg == "-h" || arg == "--help" || arg == "-v" || arg == "--version")
            return true;
    }
    return false;
}

void setApplicationIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationVersion(versionText());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
}

void startWith(MainWindow& window, const StartRequest& request) {
    if (request.dir.isEmpty())
        return;
    window.topDir() = fromQPath(request.dir);
    window.loadDir(window.topDir());
    // The listing is loaded before the click, which runs the button's connected slots before it
    // returns. The button is found by its object name, so renaming it breaks this line.
    if (request.preProcess)
        window.findChild<QPushButton*>(QStringLiteral("Process"))->click();
}

}  // namespace quorvel
