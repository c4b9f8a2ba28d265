// Caller rules: what each admits and refuses, the rule a refusal names, and the rule text an operator writes.
#include "platform/ipc/caller_rule.h"
#include "platform/ipc/caller_rule_text.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using namespace platform::ipc;

constexpr uid_t kServiceUid = 0;
constexpr gid_t kClientsGid = 4100;

CallerFacts facts(uid_t uid, gid_t gid) {
    CallerFacts made;
    made.credentials = PeerCredentials{.pid = 100, .uid = uid, .gid = gid};
    return made;
}

GroupLookup fakeGroups() {
    return [](const std::string& name) -> std::optional<gid_t> {
        static const std::map<std::string, gid_t, std::less<>> kGroups{{"agent-clients", kClientsGid},
                                                                       {"wheel", 10}};
        const auto found = kGroups.find(name);
        return found != kGroups.end() ? std::optional(found->second) : std::nullopt;
    };
}

CallerRequirement parsed(std::string_view text) {
    auto rule = parseCallerRule(text, fakeGroups());
    EXPECT_TRUE(rule.hasValue()) << text << ": " << (rule ? "" : rule.error().describe());
    return rule ? *rule : CallerRequirement(CallerRule::RootOnly);
}

TEST(CallerRule, EachRuleDecidesOnTheFactsItNames) {
    CallerFacts setgidClient = facts(1000, kClientsGid);
    CallerFacts member = facts(1000, 1000);
    member.groups = std::vector<gid_t>{27, kClientsGid};
    CallerFacts plain = facts(1000, 1000);
    plain.groups = std::vector<gid_t>{27};
    CallerFacts labelled = facts(1000, 1000);
    labelled.label = "system_u:system_r:agent_tray_t:s0";
    CallerFacts inUnit = facts(1000, 1000);
    inUnit.unit = "agent-tray.service";
    CallerFacts root = facts(0, 0);

    const struct {
        const char* rule;
        const CallerFacts& caller;
        bool admitted;
    } cases[] = {
        {"service-user", root, true},
        {"service-user", plain, false},
        {"root", plain, false},
        {"any-user", plain, true},
        {"group:agent-clients", setgidClient, true}, // the effective gid a setgid program runs with
        {"group:agent-clients", member, true},       // a supplementary group
        {"group:agent-clients", plain, false},
        {"gid:4100", setgidClient, true},
        {"label:system_u:system_r:agent_tray_t:s0", labelled, true},
        {"label:system_u:system_r:agent_tray_t", labelled, false}, // exact means exact
        {"label-prefix:system_u:system_r:agent_tray_t:", labelled, true},
        {"label-prefix:system_u:system_r:agent_tray_t:", plain, false}, // no label read: refused
        {"unit:agent-tray.service", inUnit, true},
        {"unit:agent-tray.service", plain, false}, // no unit read: refused
        {"unit:agent-tray.service", labelled, false},
        {"all(group:agent-clients,unit:agent-tray.service)", setgidClient, false},
        {"any(root,group:agent-clients)", setgidClient, true},
        {"any(root,group:agent-clients)", plain, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.rule).admits(c.caller, kServiceUid), c.admitted) << c.rule;
    }
}

TEST(CallerRule, ARefusalNamesTheRuleThatRefused) {
    CallerFacts caller = facts(1000, kClientsGid);
    caller.unit = "other.service";
    const struct {
        const char* rule;
        bool admitted;
        const char* decidedBy;
    } cases[] = {
        {"all(group:agent-clients,unit:agent-tray.service)", false, "unit:agent-tray.service"},
        {"all(root,group:agent-clients)", false, "root"},
        {"any(root,unit:agent-tray.service)", false, "any(root,unit:agent-tray.service)"},
        {"any(root,group:agent-clients)", true, "group:agent-clients"},
        {"all(group:agent-clients,any(root,unit:other.service))", true,
         "all(group:agent-clients,any(root,unit:other.service))"},
    };
    for (const auto& c : cases) {
        const auto decision = parsed(c.rule).decide(caller, kServiceUid);
        EXPECT_EQ(decision.admitted, c.admitted) << c.rule;
        EXPECT_EQ(decision.rule, c.decidedBy) << c.rule;
    }
}

TEST(CallerRule, ReadsOnlyTheFactsItsRulesNeed) {
    EXPECT_EQ(parsed("any-user").factsNeeded(), CallerFact::None);
    EXPECT_EQ(parsed("group:wheel").factsNeeded(), CallerFact::Groups);
    EXPECT_EQ(parsed("any(label:x,all(unit:a.service,root))").factsNeeded(),
              CallerFact::Label | CallerFact::Unit);
}

TEST(CallerRuleText, WrittenFormsReadBackAsTheSameRule) {
    const struct {
        const char* text;
        const char* described;
    } cases[] = {
        {"root", "root"},
        {"group:wheel", "group:wheel"},
        {"gid:4100", "gid:4100"},
        {" all( root ,\tunit:a\\x2db.service ) ", "all(root,unit:a\\x2db.service)"},
        {"label:\"/usr/bin/agent-tray (enforce)\"", "label:\"/usr/bin/agent-tray (enforce)\""},
        {"label:\"a\\\"b\\\\c\"", "label:\"a\\\"b\\\\c\""},
        {"any(all(group:agent-clients,label-prefix:u:r:t),service-user)",
         "any(all(group:agent-clients,label-prefix:u:r:t),service-user)"},
    };
    for (const auto& c : cases) {
        const CallerRequirement rule = parsed(c.text);
        EXPECT_EQ(rule.describe(), c.described) << c.text;
        EXPECT_EQ(parsed(rule.describe()), rule) << c.text;
    }
    EXPECT_FALSE(parsed("group:wheel") == parsed("gid:10")) << "shown differently, so kept apart";
    EXPECT_FALSE(parsed("label:x") == parsed("label-prefix:x"));
}

