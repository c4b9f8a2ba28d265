// The system log: syslog and standard error outlets, the process-wide sink and the test capture.
#include "platform/runtime/system_log.h"

#include "platform/runtime/syslog_socket.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool parseUnsigned(std::string_view text, unsigned long long& out) {
    if (text.empty()) {
        return false;
    }
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The process-wide sink lives for the whole process, static destruction included: connection queues drained
// at exit still log through it.
struct ProcessLog {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
    std::shared_ptr<LogSink> systemSink = std::make_shared<SystemLogSink>();
};

ProcessLog& processLog() {
    static auto* instance = new ProcessLog; // never destroyed, on purpose
    return *instance;
}

} // namespace

LogDestinations LogDestinations::forJournalStream(const char* journalStream, int stderrFd) {
    LogDestinations both;
    if (journalStream == nullptr) {
        return both;
    }
    const std::string_view value(journalStream);
    const auto colon = value.find(':');
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (colon == std::string_view::npos || !parseUnsigned(value.substr(0, colon), device) ||
        !parseUnsigned(value.substr(colon + 1), inode)) {
        return both;
    }
    struct stat info {};
    if (::fstat(stderrFd, &info) != 0) {
        return both;
    }
    if (static_cast<unsigned long long>(info.st_dev) == device &&
        static_cast<unsigned long long>(info.st_ino) == inode) {
        return LogDestinations{.syslog = true, .standardError = false};
    }
    return both;
}

SystemLogSink::SystemLogSink(LogDestinations destinations, int stderrFd, std::string syslogSocket)
    : m_destinations(destinations), m_stderrFd(stderrFd),
      m_syslog(m_destinations.syslog ? std::make_unique<SyslogSocket>(std::move(syslogSocket)) : nullptr) {}

SystemLogSink::SystemLogSink()
    : SystemLogSink(LogDestinations::forJournalStream(std::getenv("JOURNAL_STREAM"), 2)) {}

SystemLogSink::~SystemLogSink() = default;

void SystemLogSink::writeLine(LogPriority priority, std::string_view text) {
    if (m_syslog) {
        m_syslog->send(priority, text); // the text is sent as it is, never taken as a format
    }
    if (m_destinations.standardError) {
        std::string line(text);
        if (line.empty() || line.back() != '\n') {
            line.push_back('\n');
        }
        // One write per line, so lines from several threads never interleave mid-line.
        writeAll(m_stderrFd, line);
    }
}

void CapturingLogSink::writeLine(LogPriority priority, std::string_view text) {
    const std::lock_guard lock(m_mutex);
    m_lines.push_back(LoggedLine{priority, std::string(text)});
}

std::vector<std::string> CapturingLogSink::lines() const {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    texts.reserve(m_lines.size());
    for (const LoggedLine& line : m_lines) {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<LoggedLine> CapturingLogSink::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void CapturingLogSink::clear() {
    const std::lock_guard lock(m_mutex);
    m_lines.clear();
}

void log(std::string_view text) {
    log(LogPriority::Notice, text);
}

void log(LogPriority priority, std::string_view text) {
    std::shared_ptr<LogSink> sink;
    {
        auto& state = processLog();
        const std::lock_guard lock(state.mutex);
        sink = state.sink ? state.sink : state.systemSink;
    }
    sink->writeLine(priority, text);
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    auto& state = processLog();
    const std::lock_guard lock(state.mutex);
    auto previous = state.sink;
    state.sink = std::move(sink);
    return previous;
}

ScopedLogCapture::ScopedLogCapture()
    : m_sink(std::make_shared<CapturingLogSink>()), m_previous(setLogSink(m_sink)) {}

ScopedLogCapture::~ScopedLogCapture() {
    setLogSink(m_previous);
}

} // namespace platform
