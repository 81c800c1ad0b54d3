// Work shared among threads: a piece of work on a thread of its own, and runs of one piece of
// work side by side.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace quorvel {

// A piece of work on a thread of its own; join() waits for it and throws what it threw.
class WorkThread {
  public:
    explicit WorkThread(std::function<void()> work);
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;
    ~WorkThread();

    void join();

  private:
    std::exception_ptr error_;
    std::thread thread_;  // last: it starts once the rest is made
};

// Runs work(0) to work(parts - 1), each but the first on a thread of its own and the first on
// the calling thread, and returns once all have ended, throwing the first error any threw. A
// part whose thread cannot be had runs on the calling thread.
void inParallel(std::size_t parts, const std::function<void(std::size_t part)>& work);

// How many threads a piece of work may share itself among: as many as the processors the
// program may run on, at least one and at most `most`.
std::size_t usableThreads(std::size_t most);

}  // namespace quorvel
