// Integrity test of a zip archive.
#pragma once

#include "platform/text.hpp"

namespace quorvel {

class ArchiveTester {
  public:
    virtual ~ArchiveTester() = default;

    // 0 when the archive at `path` is good, otherwise a problem code.
    virtual int test(const Text& path) = 0;

    // A text describing a problem code.
    virtual Text describe(int code) = 0;
};

}  // namespace quorvel
