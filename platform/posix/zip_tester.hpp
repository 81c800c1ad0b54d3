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
    // content cannot be checked without a password are passed over; an entry compressed by a
    // method libzip cannot read gives ZIP_ER_COMPNOTSUPP, which unsupported() tells apart from
    // damage. Bytes after the archive's end, which unzip and Python's zipfile accept, are no
    // damage either.
    int test(const Text& path) override;
    // libzip's text for a code; for the code the last test returned, with the detail that
    // test saw (such as the system's reason a file could not be opened).
    Text describe(int code) override;
    // Split sets (ZIP_ER_MULTIDISK), compression methods libzip does not know or was built
    // without (ZIP_ER_COMPNOTSUPP) and other features it lacks.
    bool unsupported(int code) override;

  private:
    int lastCode_ = 0;
    std::string lastText_;
};

}  // namespace quorvel