TEST(CallerRuleText, MalformedTextIsRefusedWithItsReason) {
    const struct {
        const char* text;
        const char* code;
    } cases[] = {
        {"", "ipc.rule.syntax"},
        {"anyone", "ipc.rule.unknown"},
        {"Root", "ipc.rule.syntax"},
        {"root extra", "ipc.rule.syntax"},
        {"group", "ipc.rule.syntax"},
        {"group:", "ipc.rule.value"},
        {"group:nobody-has-this", "ipc.rule.group"},
        {"gid:-1", "ipc.rule.value"},
        {"gid:4294967295", "ipc.rule.value"},
        {"gid:12x", "ipc.rule.value"},
        {"unit:tray", "ipc.rule.value"},
        {"unit:a.slice", "ipc.rule.value"},
        {"label:\"open", "ipc.rule.syntax"},
        {"label:\"a\\nb\"", "ipc.rule.syntax"},
        {"label:\"tab\there\"", "ipc.rule.syntax"},
        {"all()", "ipc.rule.syntax"},
        {"all(root", "ipc.rule.syntax"},
        {"all root", "ipc.rule.syntax"},
        {"any(root,)", "ipc.rule.syntax"},
        {"all(root))", "ipc.rule.syntax"},
    };
    for (const auto& c : cases) {
        auto rule = parseCallerRule(c.text, fakeGroups());
        ASSERT_FALSE(rule.hasValue()) << c.text;
        EXPECT_EQ(rule.error().code, c.code) << c.text << ": " << rule.error().describe();
        EXPECT_NE(rule.error().message.find("at offset"), std::string::npos) << rule.error().describe();
    }
}

TEST(CallerRuleText, EveryLimitHoldsAtItsValueAndRefusesPastIt) {
    CallerRuleLimits limits;
    limits.maxDepth = 3;
    limits.maxTerms = 4;
    limits.maxRuleBytes = 40;
    const auto code = [&](const std::string& text) {
        auto rule = parseCallerRule(text, fakeGroups(), limits);
        return rule ? std::string("ok") : rule.error().code;
    };
    EXPECT_EQ(code("all(any(all(root)))"), "ok");
    EXPECT_EQ(code("all(any(all(any(root))))"), "ipc.rule.limit");
    EXPECT_EQ(code("any(root,root,root)"), "ok");
    EXPECT_EQ(code("any(root,root,root,root)"), "ipc.rule.limit");
    EXPECT_EQ(code("label:" + std::string(34, 'x')), "ok");
    EXPECT_EQ(code("label:" + std::string(35, 'x')), "ipc.rule.limit");
    // The default depth keeps a hostile nesting from the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "all(";
    }
    auto rule = parseCallerRule(deep, fakeGroups(), CallerRuleLimits{.maxRuleBytes = deep.size()});
    ASSERT_FALSE(rule.hasValue());
    EXPECT_EQ(rule.error().code, "ipc.rule.limit");
}

TEST(CallerRuleText, AFileAssignsOneRulePerSelector) {
    const std::string_view text = "# opened to the agent's own programs\n"
                                  "\n"
                                  "getAgentStatus:reply: = group:agent-clients\r\n"
                                  "  showNotification:  =  any(root, unit:agent-tray.service)\n";
    auto assignments = parseCallerRuleFile(text, fakeGroups());
    ASSERT_TRUE(assignments.hasValue()) << assignments.error().describe();
    ASSERT_EQ(assignments->size(), 2U);
    EXPECT_EQ((*assignments)[0].selector, "getAgentStatus:reply:");
    EXPECT_EQ((*assignments)[0].rule.describe(), "group:agent-clients");
    EXPECT_EQ((*assignments)[1].selector, "showNotification:");
    EXPECT_EQ((*assignments)[1].rule.describe(), "any(root,unit:agent-tray.service)");

    const struct {
        std::string text;
        const char* code;
        const char* where;
    } failures[] = {
        {"a: = root\nb: = nothing\n", "ipc.rule.unknown", "line 2: "},
        {"a: = root\n\na: = any-user\n", "ipc.rule.duplicate", "line 3: "},
        {"no equals sign\n", "ipc.rule.syntax", "line 1: "},
        {" = root\n", "ipc.rule.syntax", "line 1: "},
    };
    for (const auto& failure : failures) {
        auto refused = parseCallerRuleFile(failure.text, fakeGroups());
        ASSERT_FALSE(refused.hasValue()) << failure.text;
        EXPECT_EQ(refused.error().code, failure.code) << failure.text;
        EXPECT_TRUE(refused.error().message.starts_with(failure.where)) << refused.error().describe();
    }
    CallerRuleLimits small;
    small.maxFileLines = 2;
    small.maxFileBytes = 30;
    EXPECT_EQ(parseCallerRuleFile("#\n#\n#\n", fakeGroups(), small).error().code, "ipc.rule.limit");
    EXPECT_TRUE(parseCallerRuleFile("#\n#\n", fakeGroups(), small).hasValue());
    EXPECT_EQ(parseCallerRuleFile(std::string(31, '#'), fakeGroups(), small).error().code, "ipc.rule.limit");
}

TEST(CallerRuleText, TheSystemGroupDatabaseIsAsked) {
    // Group 0 is "root" on every Linux system.
    EXPECT_EQ(systemGroupLookup()("root"), std::optional<gid_t>(0));
    EXPECT_EQ(systemGroupLookup()("no-such-group-anywhere-0x5f"), std::nullopt);
}

} // namespace
