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
    const QFileInfo programFolder(programDir);
    if (QFileInfo::exists(beside) || (programFolder.isDir() && programFolder.isWritable())) {
        return beside;
    }
    QDir().mkpath(configDir);
    return QDir(configDir).filePath(name);
}

QString defaultOptionsPath() {
    return resolveOptionsPath(QCoreApplication::applicationDirPath(),
                              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

}  // namespace quorvel
