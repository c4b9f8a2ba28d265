// The listening socket of a service and the file that names it: made safely in a directory only the service
// can write to, or adopted from the service manager, and removed only while it is still the one made here.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/service_path.h"
#include "platform/ipc/socket_io.h"

#include <string>
#include <sys/types.h>

namespace platform::ipc {

// The socket file a listener made. Removed when this goes (or at remove()), and then only if the name still
// holds that very file: a newer service instance may have taken the name over. Empty for an adopted socket,
// whose file is the service manager's.
class SocketFile {
public:
    SocketFile() = default;
    SocketFile(UniqueFd directory, std::string name, dev_t device, ino_t inode)
        : m_directory(std::move(directory)), m_name(std::move(name)), m_device(device), m_inode(inode) {}
    SocketFile(SocketFile&&) noexcept = default;
    SocketFile& operator=(SocketFile&& other) noexcept;
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    ~SocketFile() { remove(); }

    void remove();

private:
    UniqueFd m_directory; // invalid: nothing of ours to remove
    std::string m_name;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

struct ListeningSocket {
    UniqueFd fd; // listening, non-blocking
    std::string path;
    SocketFile file;
};

// Makes the socket file of `serviceName` and listens on it. The directory must be a real directory owned by
// the effective user and writable by nobody else (created 0755 when privileged, else 0700); an existing file
// at the socket path is replaced only when it is a socket nobody listens on. The file is made 0666 when
// privileged, else 0600. Every step after opening the directory works through its descriptor, so no
// symbolic link is followed on the way. Fails with "ipc.name.*" / "ipc.path.*" (see servicePath),
// "ipc.listen.directory", "ipc.listen.in-use", "ipc.listen.not-socket" or "ipc.listen.socket". `backlog`
// is listen()'s (ListenerLimits::listenBacklog).
[[nodiscard]] Expected<ListeningSocket> makeListeningSocket(const std::string& serviceName, bool privileged,
                                                            const ServiceDirectories& directories,
                                                            int backlog);

// Takes over a socket the service manager made and listens on. Fails with "ipc.listen.adopted" when `fd` is
// not a listening Unix stream socket. Made non-blocking: the flag is shared with the service manager's copy,
// which does not accept on it.
[[nodiscard]] Expected<ListeningSocket> adoptListeningSocket(UniqueFd fd);

} // namespace platform::ipc
