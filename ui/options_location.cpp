#include "ui/options_location.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/options_file.hpp"

namespace quorvel {

QString resolveOptionsPath(const QString& programDir, const QString& configDir) {
    const QString name = QString::fromLatin1(kOptionsFileName);
    const QString beside = QDir(programDir).filePath(name);
    // Only a file already there makes the install portable: a writable program folder alone
    // (say /usr/bin when run by root) is no place for a user's settings.
    if (QFileInfo(beside).isFile())
        return beside;
    QDir().mkpath(configDir);
    return QDir(configDir).filePath(name);
}

QString defaultOptionsPath() {
    return resolveOptionsPath(QCoreApplication::applicationDirPath(),
                              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

}  // namespace quorvel
