// Shared pieces of the window tests: scripted message boxes, a temporary folder with files,
// a window on it, and finding controls by their names.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "ui/main_window.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"

namespace quorvel::testkit {

// Message boxes answered from a script; every prompt is recorded.
struct ScriptedBoxes {
    ScriptedUserServices script;
    std::function<void()> duringBox;  // runs inside every box, before it answers

    MessageBoxFn fn() {
        return [this](const Text& prompt, Buttons buttons, const Text& title) {
            if (duringBox)
                duringBox();
            return script.messageBox(prompt, buttons, title);
        };
    }
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto& p : script.prompts)
            out.push_back(p.prompt);
        return out;
    }
};

// A temporary folder holding files.
struct Folder {
    QTemporaryDir tmp;

    QString path() const { return tmp.path(); }
    QString file(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    void add(const QString& name, const QByteArray& content = "x") const {
        QFileInfo info(file(name));
        QDir().mkpath(info.absolutePath());
        QFile f(info.absoluteFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    bool has(const QString& name) const { return QFileInfo::exists(file(name)); }
    QStringList files(const QString& sub = QString()) const {
        return QDir(sub.isEmpty() ? tmp.path() : file(sub))
            .entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    Text text() const { return fromQPath(tmp.path()); }
};

// A main window over the real file system, a scripted archive tester and scripted boxes.
struct WindowRig {
    PosixFileSystem fs;
    ScriptedArchiveTester zip;
    ScriptedBoxes boxes;
    QTemporaryDir config;
    QString ini;
    std::unique_ptr<MainWindow> window;

    explicit WindowRig(QString optionsPath = QString()) {
        ini = optionsPath.isEmpty() ? QDir(config.path()).filePath("nameopts.ini") : optionsPath;
        window = std::make_unique<MainWindow>(fs, zip, ini, boxes.fn());
    }
    MainWindow& w() { return *window; }

    template <class T>
    T* get(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // What Pick Dir does once the picker has returned `dir`.
    void pick(const Folder& folder) {
        window->topDir() = folder.text();
        window->loadDir(window->topDir());
    }
};

inline QStringList rowsOf(NameListModel& m) {
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << toQString(m.text(i));
    return out;
}

}  // namespace quorvel::testkit
