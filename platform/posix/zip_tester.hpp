// Zip integrity test over libzip: the archive is opened with consistency checks and every
// entry is read to its end, so that CRC errors surface.
#pragma once

#include <string>

#include "platform/archive_tester.hpp"

namespace quorvel {

class LibzipArchiveTester : public ArchiveTester {
  public:
    // 0 for a good archive, otherwise libzip's error code (ZIP_ER_*). The archive is only read.
    // Not a regular file, or an empty one: ZIP_ER_NOZIP. Missing: ZIP_ER_NOENT. Entries whose
    // content cannot be checked without a password, or whose compression libzip was built
    // without, are passed over: they are not counted as damage.
    int test(const Text& path) override;
    // libzip's text for a code; for the code the last test returned, with the detail that
    // test saw (such as the system's reason a file could not be opened).
    Text describe(int code) override;

  private:
    int lastCode_ = 0;
    std::string lastText_;
};

}  // namespace quorvel
