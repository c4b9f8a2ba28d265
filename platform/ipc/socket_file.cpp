// Socket file: the safe creation of a listening socket's file, adoption, and removal of only our own file.
#include "platform/ipc/socket_file.h"

#include "platform/runtime/unix_address.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ipc {

namespace {

Unexpected directoryError(const std::string& dir, const std::string& why) {
    return makeError("ipc.listen.directory", dir + ": " + why);
}

// Makes `dir` (and missing parents) and opens it without following a symbolic link at its last component;
// then checks what was opened: a directory, ours, writable by nobody else, so that no one else can put a
// file where our socket goes or remove it. Everything after works relative to the descriptor.
Expected<UniqueFd> openServiceDirectory(const std::string& dir, mode_t mode) {
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        const std::string parent = dir.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            return directoryError(parent, systemErrorText(errno));
        }
    }
    const bool made = ::mkdir(dir.c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
        return directoryError(dir, systemErrorText(errno));
    }
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return directoryError(dir, "not a directory (a symbolic link is not followed)");
        }
        return directoryError(dir, systemErrorText(errno));
    }
    struct stat info {};
    if (made) {
        (void)::fchmod(fd.get(), mode); // mkdir's mode went through the umask
    }
    if (::fstat(fd.get(), &info) != 0) {
        return directoryError(dir, systemErrorText(errno));
    }
    if (info.st_uid != ::geteuid()) {
        return directoryError(dir, "not owned by the listener's user");
    }
    if ((info.st_mode & 022) != 0) {
        return directoryError(dir, "writable by other users");
    }
    return fd;
}

// The name inside the open directory, as a path the kernel resolves through the descriptor itself: what a
// rename of the directory or a link put in its place cannot redirect.
std::string throughDirectory(int dirFd, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

// Clears the way for bind(): nothing there, or a socket nobody listens on (removed). Anything else stays.
// The probe never waits: a live service with a full backlog answers EAGAIN, which counts as in use.
Expected<void> clearStaleSocket(int dirFd, const std::string& name, const std::string& shown) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return makeError("ipc.listen.socket", shown + ": " + systemErrorText(errno));
    }
    if (!S_ISSOCK(info.st_mode)) {
        return makeError("ipc.listen.not-socket", shown + " exists and is not a socket; it is left alone");
    }
    sockaddr_un address{};
    if (!fillUnixAddress(address, throughDirectory(dirFd, name))) {
        return makeError("ipc.listen.socket", shown + ": the path is too long");
    }
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) {
        return makeError("ipc.listen.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS) {
        return makeError("ipc.listen.in-use", "a service already listens on " + shown);
    }
    if (errno != ECONNREFUSED) {
        return makeError("ipc.listen.socket", "cannot probe " + shown + ": " + systemErrorText(errno));
    }
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return makeError("ipc.listen.socket",
                         "cannot remove the stale socket " + shown + ": " + systemErrorText(errno));
    }
    return {};
}

// The descriptor must be a listening Unix stream socket; its address becomes the listener's socket path.
Expected<std::string> checkAdoptedSocket(int fd) {
    const auto option = [fd](int name) {
        int value = -1;
        socklen_t length = sizeof(value);
        return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
    };
    if (option(SO_DOMAIN) != AF_UNIX || option(SO_TYPE) != SOCK_STREAM || option(SO_ACCEPTCONN) != 1) {
        return makeError("ipc.listen.adopted",
                         "descriptor " + std::to_string(fd) + " is not a listening Unix stream socket");
    }
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return makeError("ipc.listen.adopted", "cannot read the socket's address: " + systemErrorText(errno));
    }
    const std::size_t pathOffset = offsetof(sockaddr_un, sun_path);
    const std::size_t pathBytes = length > pathOffset ? length - pathOffset : 0;
    return std::string(address.sun_path, ::strnlen(address.sun_path, pathBytes));
}

} // namespace

SocketFile& SocketFile::operator=(SocketFile&& other) noexcept {
    if (this != &other) {
        remove();
        m_directory = std::move(other.m_directory);
        m_name = std::move(other.m_name);
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

void SocketFile::remove() {
    struct stat info {};
    if (m_directory.valid() &&
        ::fstatat(m_directory.get(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == m_device && info.st_ino == m_inode) {
        ::unlinkat(m_directory.get(), m_name.c_str(), 0);
    }
    m_directory.reset();
}

Expected<ListeningSocket> makeListeningSocket(const std::string& serviceName, bool privileged,
                                              const ServiceDirectories& directories, int backlog) {
    auto path = servicePath(serviceName, privileged, directories);
    if (!path) {
        return Unexpected{path.error()};
    }
    const std::size_t slash = path->rfind('/');
    const std::string dir = path->substr(0, slash);
    auto dirFd = openServiceDirectory(dir, privileged ? 0755 : 0700);
    if (!dirFd) {
        return Unexpected{dirFd.error()};
    }
    std::string name = path->substr(slash + 1);
    const int at = dirFd->get();
    if (auto cleared = clearStaleSocket(at, name, *path); !cleared) {
        return Unexpected{cleared.error()};
    }

    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening.valid()) {
        return makeError("ipc.listen.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    sockaddr_un address{};
    if (!fillUnixAddress(address, throughDirectory(at, name))) {
        return makeError("ipc.listen.socket", *path + ": the path is too long");
    }
    // bind() creates the file itself and fails on anything already there, a dangling symbolic link included.
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return makeError(errno == EADDRINUSE ? "ipc.listen.in-use" : "ipc.listen.socket",
                         "cannot bind " + *path + ": " + systemErrorText(errno));
    }
    struct stat info {};
    const mode_t mode = privileged ? 0666 : 0600;
    // The file was made by us a moment ago in a directory only we can write to, so the name still is it.
    if (::fchmodat(at, name.c_str(), mode, 0) != 0 ||
        ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(listening.get(), backlog) != 0) {
        const std::string why = systemErrorText(errno);
        ::unlinkat(at, name.c_str(), 0);
        return makeError("ipc.listen.socket", "cannot set up " + *path + ": " + why);
    }
    return ListeningSocket{std::move(listening), std::move(*path),
                           SocketFile(std::move(*dirFd), std::move(name), info.st_dev, info.st_ino)};
}

Expected<ListeningSocket> adoptListeningSocket(UniqueFd fd) {
    auto address = checkAdoptedSocket(fd.get());
    if (!address) {
        return Unexpected{address.error()};
    }
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return ListeningSocket{std::move(fd), std::move(*address), SocketFile()};
}

} // namespace platform::ipc
