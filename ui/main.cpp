// quorvel: the window for cleaning up the names of files collected from Usenet postings.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/zip_tester.hpp"
#include "ui/main_window.hpp"
#include "ui/options_location.hpp"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));

    quorvel::PosixFileSystem fs;
    quorvel::LibzipArchiveTester zip;
    quorvel::MainWindow window(fs, zip, quorvel::defaultOptionsPath());
    window.show();

    // QUORVEL_DEMO_DIR: a folder listed and pre-processed at start, so that
    // scripts/screenshot.sh can show the window at work. Unset, the window starts empty.
    if (const char* demo = std::getenv("QUORVEL_DEMO_DIR"); demo != nullptr && *demo != '\0') {
        const quorvel::Text dir = quorvel::decodeUtf8(demo);
        QTimer::singleShot(0, &window, [&window, dir] {
            window.topDir() = dir;
            window.loadDir(window.topDir());
            window.findChild<QPushButton*>(QStringLiteral("Process"))->click();
        });
    }
    return app.exec();
}
