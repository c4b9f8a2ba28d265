// SyslogSocket: records for the local syslog daemon, written to its socket directly.
#include "platform/runtime/syslog_socket.h"

#include "platform/runtime/system_log.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

void SyslogSocket::send(LogPriority priority, std::string_view text) {
    // The user facility (1) in the bits above the priority's three.
    constexpr int kUserFacility = 1 << 3;
    std::string record = "<" + std::to_string(kUserFacility | static_cast<int>(priority)) + ">";
    record += program_invocation_short_name;
    record += ": ";
    // As the C library does with a "%s" argument: the text ends at its first NUL.
    record += text.substr(0, text.find('\0'));
    const std::lock_guard lock(m_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0 && !connect()) {
            return;
        }
        // A stream socket carries records separated by their terminating NUL.
        const std::size_t length = record.size() + (m_type == SOCK_STREAM ? 1 : 0);
        if (::send(m_fd, record.c_str(), length, MSG_NOSIGNAL) >= 0) {
            return;
        }
        disconnect();
    }
}

bool SyslogSocket::connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, m_path.data(), m_path.size());
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        m_fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            return false;
        }
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            m_type = type;
            return true;
        }
        const int error = errno;
        disconnect();
        if (error != EPROTOTYPE) { // a stream socket refuses a datagram one with EPROTOTYPE
            return false;
        }
    }
    return false;
}

void SyslogSocket::disconnect() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace platform
