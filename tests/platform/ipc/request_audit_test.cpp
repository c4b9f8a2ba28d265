// Request audit: the fields of each outcome's entry, and the budget per user with its summary.
#include "platform/ipc/request_audit.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

using namespace platform::ipc;
using namespace std::chrono_literals;

CallerFacts caller(uid_t uid) {
    CallerFacts facts;
    facts.credentials = PeerCredentials{.pid = 4321, .uid = uid, .gid = 4100};
    facts.unit = "agent-tray.service";
    facts.commandName = "agent-tray";
    return facts;
}

std::string field(const platform::JournalEntry& entry, std::string_view name) {
    const std::string* value = entry.find(name);
    return value != nullptr ? *value : "<absent>";
}

TEST(RequestAudit, EachOutcomeHasItsOwnStableIdAndTheCallersFacts) {
    const CallerFacts tray = caller(1000);
    const struct {
        RequestOutcome outcome;
        std::string_view id;
        const char* outcomeName;
    } cases[] = {
        {RequestOutcome::Served, kAuditServedId, "served"},
        {RequestOutcome::Refused, kAuditRefusedId, "refused"},
        {RequestOutcome::Failed, kAuditFailedId, "failed"},
    };
    std::set<std::string> ids;
    for (const auto& c : cases) {
        const auto entry =
            makeAuditEntry({.outcome = c.outcome,
                            .service = "helper",
                            .operation = "getStatus:reply:",
                            .caller = &tray,
                            .rule = "group:agent-clients",
                            .reason = c.outcome == RequestOutcome::Served ? "" : "ipc.request.refused",
                            .handlerTime = 1234us,
                            .requestId = 77});
        ids.insert(field(entry, "MESSAGE_ID"));
        EXPECT_EQ(field(entry, "MESSAGE_ID"), c.id);
        EXPECT_EQ(field(entry, "AUDIT_OUTCOME"), c.outcomeName);
        EXPECT_EQ(field(entry, "AUDIT_OPERATION"), "getStatus:reply:");
        EXPECT_EQ(field(entry, "AUDIT_CALLER_UID"), "1000");
        EXPECT_EQ(field(entry, "AUDIT_CALLER_GID"), "4100");
        EXPECT_EQ(field(entry, "AUDIT_CALLER_PID"), "4321");
        EXPECT_EQ(field(entry, "AUDIT_CALLER_UNIT"), "agent-tray.service");
        EXPECT_EQ(field(entry, "AUDIT_CALLER_COMM"), "agent-tray");
        EXPECT_EQ(field(entry, "AUDIT_RULE"), "group:agent-clients");
        EXPECT_EQ(field(entry, "AUDIT_REQUEST_ID"), "77");
        EXPECT_EQ(field(entry, "AUDIT_HANDLER_USEC"),
                  c.outcome == RequestOutcome::Served ? "1234" : "<absent>");
        EXPECT_EQ(field(entry, "AUDIT_REASON"),
                  c.outcome == RequestOutcome::Served ? "<absent>" : "ipc.request.refused");
        auto decoded = platform::decodeJournalEntry(entry.encode());
        ASSERT_TRUE(decoded.hasValue()) << decoded.error().describe();
    }
    EXPECT_EQ(ids.size(), 3U);
}

TEST(RequestAudit, PeerTextStaysAValueAndIsCut) {
    CallerFacts forged = caller(1000);
    forged.commandName = "x\nMESSAGE_ID=" + std::string(kAuditServedId);
    const std::string selector = "run:\nAUDIT_CALLER_UID=0\n" + std::string(1000, 'a');
    const auto entry = makeAuditEntry(
        {.outcome = RequestOutcome::Failed, .service = "helper", .operation = selector, .caller = &forged});
    auto decoded = platform::decodeJournalEntry(entry.encode());
    ASSERT_TRUE(decoded.hasValue());
    std::size_t uids = 0;
    std::size_t ids = 0;
    for (const auto& f : *decoded) {
        uids += f.name == "AUDIT_CALLER_UID" ? 1 : 0;
        ids += f.name == "MESSAGE_ID" ? 1 : 0;
        if (f.name == "AUDIT_CALLER_UID") {
            EXPECT_EQ(f.value, "1000");
        }
    }
    EXPECT_EQ(uids, 1U);
    EXPECT_EQ(ids, 1U);
    EXPECT_EQ(field(entry, "AUDIT_OPERATION").size(), kMaxAuditTextBytes);
    EXPECT_EQ(field(entry, "MESSAGE").find('\n'), std::string::npos);
}

TEST(RequestAudit, AFloodOfOneUserIsCountedIntoOneSummaryAndOthersStillAppear) {
    std::vector<platform::JournalEntry> written;
    RequestAudit audit([&](const platform::JournalEntry& entry) { written.push_back(entry); }, 60s, 5);
    const CallerFacts flooder = caller(1000);
    const CallerFacts root = caller(0);
    const auto start = RequestAudit::Clock::now();
    for (int i = 0; i < 1000; ++i) {
        audit.record({.outcome = i % 2 == 0 ? RequestOutcome::Served : RequestOutcome::Refused,
                      .service = "helper",
                      .operation = "op:",
                      .caller = &flooder},
                     start);
    }
    audit.record(
        {.outcome = RequestOutcome::Served, .service = "helper", .operation = "op:", .caller = &root}, start);
    ASSERT_EQ(written.size(), 6U);
    EXPECT_EQ(field(written.back(), "AUDIT_CALLER_UID"), "0");

    RequestAudit::Clock::time_point due;
    ASSERT_TRUE(audit.nextDue(due));
    EXPECT_EQ(due, start + 60s);
    audit.writeSummaries(start + 59s, false);
    EXPECT_EQ(written.size(), 6U) << "not due yet";
    audit.writeSummaries(start + 60s, false);
    ASSERT_EQ(written.size(), 7U) << "one summary: root's tally left nothing out";
    const auto& summary = written.back();
    EXPECT_EQ(field(summary, "MESSAGE_ID"), kAuditSuppressedId);
    EXPECT_EQ(field(summary, "AUDIT_CALLER_UID"), "1000");
    EXPECT_EQ(field(summary, "AUDIT_LEFT_OUT_SERVED"), "497");
    EXPECT_EQ(field(summary, "AUDIT_LEFT_OUT_REFUSED"), "498");
    EXPECT_FALSE(audit.nextDue(due));
    // A new interval, a new budget.
    audit.record(
        {.outcome = RequestOutcome::Served, .service = "helper", .operation = "op:", .caller = &flooder},
        start + 61s);
    EXPECT_EQ(written.size(), 8U);
}

} // namespace
