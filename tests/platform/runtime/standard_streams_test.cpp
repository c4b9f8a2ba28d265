// Standard streams: closed ones end up on /dev/null in their own numbers, open ones are left alone, and a
// write to a pipe without a reader fails instead of ending the process.
#include "platform/runtime/standard_streams.h"
#include "tests/support/forked_child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "0:null 1:other 2:null": what each standard descriptor refers to after the call, in the child.
std::string describeStandardDescriptors() {
    struct stat devNull {};
    if (::stat("/dev/null", &devNull) != 0) {
        return "no /dev/null";
    }
    std::string description;
    for (int fd = 0; fd < 3; ++fd) {
        struct stat info {};
        const char* what = "closed";
        if (::fstat(fd, &info) == 0) {
            what = S_ISCHR(info.st_mode) && info.st_rdev == devNull.st_rdev ? "null" : "other";
        }
        description += std::to_string(fd) + ":" + what + (fd < 2 ? " " : "");
    }
    return description;
}

void reply(int fd, const std::string& text) {
    static_cast<void>(::write(fd, text.data(), text.size()));
}

TEST(SecureStandardStreams, OpensEachClosedStandardDescriptorOnDevNullAndLeavesOpenOnesAlone) {
    struct Case {
        const char* name;
        std::vector<int> closed;
        const char* expected; // a pipe stands in for the open ones
    };
    const Case cases[] = {
        {"none closed", {}, "0:other 1:other 2:other"},
        {"standard error closed", {2}, "0:other 1:other 2:null"},
        {"standard input and error closed", {0, 2}, "0:null 1:other 2:null"},
        {"all three closed", {0, 1, 2}, "0:null 1:null 2:null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = test_support::runInForkedChild([&](int out) {
            // Open standard descriptors here are pipes, so that "null" can only come from the call.
            int keep[2] = {-1, -1};
            if (::pipe(keep) != 0 || ::dup2(keep[0], 0) < 0 || ::dup2(keep[1], 1) < 0 ||
                ::dup2(keep[1], 2) < 0) {
                reply(out, "setup failed");
                return;
            }
            for (const int fd : c.closed) {
                ::close(fd);
            }
            platform::secureStandardStreams();
            reply(out, describeStandardDescriptors());
        });
        ASSERT_TRUE(outcome.exitedWithZero());
        EXPECT_EQ(outcome.output, c.expected);
    }
}

TEST(SecureStandardStreams, AWriteToAPipeWithoutReaderFailsWithEpipeInsteadOfEndingTheProcess) {
    const auto outcome = test_support::runInForkedChild([](int out) {
        ::signal(SIGPIPE, SIG_DFL); // whatever the test runner did, the child starts from the default
        platform::secureStandardStreams();
        int fds[2] = {-1, -1};
        if (::pipe(fds) != 0) {
            reply(out, "setup failed");
            return;
        }
        ::close(fds[0]);
        const ssize_t written = ::write(fds[1], "x", 1);
        reply(out, written < 0 && errno == EPIPE ? "EPIPE" : "wrote");
    });
    ASSERT_TRUE(outcome.exitedWithZero()) << "status " << outcome.status;
    EXPECT_EQ(outcome.output, "EPIPE");
}

} // namespace
