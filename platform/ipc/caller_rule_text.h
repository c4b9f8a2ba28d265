// Caller rules as an operator writes them, on a command line or in a configuration file:
//
//   rule  := "root" | "service-user" | "any-user"
//          | "group:" VALUE | "gid:" NUMBER | "label:" VALUE | "label-prefix:" VALUE | "unit:" VALUE
//          | ("all" | "any") "(" rule ("," rule)* ")"
//   VALUE := bare characters (letters, digits, _ . : / @ + = ^ ~ - \) | '"' text with \" and \\ '"'
//
// Spaces and tabs may stand between the parts of a combination. A file holds one "SELECTOR = rule" per line;
// blank lines and lines starting with '#' are skipped. The text is outside input: every limit below is
// checked before the work it bounds, and an error names the line and the offset where the text went wrong.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/caller_rule.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

struct CallerRuleLimits {
    std::size_t maxRuleBytes = 4096; // one rule's text
    std::size_t maxDepth = 8;        // combinations inside combinations
    std::size_t maxTerms = 64;       // rules in one rule text, combinations included
    std::size_t maxFileBytes = std::size_t{256} * 1024;
    std::size_t maxFileLines = 4096;
};

// A group's number from its name, or nothing when there is no such group.
using GroupLookup = std::function<std::optional<gid_t>(const std::string& name)>;
// The system's group database (getgrnam_r).
[[nodiscard]] GroupLookup systemGroupLookup();

// Fails with "ipc.rule.syntax" (not the grammar above), "ipc.rule.unknown" (no such rule name),
// "ipc.rule.value" (an empty label, a unit name no process runs in, a gid that is not a number below
// 4294967295), "ipc.rule.group" (no such group) or "ipc.rule.limit" (a limit of `limits` passed).
[[nodiscard]] Expected<CallerRequirement> parseCallerRule(std::string_view text, const GroupLookup& groups,
                                                          const CallerRuleLimits& limits = {});

// "SELECTOR=RULE" (the form of a command-line option; spaces around '=' allowed). The selector is checked
// against the interface by whoever applies it. Fails as parseCallerRule does, or with "ipc.rule.syntax" when
// there is no '=' or no selector.
[[nodiscard]] Expected<CallerRuleAssignment> parseCallerRuleAssignment(std::string_view text,
                                                                       const GroupLookup& groups,
                                                                       const CallerRuleLimits& limits = {});

// A whole file of assignments. Fails as parseCallerRuleAssignment does, the message starting with the line's
// number, with "ipc.rule.duplicate" for a selector given twice, or "ipc.rule.limit" for a file over its
// limits of bytes or lines.
[[nodiscard]] Expected<std::vector<CallerRuleAssignment>>
parseCallerRuleFile(std::string_view text, const GroupLookup& groups, const CallerRuleLimits& limits = {});

// `value` as a VALUE: bare when it can be, else quoted; the parser reads it back unchanged unless it holds a
// control character, which no rule text may.
[[nodiscard]] std::string formatRuleValue(std::string_view value);

} // namespace platform::ipc
