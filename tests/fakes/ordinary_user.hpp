// Tests of refused access need a user that permissions bind. Root is not one, and the test
// suites run as root in CI: there the case runs as "nobody" instead, in a child process that
// owns the test's folder and has given up root for good.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace quorvel::testkit {

inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

// The unprivileged account: "nobody" where it exists, else the traditional 65534.
struct OrdinaryUser {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

inline OrdinaryUser ordinaryUser() {
    OrdinaryUser user;
    if (const passwd* pw = ::getpwnam("nobody")) {
        user.uid = pw->pw_uid;
        user.gid = pw->pw_gid;
    }
    return user;
}

// Makes the ordinary user the owner of `path` and of everything below it.
inline bool giveToOrdinaryUser(const std::string& path) {
    const OrdinaryUser user = ordinaryUser();
    if (::lchown(path.c_str(), user.uid, user.gid) != 0)
        return false;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (::lchown(it->path().c_str(), user.uid, user.gid) != 0)
            return false;
    }
    return !ec;
}

// For a child process run as root: leaves root for good (supplementary groups, group, then
// user). False when any step fails or root could be taken back.
inline bool dropToOrdinaryUser() {
    const OrdinaryUser user = ordinaryUser();
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        return false;
    return ::geteuid() == user.uid && ::setuid(0) != 0;
}

// Runs a test's case where permissions bind. Not root: `body` runs here. Root: `body` runs in
// a child process as the ordinary user, who first gets `tree` (the test's folder); the child's
// failed checks print as usual, and a failed or crashed child fails the calling test.
inline void runAsOrdinaryUser(const std::string& tree, const std::function<void()>& body) {
    if (!runningAsRoot()) {
        body();
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        if (!giveToOrdinaryUser(tree) || !dropToOrdinaryUser()) {
            std::fprintf(stderr, "cannot become the ordinary user for %s\n", tree.c_str());
            ::_exit(125);
        }
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the case as the ordinary user ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed as the ordinary user (see above)";
}

}  // namespace quorvel::testkit
