#include "unit_files.h"

#include "task_definition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace payload_task {
namespace {

using platform::makeError;

std::string errnoText() {
    return std::strerror(errno);
}

// Closes on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

platform::Expected<void> writeOne(int dirFd, const std::string& unitDir, const UnitFile& file, mode_t mode) {
    const std::string temporary = "." + file.name + ".tmp-" + std::to_string(::getpid());
    Descriptor fd(
        ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return makeError("unit.write", unitDir + "/" + temporary + ": " + errnoText());
    }
    // The mode is set explicitly, whatever our umask: a unit must be readable by the manager, a task file by
    // nobody but its owner.
    const bool written =
        ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), file.text) && ::fsync(fd.get()) == 0;
    const std::string error = errnoText();
    if (::close(fd.release()) != 0 || !written ||
        ::renameat(dirFd, temporary.c_str(), dirFd, file.name.c_str()) != 0) {
        const std::string reason = written ? errnoText() : error;
        ::unlinkat(dirFd, temporary.c_str(), 0);
        return makeError("unit.write", unitDir + "/" + file.name + ": " + reason);
    }
    return {};
}

} // namespace

platform::Expected<void> writeUnitFiles(const std::string& unitDir, const std::vector<UnitFile>& files,
                                        mode_t mode) {
    Descriptor dirFd(::open(unitDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) {
        return makeError("unit.write", unitDir + ": " + errnoText());
    }
    for (const UnitFile& file : files) {
        if (auto written = writeOne(dirFd.get(), unitDir, file, mode); !written) {
            return written;
        }
    }
    ::fsync(dirFd.get());
    return {};
}

platform::Expected<std::vector<std::string>> listTaskNames(const std::string& folder, std::string_view prefix,
                                                           std::string_view suffix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return makeError("unit.list", folder + ": " + errnoText());
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
            file.substr(file.size() - suffix.size()) != suffix) {
            continue;
        }
        std::string name(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
        if (validateTaskName(name)) {
            names.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

platform::Expected<std::string> readUnitFile(const std::string& unitDir, const std::string& name) {
    const std::string path = unitDir + "/" + name;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return makeError(errno == ENOENT ? "unit.missing" : "unit.read", path + ": " + errnoText());
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return makeError("unit.read", path + ": " + errnoText());
        }
        if (n == 0) {
            return text;
        }
        if (text.size() + static_cast<std::size_t>(n) > kMaxUnitFileBytes) {
            return makeError("unit.read",
                             path + ": larger than " + std::to_string(kMaxUnitFileBytes) + " bytes");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

platform::Expected<bool> removeUnitFiles(const std::string& unitDir, const std::vector<std::string>& names) {
    bool removed = false;
    for (const std::string& name : names) {
        std::string path = unitDir + "/";
        path += name;
        if (::unlink(path.c_str()) == 0) {
            removed = true;
        } else if (errno != ENOENT) {
            return makeError("unit.remove", path + ": " + errnoText());
        }
    }
    return removed;
}

} // namespace payload_task
