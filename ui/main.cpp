// quorvel: the window for cleaning up the names of files collected from Usenet postings.
#include <QApplication>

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
    return app.exec();
}
