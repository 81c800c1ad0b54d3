// Zip integrity test over libzip: the archive is opened with consistency checks and every
// entry is read to its end, so that CRC errors surface.
#pragma once

#include "platform/archive_tester.hpp"

namespace quorvel {

class LibzipArchiveTester : public ArchiveTester {
public:
    // 0 for a good archive, otherwise libzip's error code.
    int test(const Text& path) override;
    // libzip's text for a code.
    Text describe(int code) override;
};

}  // namespace quorvel
