// readInput: the whole of a named file, or of standard input for "-", within a size limit.
#include "tools/common/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {
namespace {

// Closes a descriptor this module opened.
class Descriptor {
public:
    explicit Descriptor(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_owned && m_fd >= 0) {
            ::close(m_fd);
        }
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

std::string tooLarge(std::uint64_t maxBytes) {
    return "the input is larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace

platform::Expected<std::vector<std::byte>> readInput(const std::string& path, std::uint64_t maxBytes) {
    const bool standardInput = path == "-";
    const Descriptor fd(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC),
                        !standardInput);
    if (fd.get() < 0) {
        return platform::makeError("input.open", std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return platform::makeError("input.read", std::strerror(EISDIR));
        }
        if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > maxBytes) {
            return platform::makeError("input.too-large", tooLarge(maxBytes));
        }
    }
    std::vector<std::byte> bytes;
    std::byte chunk[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return platform::makeError("input.read", std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            return platform::makeError("input.too-large", tooLarge(maxBytes));
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

} // namespace tools
