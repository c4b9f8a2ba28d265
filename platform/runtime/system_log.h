// The system log: one complete line per call, to syslog (and so the journal) and to standard error.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How much a line matters, with syslog's numbers: the journal keeps them and filters on them
// (`journalctl -p err`), so a failure an operator must see is an error, not one notice among many.
enum class LogPriority : int {
    Error = 3,   // something meant to happen did not: a task not handed off, a request not served
    Warning = 4, // a peer misbehaved or a limit was reached; the program carries on
    Notice = 5,  // what a run did
};

// Where a component's lines go, one line per call, possibly from several threads.
using LogFunction = std::function<void(LogPriority priority, std::string_view text)>;

// Where log lines go. A sink receives the text exactly as given, one call per line; it never interprets the
// text as a format. Implementations must be safe to call from several threads at once.
class LogSink {
public:
    LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;
    virtual ~LogSink() = default;

    virtual void writeLine(LogPriority priority, std::string_view text) = 0;
};

// Which of the two outlets a SystemLogSink writes to.
struct LogDestinations {
    bool syslog = true;
    bool standardError = true;

    // Under systemd, JOURNAL_STREAM ("<device>:<inode>") names the journal stream that standard error is
    // connected to; the journal then gets every line through syslog already, so standard error is skipped to
    // keep each line in the journal once. `journalStream` is the variable's value (null when unset);
    // `stderrFd` is the descriptor to compare with it. An unreadable descriptor or a malformed value keeps
    // both outlets.
    [[nodiscard]] static LogDestinations forJournalStream(const char* journalStream, int stderrFd);
};

class SyslogSocket;

// The production sink: one syslog record (user facility, the line's priority, tagged with the program's short
// name, as syslog(priority, "%s", text) makes it, without its time stamp) sent to the local syslog socket,
// and one write() of the text to standard error, with a line feed appended unless the text already ends in
// one. A text containing line feeds is still one syslog record and one write. Failures to write (no syslog
// daemon, a closed standard error) are ignored: logging never fails its caller.
class SystemLogSink final : public LogSink {
public:
    // `syslogSocket` is the syslog daemon's socket; tests pass their own.
    explicit SystemLogSink(LogDestinations destinations, int stderrFd = 2,
                           std::string syslogSocket = "/dev/log");
    // Destinations from the process's own JOURNAL_STREAM and standard error.
    SystemLogSink();
    ~SystemLogSink() override;

    void writeLine(LogPriority priority, std::string_view text) override;

    [[nodiscard]] const LogDestinations& destinations() const { return m_destinations; }

private:
    LogDestinations m_destinations;
    int m_stderrFd;
    std::unique_ptr<SyslogSocket> m_syslog; // null when syslog is not a destination
};

struct LoggedLine {
    LogPriority priority;
    std::string text;
    bool operator==(const LoggedLine&) const = default;
};

// A sink for tests: keeps every line in memory.
class CapturingLogSink final : public LogSink {
public:
    void writeLine(LogPriority priority, std::string_view text) override;

    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] std::vector<LoggedLine> entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

// Writes one line to the process's log (NSLog), at notice priority. Never fails, never interprets `text` as
// a format.
void log(std::string_view text);
// The same at the given priority.
void log(LogPriority priority, std::string_view text);

// Replaces the process-wide sink used by log(); null restores the system sink. Returns the sink that was in
// place. Lines being written concurrently finish on the sink they started on.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// Installs a CapturingLogSink for the lifetime of the object and restores the previous sink afterwards.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const { return m_sink->lines(); }
    [[nodiscard]] std::vector<LoggedLine> entries() const { return m_sink->entries(); }
    void clear() { m_sink->clear(); }

private:
    std::shared_ptr<CapturingLogSink> m_sink;
    std::shared_ptr<LogSink> m_previous;
};

} // namespace platform
