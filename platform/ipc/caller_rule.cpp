// Caller rules: the user rules and the rules on the facts read at accept.
#include "platform/ipc/caller_rule.h"

#include "platform/ipc/caller_rule_text.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>
#include <variant>

namespace platform::ipc {

std::string_view describeCallerRule(CallerRule rule) {
    switch (rule) {
    case CallerRule::ServiceUserOrRoot:
        return "service-user";
    case CallerRule::RootOnly:
        return "root";
    case CallerRule::AnyLocalUser:
        return "any-user";
    }
    return "unknown";
}

namespace {

struct GroupRule {
    gid_t gid;
    std::string name;
    friend bool operator==(const GroupRule&, const GroupRule&) = default;
};
struct LabelRule {
    std::string text;
    bool prefix;
    friend bool operator==(const LabelRule&, const LabelRule&) = default;
};
struct UnitRule {
    std::string name;
    friend bool operator==(const UnitRule&, const UnitRule&) = default;
};

} // namespace

struct CallerRequirement::Node {
    struct Combination {
        bool all;
        std::vector<CallerRequirement> rules;
    };
    std::variant<CallerRule, GroupRule, LabelRule, UnitRule, Combination> rule;
};

const std::shared_ptr<const CallerRequirement::Node>& CallerRequirement::sharedUserRule(CallerRule rule) {
    // One node per user rule, shared by every operation that has it: a table of 69 rows copies pointers.
    static const std::array<std::shared_ptr<const Node>, 3> kNodes{
        std::make_shared<const Node>(Node{CallerRule::ServiceUserOrRoot}),
        std::make_shared<const Node>(Node{CallerRule::RootOnly}),
        std::make_shared<const Node>(Node{CallerRule::AnyLocalUser}),
    };
    return kNodes.at(static_cast<std::size_t>(rule));
}

CallerRequirement::CallerRequirement(CallerRule rule) : m_node(sharedUserRule(rule)) {}

CallerRequirement::CallerRequirement(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}

CallerRequirement CallerRequirement::group(gid_t gid, std::string name) {
    return CallerRequirement(std::make_shared<const Node>(Node{GroupRule{gid, std::move(name)}}));
}

CallerRequirement CallerRequirement::label(std::string label) {
    return CallerRequirement(std::make_shared<const Node>(Node{LabelRule{std::move(label), false}}));
}

CallerRequirement CallerRequirement::labelPrefix(std::string prefix) {
    return CallerRequirement(std::make_shared<const Node>(Node{LabelRule{std::move(prefix), true}}));
}

CallerRequirement CallerRequirement::unit(std::string unit) {
    return CallerRequirement(std::make_shared<const Node>(Node{UnitRule{std::move(unit)}}));
}

CallerRequirement CallerRequirement::allOf(std::vector<CallerRequirement> rules) {
    assert(!rules.empty());
    return CallerRequirement(std::make_shared<const Node>(Node{Node::Combination{true, std::move(rules)}}));
}

CallerRequirement CallerRequirement::anyOf(std::vector<CallerRequirement> rules) {
    assert(!rules.empty());
    return CallerRequirement(std::make_shared<const Node>(Node{Node::Combination{false, std::move(rules)}}));
}

CallerRequirement::Decision CallerRequirement::decide(const CallerFacts& caller, uid_t serviceUid) const {
    const auto decided = [this](bool admitted) { return Decision{admitted, describe()}; };
    return std::visit(
        [&](const auto& rule) -> Decision {
            using Rule = std::decay_t<decltype(rule)>;
            if constexpr (std::is_same_v<Rule, CallerRule>) {
                return decided(callerRuleAdmits(rule, caller.credentials.uid, serviceUid));
            } else if constexpr (std::is_same_v<Rule, GroupRule>) {
                return decided(caller.inGroup(rule.gid));
            } else if constexpr (std::is_same_v<Rule, LabelRule>) {
                return decided(caller.label && (rule.prefix ? caller.label->starts_with(rule.text)
                                                            : *caller.label == rule.text));
            } else if constexpr (std::is_same_v<Rule, UnitRule>) {
                return decided(caller.unit && *caller.unit == rule.name);
            } else {
                for (const auto& part : rule.rules) {
                    Decision decision = part.decide(caller, serviceUid);
                    if (decision.admitted != rule.all) {
                        // all-of: the first part that refused; any-of: the first that admitted
                        return decision;
                    }
                }
                return decided(rule.all);
            }
        },
        m_node->rule);
}

CallerFact CallerRequirement::factsNeeded() const {
    return std::visit(
        [](const auto& rule) {
            using Rule = std::decay_t<decltype(rule)>;
            if constexpr (std::is_same_v<Rule, GroupRule>) {
                return CallerFact::Groups;
            } else if constexpr (std::is_same_v<Rule, LabelRule>) {
                return CallerFact::Label;
            } else if constexpr (std::is_same_v<Rule, UnitRule>) {
                return CallerFact::Unit;
            } else if constexpr (std::is_same_v<Rule, Node::Combination>) {
                CallerFact needed = CallerFact::None;
                for (const auto& part : rule.rules) {
                    needed = needed | part.factsNeeded();
                }
                return needed;
            } else {
                return CallerFact::None;
            }
        },
        m_node->rule);
}

std::string CallerRequirement::describe() const {
    return std::visit(
        [](const auto& rule) -> std::string {
            using Rule = std::decay_t<decltype(rule)>;
            if constexpr (std::is_same_v<Rule, CallerRule>) {
                return std::string(describeCallerRule(rule));
            } else if constexpr (std::is_same_v<Rule, GroupRule>) {
                return rule.name.empty() ? "gid:" + std::to_string(rule.gid)
                                         : "group:" + formatRuleValue(rule.name);
            } else if constexpr (std::is_same_v<Rule, LabelRule>) {
                return (rule.prefix ? "label-prefix:" : "label:") + formatRuleValue(rule.text);
            } else if constexpr (std::is_same_v<Rule, UnitRule>) {
                return "unit:" + formatRuleValue(rule.name);
            } else {
                std::string text = rule.all ? "all(" : "any(";
                for (std::size_t i = 0; i < rule.rules.size(); ++i) {
                    text += (i == 0 ? "" : ",") + rule.rules[i].describe();
                }
                return text + ")";
            }
        },
        m_node->rule);
}

bool operator==(const CallerRequirement& a, const CallerRequirement& b) {
    if (a.m_node == b.m_node) {
        return true;
    }
    return std::visit(
        [&b](const auto& rule) {
            using Rule = std::decay_t<decltype(rule)>;
            const auto* other = std::get_if<Rule>(&b.m_node->rule);
            if constexpr (std::is_same_v<Rule, CallerRequirement::Node::Combination>) {
                return other != nullptr && other->all == rule.all && other->rules == rule.rules;
            } else {
                return other != nullptr && *other == rule;
            }
        },
        a.m_node->rule);
}

} // namespace platform::ipc
