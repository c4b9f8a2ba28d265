// The values every side of the connection-layer benchmark carries: a support record as an agent shows it, the
// filters and counts of a content-library query, and a scheduled task with a 4 KiB script.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ipcbench {

struct SupportSample {
    static constexpr std::string_view company = "Northwind Device Management Support Desk";
    static constexpr std::string_view logoLoc =
        "https://mdm.northwind.example/content/branding/company-logo-512x512.png";
    static constexpr std::string_view phone = "+1 (555) 0100 ext. 4410";
    static constexpr std::string_view email = "it-support@northwind.example";
    static constexpr std::string_view tcStatus = "Accepted";
    static constexpr std::string_view tcLink =
        "https://mdm.northwind.example/legal/terms-and-conditions/v3/en-US.html";
    static constexpr double acceptedDate = 756'000'000.5; // seconds since 2001-01-01
};

inline constexpr std::array<std::string_view, 3> kCountFilters = {"documents", "pdf", "updated-last-30-days"};
inline constexpr std::array<std::int64_t, 4> kCounts = {1284, 37, 5, 1326};

inline constexpr std::string_view kTaskReferenceId = "task-7f3c2a91-5d4e-4b8a-9c1f-2e6d8a0b4c37";
inline constexpr std::size_t kTaskScriptBytes = 4096;

// A shell script of exactly kTaskScriptBytes bytes.
inline std::string taskScript() {
    std::string script = "#!/bin/sh\nset -eu\n";
    for (int step = 1; script.size() < kTaskScriptBytes; ++step) {
        script += "echo \"step " + std::to_string(step) + ": checking the managed configuration\"\n";
    }
    script.resize(kTaskScriptBytes - 1);
    script += '\n';
    return script;
}

} // namespace ipcbench
