// The services one engine call works with, bundled so they travel together.
#pragma once

#include "platform/archive_tester.hpp"
#include "platform/filesystem.hpp"
#include "platform/user_services.hpp"

namespace quorvel {

struct Platform {
    FileSystem& fs;
    UserServices& ui;
    ArchiveTester& zip;
};

}  // namespace quorvel
