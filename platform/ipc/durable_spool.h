// The durable spool: requests of operations a service marks durable, kept on disk from before their handler
// runs until it returns, so that an instance killed meanwhile does not lose them; the next instance replays
// what is left.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/socket_io.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

struct DurableSpoolLimits {
    // The bytes all entries may take together; a write beyond fails with "ipc.spool.full".
    std::uint64_t maxBytes = std::uint64_t{64} * 1024 * 1024;
    // How many entries may wait at once; a write beyond fails with "ipc.spool.full".
    std::size_t maxEntries = 4096;
    // One entry, its frame included: above the largest task request (two 131,071-character texts, even as
    // UTF-16) with room. A larger request fails with "ipc.spool.entry-too-large".
    std::size_t maxEntryBytes = std::size_t{1} * 1024 * 1024;
};

// Who sent a spooled request, as the listener knew the client when it read it.
struct SpooledCaller {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
};

// A written entry, to remove once its handler has returned.
struct SpoolEntry {
    std::uint64_t sequence = 0;
    std::size_t bytes = 0;
};

// A request left in the spool by an earlier instance.
struct SpooledRequest {
    SpoolEntry entry;
    SpooledCaller caller;
    Frame frame;
};

// One folder, owned by the service's user and open to nobody else (0700), holding one file per entry,
// written whole and synced (file and folder) before write() returns. Thread-safe.
class DurableSpool {
public:
    // Opens (making it and missing parents, the parents 0755) the folder at `path` without following a
    // symbolic link at its last component, and reads what an earlier instance left (see leftovers()).
    // Fails with "ipc.spool.directory" (not a folder, not ours, open to others, cannot be made).
    [[nodiscard]] static Expected<DurableSpool> open(const std::string& path, DurableSpoolLimits limits = {});

    DurableSpool(DurableSpool&& other) noexcept;
    DurableSpool& operator=(DurableSpool&&) = delete;
    DurableSpool(const DurableSpool&) = delete;
    DurableSpool& operator=(const DurableSpool&) = delete;
    ~DurableSpool() = default;

    // Keeps `frame` (a whole request frame) from `caller` on disk, synced. Fails with "ipc.spool.full",
    // "ipc.spool.entry-too-large" or "ipc.spool.write" (the system refused: the entry is not kept).
    [[nodiscard]] Expected<SpoolEntry> write(const SpooledCaller& caller, std::span<const std::byte> frame);

    // Forgets an entry whose handler has returned. Not synced: an entry whose removal a crash undoes is
    // replayed again, marked as a replay.
    void remove(const SpoolEntry& entry);

    // What an earlier instance left, oldest first, each removed once its replay's handler returns (remove()).
    // An entry that does not read as one is renamed to <sequence>.bad, counted in `unreadable`, and not
    // replayed. Read once, at open.
    [[nodiscard]] std::vector<SpooledRequest> takeLeftovers();
    [[nodiscard]] std::size_t unreadable() const { return m_unreadable; }

    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::size_t entries() const;
    [[nodiscard]] std::uint64_t bytes() const;

private:
    DurableSpool(std::string path, UniqueFd directory, DurableSpoolLimits limits);
    void scan();

    std::string m_path;
    UniqueFd m_directory;
    DurableSpoolLimits m_limits;
    std::vector<SpooledRequest> m_leftovers;
    std::size_t m_unreadable = 0;

    mutable std::mutex m_mutex;
    std::uint64_t m_nextSequence = 1;
    std::size_t m_entries = 0;
    std::uint64_t m_bytes = 0;
};

} // namespace platform::ipc
