// Tests of AuthData: the password read before the user name, the user name written first, the
// archives with one key only, and the password kept out of every text.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(AuthDataTest, WritesUserNameFirstAndAnAbsentOneAsANullEntry) {
    const auto auth = makeRef<AuthData>("j.doe"_str, "pw"_str);
    EXPECT_EQ(rootForm(archived(auth)),
              (std::vector<ArchivedEntry>{{"usernameKey", "\"j.doe\""}, {"passwordKey", "\"pw\""}}));
    auth->modifyUsername([](std::optional<String>& username) { username.reset(); });
    EXPECT_EQ(rootForm(archived(auth)),
              (std::vector<ArchivedEntry>{{"usernameKey", "null"}, {"passwordKey", "\"pw\""}}));
}

// The password is required (missing, a null entry or another class yields nothing); the user name is not.
TEST(AuthDataTest, OnlyThePasswordIsRequired) {
    expectEveryRequiredKeyIsNeeded<AuthData>(authDataKeys);
    expectOptionalKeysLeaveTheirFieldAbsent<AuthData>(authDataKeys);
}

TEST(AuthDataTest, ArchivesWithOneKeyOnly) {
    const auto onlyPassword =
        decodeEntries<AuthData>({RawEntry{"passwordKey", textObject("secret"), std::nullopt}});
    ASSERT_TRUE(onlyPassword.hasValue()) << onlyPassword.error().describe();
    EXPECT_FALSE((*onlyPassword)->username().has_value());
    EXPECT_TRUE((*onlyPassword)->password() == "secret"_str);

    const auto onlyUsername =
        decodeEntries<AuthData>({RawEntry{"usernameKey", textObject("j.doe"), std::nullopt}});
    ASSERT_FALSE(onlyUsername.hasValue());
    EXPECT_EQ(onlyUsername.error().code, "archive.root-undecodable");
}

TEST(AuthDataTest, ReadsThePasswordBeforeTheUserNameAndNothingAfterAMissingPassword) {
    expectReadOrder<AuthData>(authDataKeys, {"passwordKey", "usernameKey"});
}

TEST(AuthDataTest, DescribesFieldsWithThePasswordMarkedSecret) {
    const auto auth = fullAuthData();
    const RecordFields fields = describeFields(*auth);
    EXPECT_EQ(describedFields(fields), (std::vector<std::string>{"username=\"j.doe\"", "password=(secret)"}));
    ASSERT_EQ(fields.fields.size(), 2U);
    EXPECT_FALSE(fields.fields[0].secret);
    const auto* password = std::get_if<String>(&fields.fields[1].value.value);
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(*password == auth->password()); // the value is there, for a tool told to show secrets
}

// A decode that fails, for whatever reason, reports an error whose text does not show the password.
TEST(AuthDataTest, ErrorTextsNeverShowThePassword) {
    const std::string password = "hunter2-\xC3\xA9t\xC3\xA9";
    const auto authData = [&](std::string className) {
        return makeRef<RawObject>(std::move(className),
                                  std::vector<RawEntry>{{"passwordKey", textObject(password), std::nullopt}});
    };
    const Bytes full = archived(authData("AuthData"));
    const auto errorOf = [](const auto& result) {
        return result.hasValue() ? std::nullopt : std::optional<std::string>(result.error().describe());
    };
    struct Case {
        const char* name;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"unknown class", errorOf(decoded<AuthData>(archived(authData("AuthDataV2"))))},
        {"cut short", errorOf(decoded<AuthData>(Bytes(full.begin(), full.end() - 12)))},
        {"decoded as another class", errorOf(decoded<AgentLog>(full))},
        {"nested where a text belongs",
         errorOf(decoded<AgentLog>(archived(makeRef<RawObject>(
             "AgentLog", std::vector<RawEntry>{{"messageKey", authData("AuthData"), std::nullopt},
                                               {"dateKey", makeRef<Date>(0.0), std::nullopt}}))))},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.error.has_value()) << c.name;
        EXPECT_EQ(c.error->find("hunter2"), std::string::npos) << c.name;
    }
}

} // namespace
} // namespace agent::testing
