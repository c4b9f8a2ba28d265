// How far a piece of work raises the process's resident set, for tests that bound what hostile input costs.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace test {

// A size field of /proc/self/status ("VmRSS", "VmHWM"), in bytes; 0 when it is missing.
inline std::uint64_t procStatusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    return 0;
}

// How far the resident set rose above where it was while `body` ran (Linux: the peak is reset first).
template <typename Body> std::uint64_t peakGrowth(Body&& body) {
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak (VmHWM) to the current resident set
    const std::uint64_t before = procStatusBytes("VmRSS");
    body();
    const std::uint64_t peak = procStatusBytes("VmHWM");
    return peak > before ? peak - before : 0;
}

} // namespace test
