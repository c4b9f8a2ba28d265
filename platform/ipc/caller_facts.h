// What a listener learns about a client at accept, beyond SO_PEERCRED's uid, gid and pid: its supplementary
// groups, its security label and the system unit its process runs in. Each is read only when some caller rule
// needs it, since reading costs system calls on every connection.
#pragma once

#include "platform/ipc/peer_credentials.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

// Which facts to read; a bit set.
enum class CallerFact : std::uint8_t {
    None = 0,
    Groups = 1U << 0U,      // SO_PEERGROUPS
    Label = 1U << 1U,       // SO_PEERSEC
    Unit = 1U << 2U,        // the peer's cgroup, through /proc while the peer lives
    CommandName = 1U << 3U, // /proc/PID/comm, for records only: a process names itself as it likes
};

[[nodiscard]] constexpr CallerFact operator|(CallerFact a, CallerFact b) {
    return static_cast<CallerFact>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
[[nodiscard]] constexpr bool hasFact(CallerFact set, CallerFact fact) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(fact)) != 0;
}

// Longest label and cgroup path kept; a longer one reads as absent, which every rule on it refuses.
inline constexpr std::size_t kMaxPeerLabelBytes = 4096;
inline constexpr std::size_t kMaxPeerCgroupBytes = 4096;
// Most supplementary groups read (the kernel's own limit, NGROUPS_MAX, is 65536).
inline constexpr std::size_t kMaxPeerGroups = 65536;

struct CallerFacts {
    PeerCredentials credentials;
    // Absent: not asked for, or the kernel gave none. A rule on an absent fact refuses.
    std::optional<std::vector<gid_t>> groups;
    std::optional<std::string> label;
    // The system unit ("name.service", "session-2.scope") of the peer's cgroup, read while the peer still
    // lived, so that a pid reused by another process cannot lend it its unit.
    std::optional<std::string> unit;
    std::optional<std::string> commandName;

    [[nodiscard]] static CallerFacts of(const PeerCredentials& credentials) {
        CallerFacts facts;
        facts.credentials = credentials;
        return facts;
    }

    // Whether the peer had `gid` as its effective or one of its supplementary groups when it connected.
    [[nodiscard]] bool inGroup(gid_t gid) const;
};

// Reads `wanted` of a connected Unix socket's peer into facts that already hold its credentials. `pidfd` (or
// -1) names the peer's process; without one, the unit is never read, since a pid alone could be another
// process's by the time /proc is read.
void readCallerFacts(int socketFd, int pidfd, CallerFact wanted, CallerFacts& facts);

// The system unit a cgroup v2 path ("/system.slice/agent.service/sub") puts a process in: the first component
// that is not a slice, when it names a unit. Units a user's own manager runs sit below "user@UID.service", so
// they yield that unit and never a name the user chose. Empty when the path names none (the root cgroup, an
// init.scope-less container, text that is not a cgroup path).
[[nodiscard]] std::string systemUnitOfCgroupPath(std::string_view path);

// Whether `name` is a unit name a process can run in ("agent.service", "session-2.scope").
[[nodiscard]] bool isProcessUnitName(std::string_view name);

// The cgroup v2 path in the text of /proc/PID/cgroup (the line "0::PATH"), or empty.
[[nodiscard]] std::string_view unifiedCgroupPath(std::string_view procCgroupText);

} // namespace platform::ipc
