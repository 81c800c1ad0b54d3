// Runs each archive test on a worker thread while the window thread goes on handling its
// events, so the window repaints during a long test, the archive status window can appear once
// the test has lasted long enough to be seen, and the Stop button answers. The engine itself
// still runs on the window thread: it waits here for the result as for any other call.
#pragma once

#include "platform/archive_tester.hpp"

namespace quorvel {

class BackgroundArchiveTester : public ArchiveTester {
  public:
    explicit BackgroundArchiveTester(ArchiveTester& inner) : inner_(inner) {}

    int test(const Text& path) override;
    Text describe(int code) override { return inner_.describe(code); }

  private:
    ArchiveTester& inner_;
};

}  // namespace quorvel
