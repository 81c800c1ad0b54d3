// quorvel: the window for cleaning up the names of files collected from Usenet postings.
//   quorvel [--pre-process] [DIR]    DIR is listed (and pre-processed) at start
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "platform/posix/allocator.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/zip_tester.hpp"
#include "ui/command_line.hpp"
#include "ui/events_meanwhile.hpp"
#include "ui/main_window.hpp"
#include "ui/options_location.hpp"

QUORVEL_PREFER_LARGE_MEMORY_PAGES_AT_START;

int main(int argc, char* argv[]) {
    quorvel::shareOneAllocatorArena();
    auto answer = [](const quorvel::StartRequest& request) {
        std::fputs(request.output.toLocal8Bit().constData(), stdout);
        std::fputs(request.error.toLocal8Bit().constData(), stderr);
        return request.exitCode;
    };
    // --help and --version need no display: they are answered before the window system is
    // reached, which aborts the program where there is none.
    if (quorvel::asksForHelpOrVersion(argc, argv)) {
        const QCoreApplication core(argc, argv);
        quorvel::setApplicationIdentity();
        return answer(quorvel::parseStartArguments(QCoreApplication::arguments()));
    }
    QApplication app(argc, argv);
    quorvel::setApplicationIdentity();

    const quorvel::StartRequest request =
        quorvel::parseStartArguments(QCoreApplication::arguments());
    if (!request.run)
        return answer(request);

    quorvel::PosixFileSystem fs;
    quorvel::LibzipArchiveTester zip;
    quorvel::MainWindow window(fs, zip, quorvel::defaultOptionsPath());
    // Every run that changes the disk is journaled, so Edit > Undo Last Run can revert it.
    try {
        window.setJournalFolder(quorvel::JournalStore::defaultFolder());
    } catch (const quorvel::RunError& e) {
        std::fprintf(stderr, "quorvel: %s; runs keep no journal\n",
                     quorvel::encodeUtf8(e.description()).c_str());
    }
    // No two runs change files in one tree at once.
    window.setRunsLockTheirTree(true);
    // Each run works only below its folder, whatever links or races the folder holds.
    window.setRunFileSystem([](const quorvel::Text& top) {
        auto disk = std::make_unique<quorvel::PosixFileSystem>();
        disk->confineTo(top);
        return std::unique_ptr<quorvel::FileSystem>(std::move(disk));
    });
    window.show();
    QTimer::singleShot(0, &window, [&window, &request] { quorvel::startWith(window, request); });
    return app.exec();
}
