// Who may call an operation: the three rules on the caller's user, and rules on what else the kernel recorded
// at connect (the caller's groups, its security label, its system unit), combined with all-of and any-of.
#pragma once

#include "platform/ipc/caller_facts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

// The rules on the caller's user alone, which a constant interface table can name. A connection is accepted
// only from a caller at least one operation admits.
enum class CallerRule : std::uint8_t {
    ServiceUserOrRoot, // the default: the service's own effective user, or root
    RootOnly,          // root only
    AnyLocalUser,      // any local user who can reach the socket: opened explicitly, operation by operation
};

// Whether `rule` admits a caller running as `callerUid` to a service running as `serviceUid`.
[[nodiscard]] constexpr bool callerRuleAdmits(CallerRule rule, unsigned callerUid, unsigned serviceUid) {
    switch (rule) {
    case CallerRule::ServiceUserOrRoot:
        return callerUid == serviceUid || callerUid == 0;
    case CallerRule::RootOnly:
        return callerUid == 0;
    case CallerRule::AnyLocalUser:
        return true;
    }
    return false;
}

// The rule's name in the rule text ("service-user", "root", "any-user").
[[nodiscard]] std::string_view describeCallerRule(CallerRule rule);

// A rule on a caller, as a value: one of the user rules, a rule on one fact, or a combination. Copies share
// one immutable tree. Checked on the facts read at accept, never on anything the caller sends.
class CallerRequirement {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): a constant table's rule is a requirement as it stands
    CallerRequirement(CallerRule rule = CallerRule::ServiceUserOrRoot);

    // The caller's effective gid at connect, or one of its supplementary groups, is `gid`; `name` is the
    // group's name, or empty for a rule written with the number.
    [[nodiscard]] static CallerRequirement group(gid_t gid, std::string name);
    // The caller's security label (SO_PEERSEC) is exactly `label`, or begins with `prefix`.
    [[nodiscard]] static CallerRequirement label(std::string label);
    [[nodiscard]] static CallerRequirement labelPrefix(std::string prefix);
    // The caller's process ran in the system unit `unit` when it was accepted.
    [[nodiscard]] static CallerRequirement unit(std::string unit);
    // Every one of `rules` admits the caller; at least one does. Neither takes an empty list.
    [[nodiscard]] static CallerRequirement allOf(std::vector<CallerRequirement> rules);
    [[nodiscard]] static CallerRequirement anyOf(std::vector<CallerRequirement> rules);

    // What a check decided, and the rule that decided it: for a refusal the innermost rule that refused
    // (all-of) or the whole combination none of whose parts admitted (any-of).
    struct Decision {
        bool admitted = false;
        std::string rule;
    };
    [[nodiscard]] Decision decide(const CallerFacts& caller, uid_t serviceUid) const;
    [[nodiscard]] bool admits(const CallerFacts& caller, uid_t serviceUid) const {
        return decide(caller, serviceUid).admitted;
    }

    // The facts beyond SO_PEERCRED that checking this rule reads.
    [[nodiscard]] CallerFact factsNeeded() const;

    // The rule in the text form the rule parser reads ("group:agent-clients", "all(root,unit:x.service)").
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const CallerRequirement& a, const CallerRequirement& b);

private:
    struct Node;
    explicit CallerRequirement(std::shared_ptr<const Node> node);
    [[nodiscard]] static const std::shared_ptr<const Node>& sharedUserRule(CallerRule rule);

    std::shared_ptr<const Node> m_node;
};

// One operation's rule, as a service's configuration gives it.
struct CallerRuleAssignment {
    std::string selector;
    CallerRequirement rule;
};

} // namespace platform::ipc
