// Fuzz target for the caller rule text an operator's configuration holds: whole files of assignments, every
// rule read written back and read again to the same rule.
#include "platform/ipc/caller_rule_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace platform::ipc;

// Any name is a group, so that the fuzzer reaches past the lookup.
std::optional<gid_t> anyGroup(const std::string& name) {
    return static_cast<gid_t>(name.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const GroupLookup groups = anyGroup;
    auto assignments = parseCallerRuleFile(text, groups);
    if (!assignments) {
        return 0;
    }
    for (const auto& assignment : *assignments) {
        auto again = parseCallerRule(assignment.rule.describe(), groups);
        if (!again || !(*again == assignment.rule)) {
            std::abort(); // the written form is the one the parser reads
        }
    }
    return 0;
}
