// Journal writer: datagrams, sealed memfds and the syslog fallback.
#include "platform/runtime/journal_writer.h"

#include "platform/runtime/log_quote.h"
#include "platform/runtime/syslog_socket.h"
#include "platform/runtime/system_log.h"
#include "platform/runtime/unix_address.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

// The whole of `bytes` written to `fd`, or false.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

JournalWriter::JournalWriter(JournalTargets targets)
    : m_targets(std::move(targets)), m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      m_syslog(std::make_unique<SyslogSocket>(m_targets.syslogSocket)) {}

JournalWriter::~JournalWriter() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int JournalWriter::sendDatagram(const std::string& bytes) const {
    sockaddr_un address{};
    if (m_fd < 0 || !fillUnixAddress(address, m_targets.journalSocket)) {
        return ENOENT;
    }
    ssize_t sent = -1;
    do {
        sent = ::sendto(m_fd, bytes.data(), bytes.size(), kSendFlags,
                        reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 ? 0 : errno;
}

int JournalWriter::sendMemfd(const std::string& bytes) const {
    sockaddr_un address{};
    if (m_fd < 0 || !fillUnixAddress(address, m_targets.journalSocket)) {
        return ENOENT;
    }
    const int memfd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0) {
        return errno;
    }
    // Sealed, so that the journal may read it while we can no longer change it.
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (!writeAll(memfd, bytes) || ::fcntl(memfd, F_ADD_SEALS, kSeals) != 0) {
        const int error = errno != 0 ? errno : EIO;
        ::close(memfd);
        return error;
    }
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof(address);
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &memfd, sizeof(int));
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(m_fd, &message, kSendFlags);
    } while (sent < 0 && errno == EINTR);
    const int error = sent >= 0 ? 0 : errno;
    ::close(memfd);
    return error;
}

std::string JournalWriter::syslogLine(const JournalEntry& entry) {
    const std::string* message = entry.find("MESSAGE");
    std::string line = message != nullptr ? quoteForLog(*message) : std::string("(no message)");
    for (const auto& field : entry.fields()) {
        if (field.name != "MESSAGE") {
            line += " " + field.name + "=\"" + quoteForLog(field.value) + "\"";
        }
    }
    return line;
}

JournalWriter::Delivery JournalWriter::write(const JournalEntry& entry) {
    JournalEntry counted;
    const JournalEntry* sent = &entry;
    const std::uint64_t reported = m_dropped.load();
    if (reported != 0) {
        counted = entry;
        counted.set("ENTRIES_DROPPED", std::to_string(reported));
        sent = &counted;
    }
    const std::string bytes = sent->encode();
    int error = sendDatagram(bytes);
    Delivery delivery = Delivery::Datagram;
    if (error == EMSGSIZE || error == ENOBUFS) {
        error = sendMemfd(bytes);
        delivery = Delivery::Memfd;
    }
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) {
        m_syslog->send(LogPriority::Notice, syslogLine(*sent));
        delivery = Delivery::Syslog;
        error = 0;
    }
    if (error != 0) {
        m_dropped.fetch_add(1);
        return Delivery::Dropped;
    }
    m_dropped.fetch_sub(reported); // drops counted meanwhile are reported by the next entry
    return delivery;
}

} // namespace platform
