// SyslogSocket: records for the local syslog daemon, written to its socket directly.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class LogPriority : int;

// The local syslog socket, written the way the C library's syslog() writes it, less the time stamp: "<PRI>"
// (user facility and the line's priority: "<11>" error, "<12>" warning, "<13>" notice), the program's short
// name, ": ", then the text. Taking the time stamp would make
// the first line of every process read the time zone file; the daemons on the local socket (journald,
// rsyslog) record the time a message arrives, not the one it carries. Connected on first use and kept open; a
// daemon that restarted is reconnected once per line. Thread-safe.
class SyslogSocket {
public:
    explicit SyslogSocket(std::string path) : m_path(std::move(path)) {}
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;
    ~SyslogSocket() { disconnect(); }

    // Sends one record holding `text` up to its first NUL. Failures (no daemon, a full queue) are ignored:
    // logging never fails its caller.
    void send(LogPriority priority, std::string_view text);

private:
    bool connect();
    void disconnect();

    const std::string m_path;
    std::mutex m_mutex;
    int m_fd = -1;
    int m_type = 0; // SOCK_DGRAM or SOCK_STREAM once connected
};

} // namespace platform
