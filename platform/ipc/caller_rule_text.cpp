// The caller rule parser: a recursive descent bounded in depth, terms and bytes.
#include "platform/ipc/caller_rule_text.h"

#include "platform/runtime/log_quote.h"

#include <algorithm>
#include <charconv>
#include <grp.h>
#include <set>
#include <unistd.h>

namespace platform::ipc {
namespace {

bool isBareValueCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_.:/@+=^~-\\").find(c) != std::string_view::npos;
}

bool isKeywordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
}

class RuleParser {
public:
    RuleParser(std::string_view text, const GroupLookup& groups, const CallerRuleLimits& limits)
        : m_text(text), m_groups(groups), m_limits(limits) {}

    Expected<CallerRequirement> parseWhole() {
        if (m_text.size() > m_limits.maxRuleBytes) {
            return makeError("ipc.rule.limit", "a rule of " + std::to_string(m_text.size()) +
                                                   " bytes; at most " +
                                                   std::to_string(m_limits.maxRuleBytes));
        }
        skipSpaces();
        auto rule = parseRule(0);
        if (!rule) {
            return rule;
        }
        skipSpaces();
        if (m_at != m_text.size()) {
            return syntax("text after the rule");
        }
        return rule;
    }

private:
    [[nodiscard]] Unexpected fail(const char* code, const std::string& what) const {
        return makeError(code, "at offset " + std::to_string(m_at) + ": " + what);
    }
    [[nodiscard]] Unexpected syntax(const std::string& what) const { return fail("ipc.rule.syntax", what); }

    void skipSpaces() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }

    [[nodiscard]] bool take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    Expected<CallerRequirement> parseRule(std::size_t depth) {
        if (++m_terms > m_limits.maxTerms) {
            return fail("ipc.rule.limit", "more than " + std::to_string(m_limits.maxTerms) + " rules");
        }
        const std::size_t start = m_at;
        while (m_at < m_text.size() && isKeywordCharacter(m_text[m_at])) {
            ++m_at;
        }
        const std::string_view keyword = m_text.substr(start, m_at - start);
        if (keyword.empty()) {
            return syntax("a rule name was expected");
        }
        if (keyword == "root") {
            return CallerRequirement(CallerRule::RootOnly);
        }
        if (keyword == "service-user") {
            return CallerRequirement(CallerRule::ServiceUserOrRoot);
        }
        if (keyword == "any-user") {
            return CallerRequirement(CallerRule::AnyLocalUser);
        }
        if (keyword == "all" || keyword == "any") {
            return parseCombination(keyword == "all", depth);
        }
        const bool valued = keyword == "group" || keyword == "gid" || keyword == "label" ||
                            keyword == "label-prefix" || keyword == "unit";
        if (!valued) {
            m_at = start;
            return fail("ipc.rule.unknown", "no rule is named " + quoteForLog(keyword, 64));
        }
        if (!take(':')) {
            return syntax(std::string(keyword) + " takes a value after ':'");
        }
        auto value = parseValue();
        if (!value) {
            return Unexpected{value.error()};
        }
        return valuedRule(keyword, *value);
    }

    Expected<CallerRequirement> valuedRule(std::string_view keyword, std::string& value) {
        if (value.empty()) {
            return fail("ipc.rule.value", std::string(keyword) + " has an empty value");
        }
        if (keyword == "label") {
            return CallerRequirement::label(std::move(value));
        }
        if (keyword == "label-prefix") {
            return CallerRequirement::labelPrefix(std::move(value));
        }
        if (keyword == "unit") {
            if (!isProcessUnitName(value)) {
                return fail("ipc.rule.value", quoteForLog(value, 64) + " is no unit a process runs in");
            }
            return CallerRequirement::unit(std::move(value));
        }
        if (keyword == "gid") {
            unsigned long long number = 0;
            const auto* const end = value.data() + value.size();
            const auto [stop, error] = std::from_chars(value.data(), end, number);
            if (error != std::errc{} || stop != end || number >= static_cast<gid_t>(-1)) {
                return fail("ipc.rule.value", quoteForLog(value, 64) + " is no group number");
            }
            return CallerRequirement::group(static_cast<gid_t>(number), {});
        }
        const std::optional<gid_t> gid = m_groups ? m_groups(value) : std::nullopt;
        if (!gid) {
            return fail("ipc.rule.group", "no group is named " + quoteForLog(value, 64));
        }
        return CallerRequirement::group(*gid, std::move(value));
    }

    Expected<CallerRequirement> parseCombination(bool all, std::size_t depth) {
        if (depth + 1 > m_limits.maxDepth) {
            return fail("ipc.rule.limit",
                        "combinations nested deeper than " + std::to_string(m_limits.maxDepth));
        }
        skipSpaces();
        if (!take('(')) {
            return syntax(std::string(all ? "all" : "any") + " takes its rules in parentheses");
        }
        std::vector<CallerRequirement> parts;
        do {
            skipSpaces();
            auto part = parseRule(depth + 1);
            if (!part) {
                return part;
            }
            parts.push_back(std::move(*part));
            skipSpaces();
        } while (take(','));
        if (!take(')')) {
            return syntax("',' or ')' was expected");
        }
        return all ? CallerRequirement::allOf(std::move(parts)) : CallerRequirement::anyOf(std::move(parts));
    }

    Expected<std::string> parseValue() {
        std::string value;
        if (!take('"')) {
            while (m_at < m_text.size() && isBareValueCharacter(m_text[m_at])) {
                value += m_text[m_at++];
            }
            return value;
        }
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == '"') {
                ++m_at;
                return value;
            }
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                return syntax("a control character in a quoted value");
            }
            if (c == '\\') {
                ++m_at;
                if (m_at == m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\\')) {
                    return syntax(R"(only \" and \\ are escapes in a quoted value)");
                }
                c = m_text[m_at];
            }
            value += c;
            ++m_at;
        }
        return syntax("a quoted value without its closing '\"'");
    }

    std::string_view m_text;
    const GroupLookup& m_groups;
    const CallerRuleLimits& m_limits;
    std::size_t m_at = 0;
    std::size_t m_terms = 0;
};

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

