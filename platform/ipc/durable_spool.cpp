// The durable spool: entry files written whole and synced, counted against the limits, read back checked.
#include "platform/ipc/durable_spool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::ipc {
namespace {

// Entry layout, integers big-endian: magic "XPCS", version (2 bytes, 1), two bytes zero, uid, gid, pid (4
// bytes each), the frame's length (4 bytes), the frame.
constexpr std::array<char, 4> kEntryMagic{'X', 'P', 'C', 'S'};
constexpr std::uint16_t kEntryVersion = 1;
constexpr std::size_t kEntryHeaderSize = 4 + 2 + 2 + 4 + 4 + 4 + 4;
constexpr std::size_t kSequenceDigits = 20;
constexpr std::string_view kEntrySuffix = ".req";
constexpr std::string_view kPartialSuffix = ".part";

Unexpected directoryError(const std::string& path, const std::string& why) {
    return makeError("ipc.spool.directory", path + ": " + why);
}

std::string entryName(std::uint64_t sequence, std::string_view suffix) {
    std::string digits = std::to_string(sequence);
    return std::string(kSequenceDigits - std::min(kSequenceDigits, digits.size()), '0') + digits +
           std::string(suffix);
}

// The sequence of a name made by entryName with `suffix`, or nothing.
std::optional<std::uint64_t> sequenceOf(std::string_view name, std::string_view suffix) {
    if (name.size() != kSequenceDigits + suffix.size() || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    std::uint64_t sequence = 0;
    const auto* end = name.data() + kSequenceDigits;
    const auto parsed = std::from_chars(name.data(), end, sequence);
    if (parsed.ec != std::errc{} || parsed.ptr != end) {
        return std::nullopt;
    }
    return sequence;
}

void putBigEndian(std::vector<std::byte>& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
        out.push_back(static_cast<std::byte>((value >> (8U * (i - 1))) & 0xFFU));
    }
}

std::uint64_t getBigEndian(std::span<const std::byte> bytes) {
    std::uint64_t value = 0;
    for (const std::byte b : bytes) {
        value = (value << 8U) | std::to_integer<std::uint64_t>(b);
    }
    return value;
}

std::vector<std::byte> entryBytes(const SpooledCaller& caller, std::span<const std::byte> frame) {
    std::vector<std::byte> out;
    out.reserve(kEntryHeaderSize + frame.size());
    for (const char c : kEntryMagic) {
        out.push_back(static_cast<std::byte>(c));
    }
    putBigEndian(out, kEntryVersion, 2);
    putBigEndian(out, 0, 2);
    putBigEndian(out, caller.uid, 4);
    putBigEndian(out, caller.gid, 4);
    putBigEndian(out, static_cast<std::uint32_t>(caller.pid), 4);
    putBigEndian(out, frame.size(), 4);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// An entry read back: every field checked, the frame parsed as a frame.
Expected<SpooledRequest> readEntry(std::span<const std::byte> bytes, std::uint64_t sequence) {
    if (bytes.size() < kEntryHeaderSize) {
        return makeError("ipc.spool.entry", "shorter than an entry's header");
    }
    if (!std::equal(kEntryMagic.begin(), kEntryMagic.end(), bytes.begin(),
                    [](char c, std::byte b) { return static_cast<std::byte>(c) == b; }) ||
        getBigEndian(bytes.subspan(4, 2)) != kEntryVersion || getBigEndian(bytes.subspan(6, 2)) != 0) {
        return makeError("ipc.spool.entry", "not an entry of this version");
    }
    const std::uint64_t length = getBigEndian(bytes.subspan(20, 4));
    if (length != bytes.size() - kEntryHeaderSize) {
        return makeError("ipc.spool.entry", "the frame's length does not match the file");
    }
    auto frame = parseFrame(bytes.subspan(kEntryHeaderSize));
    if (!frame) {
        return Unexpected{frame.error()};
    }
    return SpooledRequest{.entry = {.sequence = sequence, .bytes = bytes.size()},
                          .caller = {.uid = static_cast<uid_t>(getBigEndian(bytes.subspan(8, 4))),
                                     .gid = static_cast<gid_t>(getBigEndian(bytes.subspan(12, 4))),
                                     .pid = static_cast<pid_t>(getBigEndian(bytes.subspan(16, 4)))},
                          .frame = std::move(*frame)};
}

Expected<void> writeWhole(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return makeError("ipc.spool.write", systemErrorText(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Reads a regular file of at most `limit` bytes without following a link; nothing for anything else.
std::optional<std::vector<std::byte>> readSmallFile(int dirFd, const char* name, std::size_t limit) {
    const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    std::vector<std::byte> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

Expected<UniqueFd> openSpoolDirectory(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return directoryError(path, "not an absolute path");
    }
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            return directoryError(parent, systemErrorText(errno));
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return directoryError(path, systemErrorText(errno));
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return directoryError(path, errno == ELOOP || errno == ENOTDIR
                                        ? "not a directory (a symbolic link is not followed)"
                                        : systemErrorText(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return directoryError(path, systemErrorText(errno));
    }
    if (info.st_uid != ::geteuid()) {
        return directoryError(path, "not owned by the service's user");
    }
    // The requests may hold scripts and passwords: nobody else may even list them.
    if ((info.st_mode & 077) != 0) {
        return directoryError(path, "open to other users (it must be 0700)");
    }
    return fd;
}

} // namespace

Expected<DurableSpool> DurableSpool::open(const std::string& path, DurableSpoolLimits limits) {
    auto directory = openSpoolDirectory(path);
    if (!directory) {
        return Unexpected{directory.error()};
    }
    DurableSpool spool(path, std::move(*directory), limits);
    spool.scan();
    return spool;
}

DurableSpool::DurableSpool(std::string path, UniqueFd directory, DurableSpoolLimits limits)
    : m_path(std::move(path)), m_directory(std::move(directory)), m_limits(limits) {}

DurableSpool::DurableSpool(DurableSpool&& other) noexcept
    : m_path(std::move(other.m_path)), m_directory(std::move(other.m_directory)), m_limits(other.m_limits),
      m_leftovers(std::move(other.m_leftovers)), m_unreadable(other.m_unreadable),
      m_nextSequence(other.m_nextSequence), m_entries(other.m_entries), m_bytes(other.m_bytes) {}

void DurableSpool::scan() {
    DIR* listing = ::fdopendir(::dup(m_directory.get()));
    if (listing == nullptr) {
        return;
    }
    ::rewinddir(listing);
    std::vector<std::pair<std::uint64_t, std::string>> found;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name = item->d_name;
        if (const auto sequence = sequenceOf(name, kEntrySuffix)) {
            found.emplace_back(*sequence, std::string(name));
        } else if (const auto partial = sequenceOf(name, kPartialSuffix)) {
            // A write that never finished: its handler never ran.
            (void)::unlinkat(m_directory.get(), item->d_name, 0);
            m_nextSequence = std::max(m_nextSequence, *partial + 1);
        } else if (const auto bad = sequenceOf(name, ".bad")) {
            m_nextSequence = std::max(m_nextSequence, *bad + 1);
        }
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end());
    for (const auto& [sequence, name] : found) {
        m_nextSequence = std::max(m_nextSequence, sequence + 1);
        auto bytes = readSmallFile(m_directory.get(), name.c_str(), kEntryHeaderSize + kMaxFrameSize);
        auto entry = bytes ? readEntry(*bytes, sequence)
                           : Expected<SpooledRequest>(makeError("ipc.spool.entry", "unreadable"));
        if (!entry) {
            ++m_unreadable;
            (void)::renameat(m_directory.get(), name.c_str(), m_directory.get(),
                             entryName(sequence, ".bad").c_str());
            continue;
        }
        ++m_entries;
        m_bytes += bytes->size();
        m_leftovers.push_back(std::move(*entry));
    }
}

std::vector<SpooledRequest> DurableSpool::takeLeftovers() {
    return std::exchange(m_leftovers, {});
}

Expected<SpoolEntry> DurableSpool::write(const SpooledCaller& caller, std::span<const std::byte> frame) {
    const std::vector<std::byte> bytes = entryBytes(caller, frame);
    if (bytes.size() > m_limits.maxEntryBytes) {
        return makeError("ipc.spool.entry-too-large", "an entry of " + std::to_string(bytes.size()) +
                                                          " bytes exceeds the limit of " +
                                                          std::to_string(m_limits.maxEntryBytes));
    }
    SpoolEntry entry{.sequence = 0, .bytes = bytes.size()};
    {
        const std::lock_guard lock(m_mutex);
        if (m_entries + 1 > m_limits.maxEntries || m_bytes + bytes.size() > m_limits.maxBytes) {
            return makeError("ipc.spool.full", "the spool holds " + std::to_string(m_entries) + " entries, " +
                                                   std::to_string(m_bytes) + " bytes");
        }
        entry.sequence = m_nextSequence++;
        ++m_entries;
        m_bytes += bytes.size();
    }
    const auto fail = [&](const Error& error) -> Expected<SpoolEntry> {
        const std::lock_guard lock(m_mutex);
        --m_entries;
        m_bytes -= entry.bytes;
        return Unexpected{error};
    };
    // Written under a name the scan removes, then renamed: an entry is either whole or absent.
    const std::string partial = entryName(entry.sequence, kPartialSuffix);
    const std::string final = entryName(entry.sequence, kEntrySuffix);
    {
        const UniqueFd fd(::openat(m_directory.get(), partial.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return fail(Error{"ipc.spool.write", m_path + "/" + partial + ": " + systemErrorText(errno)});
        }
        if (auto written = writeWhole(fd.get(), bytes); !written) {
            (void)::unlinkat(m_directory.get(), partial.c_str(), 0);
            return fail(written.error());
        }
        if (::fsync(fd.get()) != 0) {
            const int error = errno;
            (void)::unlinkat(m_directory.get(), partial.c_str(), 0);
            return fail(Error{"ipc.spool.write", "fsync: " + systemErrorText(error)});
        }
    }
    if (::renameat(m_directory.get(), partial.c_str(), m_directory.get(), final.c_str()) != 0 ||
        ::fsync(m_directory.get()) != 0) {
        const int error = errno;
        (void)::unlinkat(m_directory.get(), partial.c_str(), 0);
        (void)::unlinkat(m_directory.get(), final.c_str(), 0);
        return fail(Error{"ipc.spool.write", m_path + ": " + systemErrorText(error)});
    }
    return entry;
}

void DurableSpool::remove(const SpoolEntry& entry) {
    (void)::unlinkat(m_directory.get(), entryName(entry.sequence, kEntrySuffix).c_str(), 0);
    const std::lock_guard lock(m_mutex);
    m_entries -= std::min<std::size_t>(m_entries, 1);
    m_bytes -= std::min<std::uint64_t>(m_bytes, entry.bytes);
}

std::size_t DurableSpool::entries() const {
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

std::uint64_t DurableSpool::bytes() const {
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace platform::ipc
