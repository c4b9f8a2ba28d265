// The system log: one line per call, text never taken as a format, the journal rule and the test sink.
#include "platform/runtime/system_log.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform;

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(LogDestinations, SkipStandardErrorOnlyWhenItIsTheJournalStream) {
    char path[] = "/tmp/log-test-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    const std::string matching = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const std::string otherInode = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    const std::string trailingJunk = matching + "x";

    const struct {
        const char* what;
        const char* journalStream;
        bool standardError;
    } cases[] = {
        {"unset", nullptr, true},
        {"matching device and inode", matching.c_str(), false},
        {"another inode", otherInode.c_str(), true},
        {"empty", "", true},
        {"no colon", "12345", true},
        {"not numbers", "a:b", true},
        {"trailing junk", trailingJunk.c_str(), true},
    };
    for (const auto& c : cases) {
        const auto destinations = LogDestinations::forJournalStream(c.journalStream, fd);
        EXPECT_TRUE(destinations.syslog) << c.what;
        EXPECT_EQ(destinations.standardError, c.standardError) << c.what;
    }
    ::close(fd);
    EXPECT_TRUE(LogDestinations::forJournalStream(matching.c_str(), fd).standardError) << "closed descriptor";
}

TEST(SystemLogSink, WritesEachTextAsOneLineOnStandardErrorWithoutFormatting) {
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeFds), 0);
    {
        SystemLogSink sink(LogDestinations{.syslog = false, .standardError = true}, pipeFds[1]);
        sink.writeLine("%s%n%x");
        sink.writeLine("Payload Helper: XPC Connection Invalidated\n"); // already ends the line
        sink.writeLine("two\nparts");
        sink.writeLine("");
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(readAll(pipeFds[0]), "%s%n%x\nPayload Helper: XPC Connection Invalidated\ntwo\nparts\n\n");
    ::close(pipeFds[0]);
}

// syslog() always writes to /dev/log. In a private mount namespace the test puts its own datagram socket
// there and reads what the sink sent: the text must arrive as given, "%n" included, as one record.
TEST(SystemLogSink, SendsTheTextToSyslogAsAnArgumentNotAFormat) {
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const auto report = [&](const std::string& text) {
            (void)::write(pipeFds[1], text.data(), text.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
            report("SKIP");
        }
        const int server = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            report("SKIP");
        }
        SystemLogSink sink(LogDestinations{.syslog = true, .standardError = false});
        sink.writeLine("literal %s%n and\nsecond line");
        char buffer[2048] = {};
        const ssize_t n = ::recv(server, buffer, sizeof(buffer), MSG_DONTWAIT);
        report(n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("NOTHING"));
    }
    ::close(pipeFds[1]);
    const std::string record = readAll(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (record == "SKIP") {
        GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    }
    ASSERT_NE(record, "NOTHING");
    // "<13>Dec 16 16:40:00 ident: literal %s%n and\nsecond line": the whole text, in one datagram.
    EXPECT_NE(record.find("literal %s%n and\nsecond line"), std::string::npos) << record;
    EXPECT_EQ(record.rfind('<', 0), 0U) << record;
}

TEST(ProcessLog, TheSinkCanBeReplacedAndCapturesEveryLine) {
    ScopedLogCapture capture;
    log("TK: Invalid arguments supplied");
    log("%s%n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                log("thread " + std::to_string(t));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 102U);
    EXPECT_EQ(lines[0], "TK: Invalid arguments supplied");
    EXPECT_EQ(lines[1], "%s%n");
}

TEST(ProcessLog, CapturesNestAndRestoreThePreviousSink) {
    ScopedLogCapture outer;
    {
        ScopedLogCapture inner;
        log("inner");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"inner"});
    }
    log("outer");
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"outer"});
}

} // namespace