GroupLookup systemGroupLookup() {
    return [](const std::string& name) -> std::optional<gid_t> {
        long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        group entry{};
        group* found = nullptr;
        // A group with many members needs a larger buffer; a few doublings are enough for any real one.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
            if (error != ERANGE) {
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
        return found != nullptr ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
    };
}

Expected<CallerRequirement> parseCallerRule(std::string_view text, const GroupLookup& groups,
                                            const CallerRuleLimits& limits) {
    return RuleParser(text, groups, limits).parseWhole();
}

Expected<CallerRuleAssignment> parseCallerRuleAssignment(std::string_view text, const GroupLookup& groups,
                                                         const CallerRuleLimits& limits) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return makeError("ipc.rule.syntax", "an assignment is SELECTOR=RULE; there is no '='");
    }
    const std::string_view selector = trimmed(text.substr(0, equals));
    if (selector.empty()) {
        return makeError("ipc.rule.syntax", "an assignment is SELECTOR=RULE; the selector is missing");
    }
    auto rule = parseCallerRule(trimmed(text.substr(equals + 1)), groups, limits);
    if (!rule) {
        return Unexpected{rule.error()};
    }
    return CallerRuleAssignment{std::string(selector), std::move(*rule)};
}

Expected<std::vector<CallerRuleAssignment>>
parseCallerRuleFile(std::string_view text, const GroupLookup& groups, const CallerRuleLimits& limits) {
    if (text.size() > limits.maxFileBytes) {
        return makeError("ipc.rule.limit", "a file of " + std::to_string(text.size()) + " bytes; at most " +
                                               std::to_string(limits.maxFileBytes));
    }
    std::vector<CallerRuleAssignment> assignments;
    std::set<std::string, std::less<>> seen;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (++lineNumber > limits.maxFileLines) {
            return makeError("ipc.rule.limit", "more than " + std::to_string(limits.maxFileLines) + " lines");
        }
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        auto assignment = parseCallerRuleAssignment(line, groups, limits);
        if (!assignment) {
            return makeError(assignment.error().code, where + assignment.error().message);
        }
        if (!seen.insert(assignment->selector).second) {
            return makeError("ipc.rule.duplicate",
                             where + quoteForLog(assignment->selector, 128) + " has a rule already");
        }
        assignments.push_back(std::move(*assignment));
    }
    return assignments;
}

std::string formatRuleValue(std::string_view value) {
    if (!value.empty() && std::ranges::all_of(value, isBareValueCharacter)) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace platform::ipc
