// Tests of AgentInfo: its three orders (declaration, constructor parameters, coding), absent optional texts
// archived as the empty text, required keys and the Boolean values of numbers.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

// The six Booleans, named as the fields are, in the order of the constructor's parameters.
std::vector<bool> booleansOf(const AgentInfo& info) {
    return {info.enrolled(),  info.preventUnenrollment(),           info.allowDisconnect(),
            info.connected(), info.isConnectDisconnectInProgress(), info.allowUserToDownloadDebugReport()};
}

// Each Boolean parameter, set alone, sets the field of its name: allowDisconnect is the third parameter and
// allowUserToDownloadDebugReport the ninth, although they are the last two fields.
TEST(AgentInfoTest, ConstructorParameterOrder) {
    for (std::size_t only = 0; only < 6; ++only) {
        std::vector<bool> flags(6, false);
        flags[only] = true;
        const auto info = makeRef<AgentInfo>(flags[0], flags[1], flags[2], flags[3], "v"_str, flags[4],
                                             "server"_str, "catalog"_str, flags[5]);
        EXPECT_EQ(booleansOf(*info), flags) << "only Boolean parameter " << only << " set";
        EXPECT_EQ(info->agentVersion().utf8(), "v");
        EXPECT_EQ(text(info->connectedServer()), "server");
        EXPECT_EQ(text(info->appCatalogLink()), "catalog");
    }
}

TEST(AgentInfoTest, ArchiveHoldsEveryKeyInCodingOrder) {
    EXPECT_EQ(rootForm(archived(fullAgentInfo())),
              (std::vector<ArchivedEntry>{{"enrolledKey", "true"},
                                          {"preventUnenrollmentKey", "false"},
                                          {"allowDisconnectKey", "true"},
                                          {"allowUserToDownloadDebugReportKey", "false"},
                                          {"connectedKey", "true"},
                                          {"agentVersionKey", "\"7.1.0 (4410)\""},
                                          {"isConnectDisconnectInProgressKey", "false"},
                                          {"connectedServerKey", "\"mdm.example.com\""},
                                          {"appCatalogLinkKey", "\"https://mdm.example.com/catalog\""}}));
}

TEST(AgentInfoTest, AbsentOptionalTextsAreArchivedAndComeBackAsTheEmptyText) {
    const auto info = fullAgentInfo();
    info->setConnectedServer(std::nullopt);
    info->modifyAppCatalogLink([](std::optional<String>& link) { link.reset(); });
    const Bytes bytes = archived(info);
    const auto form = rootForm(bytes);
    ASSERT_EQ(form.size(), 9U);
    EXPECT_EQ(form[7], (ArchivedEntry{"connectedServerKey", "\"\""}));
    EXPECT_EQ(form[8], (ArchivedEntry{"appCatalogLinkKey", "\"\""}));

    const auto back = decoded<AgentInfo>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_EQ(text((*back)->connectedServer()), std::optional<std::string>(""));
    EXPECT_EQ(text((*back)->appCatalogLink()), std::optional<std::string>(""));
}

// Covers a string object under "enrolledKey", and null entries under the optional texts' keys.
TEST(AgentInfoTest, EveryKeyIsRequiredTheOptionalTextsToo) {
    expectEveryRequiredKeyIsNeeded<AgentInfo>(agentInfoKeys);
}

TEST(AgentInfoTest, ReadsInCodingOrderAndStopsAtTheFirstThatYieldsNothing) {
    std::vector<std::string> order;
    for (const auto& keyEntry : agentInfoKeys) {
        order.emplace_back(keyEntry.key);
    }
    expectReadOrder<AgentInfo>(agentInfoKeys, order);
}

TEST(AgentInfoTest, AllowDisconnectIsTheBoolValueOfTheNumber) {
    struct Case {
        Number stored;
        bool expected;
    };
    const Case cases[] = {{Number::fromInt64(0), false},
                          {Number::fromInt64(1), true},
                          {Number::fromInt64(2), true},
                          {Number::fromBool(false), false}};
    for (const auto& c : cases) {
        auto entries = entriesWith(agentInfoKeys, "allowDisconnectKey", numberObject(c.stored));
        const auto back = decodeEntries<AgentInfo>(std::move(entries));
        ASSERT_TRUE(back.hasValue()) << c.stored.doubleValue();
        EXPECT_EQ((*back)->allowDisconnect(), c.expected) << c.stored.doubleValue();
        // Every other Boolean holds true in these archives: the value went to the right field only.
        EXPECT_TRUE((*back)->enrolled() && (*back)->preventUnenrollment() && (*back)->connected() &&
                    (*back)->isConnectDisconnectInProgress() && (*back)->allowUserToDownloadDebugReport());
    }
}

TEST(AgentInfoTest, EachBooleanKeyLandsInItsOwnField) {
    expectEachBooleanKeyLandsInItsField<AgentInfo>(
        agentInfoKeys, {{"enrolledKey", &AgentInfo::enrolled},
                        {"preventUnenrollmentKey", &AgentInfo::preventUnenrollment},
                        {"allowDisconnectKey", &AgentInfo::allowDisconnect},
                        {"allowUserToDownloadDebugReportKey", &AgentInfo::allowUserToDownloadDebugReport},
                        {"connectedKey", &AgentInfo::connected},
                        {"isConnectDisconnectInProgressKey", &AgentInfo::isConnectDisconnectInProgress}});
}

TEST(AgentInfoTest, DescribesFieldsInDeclarationOrder) {
    EXPECT_EQ(describedFields(describeFields(*fullAgentInfo())),
              (std::vector<std::string>{
                  "enrolled=true", "preventUnenrollment=false", "connected=true",
                  "agentVersion=\"7.1.0 (4410)\"", "isConnectDisconnectInProgress=false",
                  "connectedServer=\"mdm.example.com\"", "appCatalogLink=\"https://mdm.example.com/catalog\"",
                  "allowDisconnect=true", "allowUserToDownloadDebugReport=false"}));
}

} // namespace
} // namespace agent::testing
