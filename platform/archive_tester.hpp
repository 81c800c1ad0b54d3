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

    // Whether a problem code tells of something the tester does not support (one volume of a
    // split set, an unknown compression method) rather than of damage: such an archive is
    // reported, never offered for deletion.
    virtual bool unsupported(int code) {
        (void)code;
        return false;
    }
};

// The archive tester where no archive is ever tested: every archive is good.
class NullArchiveTester : public ArchiveTester {
  public:
    int test(const Text&) override { return 0; }
    Text describe(int) override { return Text(); }
};

}  // namespace quorvel
