// The system log: one line per call, text never taken as a format, the journal rule and the test sink.
#include "platform/runtime/system_log.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <string_view>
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
        sink.writeLine(LogPriority::Notice, "%s%n%x");
        sink.writeLine(LogPriority::Notice,
                       "Payload Helper: XPC Connection Invalidated\n"); // already ends the line
        sink.writeLine(LogPriority::Notice, "two\nparts");
        sink.writeLine(LogPriority::Notice, "");
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(readAll(pipeFds[0]), "%s%n%x\nPayload Helper: XPC Connection Invalidated\ntwo\nparts\n\n");
    ::close(pipeFds[0]);
}

// What the C library's syslog(LOG_USER | level, "%s", text) would send, less its time stamp.
std::string recordOf(std::string_view text, std::string_view level = "<13>") {
    return std::string(level) + std::string(program_invocation_short_name) + ": " + std::string(text);
}

// A syslog daemon's socket in a temporary directory.
class FakeSyslogDaemon {
public:
    explicit FakeSyslogDaemon(int type = SOCK_DGRAM) : m_dir("syslog-test"), m_path(m_dir.str() + "/log") {
        listen(type);
    }
    FakeSyslogDaemon(const FakeSyslogDaemon&) = delete;
    FakeSyslogDaemon& operator=(const FakeSyslogDaemon&) = delete;
    ~FakeSyslogDaemon() { stop(); }

    [[nodiscard]] const std::string& path() const { return m_path; }

    // The daemon goes away: its socket is closed and removed.
    void stop() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        ::unlink(m_path.c_str());
    }

    // A new daemon at the same path.
    void listen(int type) {
        m_fd = ::socket(AF_UNIX, type, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(m_fd, 4), 0);
        }
    }

    // The datagrams waiting, in order.
    [[nodiscard]] std::vector<std::string> records() const {
        std::vector<std::string> out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n < 0) {
                return out;
            }
            out.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

    [[nodiscard]] int fd() const { return m_fd; }

private:
    test_support::TempDir m_dir;
    std::string m_path;
    int m_fd = -1;
};

TEST(SystemLogSink, SendsEachTextAsOneSyslogRecordWithoutFormatting) {
    FakeSyslogDaemon daemon;
    SystemLogSink sink(LogDestinations{.syslog = true, .standardError = false}, 2, daemon.path());
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::string_view sent;
    } cases[] = {
        {"literal %s%n and\nsecond line", "literal %s%n and\nsecond line"},
        {"Payload Helper: XPC Connection Invalidated\n", "Payload Helper: XPC Connection Invalidated\n"},
        {"", ""},
        {"before\0after"sv, "before"}, // a C string ends at its NUL, as syslog(3) read it
        {"caf\xc3\xa9 \xe2\x80\x99", "caf\xc3\xa9 \xe2\x80\x99"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        sink.writeLine(LogPriority::Notice, c.text);
        expected.push_back(recordOf(c.sent));
    }
    EXPECT_EQ(daemon.records(), expected);
}

// The journal files each record under the priority it carries; standard error gets the same text whatever
// the priority.
TEST(SystemLogSink, EachRecordCarriesItsLinesPriority) {
    FakeSyslogDaemon daemon;
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeFds), 0);
    const struct {
        LogPriority priority;
        std::string_view level; // syslog's LOG_USER | LOG_ERR, LOG_WARNING, LOG_NOTICE
    } cases[] = {{LogPriority::Error, "<11>"}, {LogPriority::Warning, "<12>"}, {LogPriority::Notice, "<13>"}};
    std::vector<std::string> expected;
    {
        SystemLogSink sink(LogDestinations{.syslog = true, .standardError = true}, pipeFds[1], daemon.path());
        for (const auto& c : cases) {
            sink.writeLine(c.priority, "Payload Helper: XPCService error: same text");
            expected.push_back(recordOf("Payload Helper: XPCService error: same text", c.level));
        }
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(daemon.records(), expected);
    std::string threeLines;
    for (int i = 0; i < 3; ++i) {
        threeLines += "Payload Helper: XPCService error: same text\n";
    }
    EXPECT_EQ(readAll(pipeFds[0]), threeLines);
    ::close(pipeFds[0]);
}

// No daemon yet: the line goes to standard error only. A daemon that restarts (a new socket at the same path)
// gets the next line through a new connection.
TEST(SystemLogSink, ReachesADaemonThatStartsLaterOrRestarts) {
    FakeSyslogDaemon daemon;
    daemon.stop();
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeFds), 0);
    {
        SystemLogSink sink(LogDestinations{.syslog = true, .standardError = true}, pipeFds[1], daemon.path());
        sink.writeLine(LogPriority::Notice, "nobody listens");
        daemon.listen(SOCK_DGRAM);
        sink.writeLine(LogPriority::Notice, "first daemon");
        EXPECT_EQ(daemon.records(), std::vector<std::string>{recordOf("first daemon")});
        daemon.stop();
        daemon.listen(SOCK_DGRAM);
        sink.writeLine(LogPriority::Notice, "second daemon");
        EXPECT_EQ(daemon.records(), std::vector<std::string>{recordOf("second daemon")});
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(readAll(pipeFds[0]), "nobody listens\nfirst daemon\nsecond daemon\n");
    ::close(pipeFds[0]);
}

// A daemon listening on a stream socket gets the same records, each ended by a NUL.
TEST(SystemLogSink, WritesNulTerminatedRecordsToAStreamSocket) {
    FakeSyslogDaemon daemon(SOCK_STREAM);
    SystemLogSink sink(LogDestinations{.syslog = true, .standardError = false}, 2, daemon.path());
    sink.writeLine(LogPriority::Notice, "one");
    sink.writeLine(LogPriority::Notice, "two");
    const int connection = ::accept(daemon.fd(), nullptr, nullptr);
    ASSERT_GE(connection, 0);
    const std::string expected = recordOf("one") + '\0' + recordOf("two") + '\0';
    std::string received;
    char buffer[256];
    while (received.size() < expected.size()) {
        const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(connection);
    EXPECT_EQ(received, expected);
}

// The production sink writes to /dev/log. In a private mount namespace the test puts its own datagram socket
// there and reads what the sink sent.
TEST(SystemLogSink, TheSystemDaemonIsReachedAtDevLog) {
    const auto outcome = test_support::runInForkedChild([](int out) {
        const auto report = [out](const std::string& text) {
            (void)::write(out, text.data(), text.size());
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
        sink.writeLine(LogPriority::Error, "to the system log");
        char buffer[2048] = {};
        const ssize_t n = ::recv(server, buffer, sizeof(buffer), MSG_DONTWAIT);
        report(n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("NOTHING"));
    });
    if (outcome.output == "SKIP") {
        GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    }
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output, recordOf("to the system log", "<11>"));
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
