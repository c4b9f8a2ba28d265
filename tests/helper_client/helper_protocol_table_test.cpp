// The HelperProtocol table: accepted by the platform, names letter for letter, the operations with unusual
// shapes, and docs/helper-protocol.md listing exactly its rows.
#include "helper_client/helper_protocol_table.h"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace agent {
namespace {

using platform::ipc::RemoteOperation;
using platform::ipc::ValueType;

TEST(HelperProtocolTableTest, DeclaresSixtyNineOperationsUnderTheInterfaceName) {
    const auto& interface = helperProtocolInterface();
    ASSERT_TRUE(interface);
    EXPECT_EQ(interface->name(), "HelperProtocol");
    // The count is made from the list, so it is pinned here: an entry lost from the list shows.
    ASSERT_EQ(kHelperOperationCount, 69U);
    ASSERT_EQ(interface->operations().size(), kHelperOperationCount);
    for (std::size_t i = 0; i < kHelperOperationCount; ++i) {
        const RemoteOperation& row = interface->operations()[i];
        SCOPED_TRACE(row.selector);
        // The enumeration and the table stay in step: each operation's value is its row.
        EXPECT_EQ(helperOperationForSelector(row.selector), static_cast<HelperOperation>(i));
        EXPECT_EQ(&helperOperation(static_cast<HelperOperation>(i)), &row);
    }
}

TEST(HelperProtocolTableTest, SelectorsAreMatchedLetterForLetter) {
    // Spelled exactly so, odd spellings included; a near miss is another operation, which does not exist.
    const std::vector<std::pair<std::string, bool>> cases{
        {"RestartAppLaunchNotificaiton", true},
        {"RestartAppLaunchNotification", false},
        {"restartAppLaunchNotificaiton", false},
        {"setMessageNotificationStatusWithNotificaitonStatus:", true},
        {"acceptUnverfiedConnectionToNorvaneWithAccept:", true},
        {"acceptUnverifiedConnectionToNorvaneWithAccept:", false},
        {"runCommandWithCmd:argts:sudo:appleScript:reply:", true},
        {"runCommandWithCmd:args:sudo:appleScript:reply:", false},
        {"sendTaskforBlockProcess:", true},
        {"sendTaskForBlockProcess:", false},
        {"locationManagerWith_didFailWithError:", true},
        {"getContentsByPSearchWithSearchText:reply:", true},
        {"decryptmanageAppConfigDictionaryWithConfigData:reply:", true},
        {"keyBoardInput:", true},
        {"keyboardInput:", false},
        {"unInstallAgent", true},
        {"uninstallAgent", false},
        {"sendTaskSchedularTask:", true},
        {"sendTaskSchedulerTask:", false},
        {"executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:", true},
        {"executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer", false},
        {"markAllMessageAsRead", true},
        {"markAllMessageAsRead:", false},
    };
    for (const auto& [selector, exists] : cases) {
        EXPECT_EQ(helperOperationForSelector(selector).has_value(), exists) << selector;
    }
}

TEST(HelperProtocolTableTest, OperationsWithUnusualShapes) {
    struct Case {
        HelperOperation operation;
        std::vector<ValueType> arguments;
        std::vector<ValueType> replies;
        bool oneWay;
    };
    const std::vector<Case> cases{
        {HelperOperation::GrabScreenShot, {}, {ValueType::image()}, false},
        {HelperOperation::GetTotalCountWithFilters,
         {ValueType::array()},
         {ValueType::number(), ValueType::number(), ValueType::number(), ValueType::number()},
         false},
        {HelperOperation::GetEnrollmentDetail,
         {ValueType::boolean(), ValueType::boolean()},
         {ValueType::string(), ValueType::string()},
         false},
        {HelperOperation::MouseInput, {ValueType::dictionary(), ValueType::size()}, {}, true},
        {HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID,
         {ValueType::string(), ValueType::string(), ValueType::boolean()},
         {},
         true},
        {HelperOperation::SendTaskSchedularTask, {ValueType::array()}, {}, true},
        {HelperOperation::GetContentInfoByFileIdWithFileId,
         {ValueType::number(), ValueType::number()},
         {ValueType::record("ContentFileInfo")},
         false},
        {HelperOperation::DoAuthenticationWithAuthData, {ValueType::record("AuthData")}, {}, true},
    };
    for (const Case& c : cases) {
        const RemoteOperation& row = helperOperation(c.operation);
        SCOPED_TRACE(row.selector);
        EXPECT_EQ(row.arguments, c.arguments);
        EXPECT_EQ(row.replies, c.replies);
        EXPECT_EQ(row.oneWay, c.oneWay);
    }
}

std::string documentationRow(std::size_t number, const RemoteOperation& row) {
    auto describe = [](const std::vector<ValueType>& types) {
        std::string text;
        for (const ValueType& type : types) {
            text += (text.empty() ? "" : ", ") + platform::ipc::describeValueType(type);
        }
        return text;
    };
    const std::string arguments = row.arguments.empty() ? "none" : describe(row.arguments);
    const std::string replies = row.oneWay ? "one-way" : describe(row.replies);
    return "| " + std::to_string(number) + " | `" + row.selector + "` | " + arguments + " | " + replies +
           " |";
}

// The helper runs as root and its socket is open to every user: an operation opened to other users must be a
// decision made in the service, never a row of the shared table.
TEST(HelperProtocolTableTest, NoOperationIsOpenedToOtherUsersByTheTable) {
    for (const auto& operation : agent::helperProtocolInterface()->operations()) {
        EXPECT_EQ(operation.callers, platform::ipc::CallerRule::ServiceUserOrRoot) << operation.selector;
    }
    EXPECT_FALSE(platform::ipc::callerRuleAdmits(platform::ipc::CallerRule::ServiceUserOrRoot, 65534, 0));
    EXPECT_TRUE(platform::ipc::callerRuleAdmits(platform::ipc::CallerRule::ServiceUserOrRoot, 0, 0));
}

TEST(HelperProtocolTableTest, DocumentationListsExactlyTheTableRows) {
    std::ifstream file(PH_SOURCE_DIR "/docs/helper-protocol.md");
    ASSERT_TRUE(file) << "docs/helper-protocol.md is missing";
    std::vector<std::string> documented;
    std::string line;
    while (std::getline(file, line)) {
        // The rows of the operations table: they start with "| <digit>".
        if (line.size() > 2 && line.rfind("| ", 0) == 0 &&
            std::isdigit(static_cast<unsigned char>(line[2])) != 0) {
            documented.push_back(line);
        }
    }
    std::vector<std::string> expected;
    const auto& rows = helperProtocolInterface()->operations();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        expected.push_back(documentationRow(i, rows[i]));
    }
    EXPECT_EQ(documented, expected);
}

} // namespace
} // namespace agent
