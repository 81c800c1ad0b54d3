#include "platform/parallel.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {

WorkThread::WorkThread(std::function<void()> work)
    : thread_([this, work = std::move(work)] {
          try {
              work();
          } catch (...) {
              error_ = std::current_exception();
          }
      }) {}

WorkThread::~WorkThread() {
    if (thread_.joinable())
        thread_.join();
}

void WorkThread::join() {
    thread_.join();
    if (error_)
        std::rethrow_exception(error_);
}

void inParallel(std::size_t parts, const std::function<void(std::size_t part)>& work) {
    std::vector<std::unique_ptr<WorkThread>> others;
    std::vector<std::size_t> here{0};
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            others.push_back(std::make_unique<WorkThread>([&work, part] { work(part); }));
        } catch (const std::system_error&) {
            here.push_back(part);
        }
    }
    // Should a part here throw, the threads are still waited for as they are destroyed.
    for (const std::size_t part : here)
        work(part);
    for (const auto& thread : others)
        thread->join();
}

std::size_t usableThreads(std::size_t most) {
    // The C library counts the processors this program may run on (its affinity), not all.
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(processors, 1, std::max<std::size_t>(most, 1));
}

}  // namespace quorvel
