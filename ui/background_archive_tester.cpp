#include "ui/background_archive_tester.hpp"

#include <QCoreApplication>
#include <chrono>
#include <future>

namespace quorvel {

int BackgroundArchiveTester::test(const Text& path) {
    // Only this call uses the inner tester, and it waits for the worker's end before it
    // returns, so the tester is never used by two threads at once.
    std::future<int> result =
        std::async(std::launch::async, [this, &path] { return inner_.test(path); });
    constexpr auto kSlice = std::chrono::milliseconds(15);
    while (result.wait_for(kSlice) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 15);
    return result.get();
}

}  // namespace quorvel
