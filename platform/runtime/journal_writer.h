// JournalWriter: structured entries to the system journal through its native protocol, to syslog where
// there is no journal.
#pragma once

#include "platform/runtime/journal_entry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class SyslogSocket;

struct JournalTargets {
    std::string journalSocket = "/run/systemd/journal/socket";
    std::string syslogSocket = "/dev/log";
};

// One datagram per entry to the journal's socket; an entry too large for a datagram goes as a sealed memfd
// passed with SCM_RIGHTS, which the journal reads as the datagram's contents. Where no journal listens, the
// entry becomes one syslog line: its MESSAGE, then every other field as NAME="value" with the value quoted,
// so that no value can start a line or a field of its own. Never blocks: an entry the journal's queue has no
// room for is dropped and counted, and the next entry delivered carries the count (ENTRIES_DROPPED). Safe to
// call from several threads at once.
class JournalWriter {
public:
    explicit JournalWriter(JournalTargets targets = {});
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;
    ~JournalWriter();

    enum class Delivery : std::uint8_t { Datagram, Memfd, Syslog, Dropped };
    Delivery write(const JournalEntry& entry);

    // Entries dropped since the last one delivered.
    [[nodiscard]] std::uint64_t droppedSinceLastDelivery() const { return m_dropped.load(); }

    // The syslog line an entry becomes where there is no journal.
    [[nodiscard]] static std::string syslogLine(const JournalEntry& entry);

private:
    [[nodiscard]] int sendDatagram(const std::string& bytes) const;
    [[nodiscard]] int sendMemfd(const std::string& bytes) const;

    JournalTargets m_targets;
    int m_fd = -1; // one unconnected datagram socket: a restarted journal is found again at its path
    std::unique_ptr<SyslogSocket> m_syslog;
    std::atomic<std::uint64_t> m_dropped{0};
};

} // namespace platform
