// Tests of AgentLog: archive form, required keys, the order of reads and the read accessors.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(AgentLogTest, ArchiveHoldsBothKeysInOrder) {
    EXPECT_EQ(rootForm(archived(fullAgentLog())),
              (std::vector<ArchivedEntry>{{"messageKey", "\"Profile installed: Wi-Fi (B\xC3\xBCro)\""},
                                          {"dateKey", "NSDate(-31536000.75)"}}));
}

// Covers an archive without "dateKey", and a null entry or a number under "messageKey".
TEST(AgentLogTest, EveryKeyIsRequired) {
    expectEveryRequiredKeyIsNeeded<AgentLog>(agentLogKeys);
}

TEST(AgentLogTest, ReadsMessageThenDateAndStopsAtTheFirstThatYieldsNothing) {
    expectReadOrder<AgentLog>(agentLogKeys, {"messageKey", "dateKey"});
}

TEST(AgentLogTest, AccessorsReadReplaceAndModifyInPlace) {
    const auto log = fullAgentLog();
    log->setMessage("replaced"_str);
    log->modifyMessage(
        [](String& message) { message = String::fromUtf8(std::string(message.utf8()) + " twice").value(); });
    log->setDate(Date(5));
    log->modifyDate([](Date& date) { date = Date(date.timeIntervalSinceReferenceDate() + 1); });
    EXPECT_EQ(log->message().utf8(), "replaced twice");
    EXPECT_EQ(log->date(), Date(6));
    expectSameFields(*log, *roundTrip(log)); // encoding reads the current values
}

// Encoding and the field listing read through the overridable read accessors, not the stored values.
TEST(AgentLogTest, EncodingReadsThroughTheReadAccessors) {
    class Masked : public AgentLog {
    public:
        using AgentLog::AgentLog;
        [[nodiscard]] const String& message() const override { return m_shown; }

    private:
        String m_shown = "shown"_str;
    };
    const auto log = makeRef<Masked>("stored"_str, Date(3));
    const auto back = roundTrip(Ref<AgentLog>(log));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message().utf8(), "shown");
    EXPECT_EQ(describedFields(describeFields(*log)),
              (std::vector<std::string>{"message=\"shown\"", "date=date(3)"}));
}

} // namespace
} // namespace agent::testing
