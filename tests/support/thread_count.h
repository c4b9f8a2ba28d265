// Counts the threads a test's own code starts, whether or not a sanitizer runtime runs threads of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <thread>

namespace test_support {

// Threads of this process now, as /proc/self/task lists them.
inline std::size_t processThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Threads started since construction. ThreadSanitizer keeps a thread of its own beside the program's and
// starts another when a process (a forked child too) starts its first thread; so the constructor starts and
// joins one thread first, and counts from what is running after it. Without a sanitizer the baseline is the
// process's own threads, and started() is exactly what they became since.
class ThreadCounter {
public:
    ThreadCounter() {
        std::thread([] {}).join();
        m_baseline = processThreadCount();
    }

    [[nodiscard]] std::size_t started() const { return processThreadCount() - m_baseline; }

private:
    std::size_t m_baseline = 0;
};

} // namespace test_support
