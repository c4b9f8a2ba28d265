// Remote interfaces as data: what a description must satisfy, and lookup letter for letter.
#include "platform/ipc/remote_interface.h"

#include <array>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace {

using namespace platform::ipc;

// The same rows as constants; the record class names stay in `operations`.
std::vector<StaticOperation> asStatic(const std::vector<RemoteOperation>& operations) {
    const auto copy = [](const std::vector<ValueType>& from,
                         std::array<StaticValueType, kMaxStaticValues>& to) {
        for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
            to[i] = StaticValueType{from[i].kind, from[i].recordClass};
        }
        return from.size();
    };
    std::vector<StaticOperation> rows;
    for (const auto& op : operations) {
        StaticOperation row{.selector = op.selector, .oneWay = op.oneWay};
        row.argumentCount = copy(op.arguments, row.arguments);
        row.replyCount = copy(op.replies, row.replies);
        rows.push_back(row);
    }
    return rows;
}

TEST(RemoteInterface, RefusesMalformedDescriptions) {
    struct Case {
        const char* defect;
        std::string name;
        std::vector<RemoteOperation> operations;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"no name", "", {}, "ipc.interface.name"},
        {"empty selector", "P", {{"", {}, {}, true}}, "ipc.interface.selector"},
        {"space in selector", "P", {{"do it", {}, {}, true}}, "ipc.interface.selector"},
        {"declared twice", "P", {{"ping", {}, {}, true}, {"ping", {}, {}, true}}, "ipc.interface.duplicate"},
        {"colon without argument", "P", {{"send:", {}, {}, true}}, "ipc.interface.arity"},
        {"argument without colon", "P", {{"send", {ValueType::string()}, {}, true}}, "ipc.interface.arity"},
        {"reply without its colon",
         "P",
         {{"getWithReply", {}, {ValueType::boolean()}, false}},
         "ipc.interface.arity"},
        {"one-way with reply values",
         "P",
         {{"send:", {ValueType::string()}, {ValueType::boolean()}, true}},
         "ipc.interface.one-way-reply"},
        {"record without class",
         "P",
         {{"send:", {ValueType{ValueKind::Record, ""}}, {}, true}},
         "ipc.interface.record-class"},
        {"class on a non-record",
         "P",
         {{"send:", {ValueType{ValueKind::String, "X"}}, {}, true}},
         "ipc.interface.record-class"},
    };
    for (const auto& c : cases) {
        auto made = RemoteInterface::create(c.name, c.operations);
        ASSERT_FALSE(made.hasValue()) << c.defect;
        EXPECT_EQ(made.error().code, c.code) << c.defect << ": " << made.error().describe();
        // A constant description is held to the same rules, with the same verdict.
        const auto rows = asStatic(c.operations);
        const char* defect = staticInterfaceDefect(c.name, rows);
        EXPECT_STREQ(defect, c.code) << c.defect << " (constant description)";
    }
}

// The compiler applies the rules: each of these is evaluated while the test is built.
static_assert(staticInterfaceDefect("P", std::array{StaticOperation::make("send:", {{ValueKind::String, {}}},
                                                                          {}, true)}) == nullptr);
static_assert(std::string_view(staticInterfaceDefect(
                  "P", std::array{StaticOperation::make("getWithReply", {}, {{ValueKind::Boolean, {}}},
                                                        false)})) == "ipc.interface.arity");
static_assert(
    std::string_view(staticInterfaceDefect("P", std::array{StaticOperation::make("ping", {}, {}, true),
                                                           StaticOperation::make("ping", {}, {}, true)})) ==
    "ipc.interface.duplicate");

// A constant description becomes the interface create() makes from the same rows.
TEST(RemoteInterface, AConstantDescriptionBuildsTheSameInterface) {
    static constexpr StaticInterface<3> kDescription(
        "Constant", {{
                        StaticOperation::make("grabScreenShot:", {}, {{ValueKind::Image, {}}}, false),
                        StaticOperation::make("mouseInput:frame:",
                                              {{ValueKind::Dictionary, {}}, {ValueKind::Size, {}}}, {}, true),
                        StaticOperation::make("getSupportInfoWithReply:", {},
                                              {{ValueKind::Record, "SupportInfo"}}, false),
                    }});
    const RemoteInterface constant = RemoteInterface::create(kDescription);
    auto checked = RemoteInterface::create(
        "Constant", {
                        {"grabScreenShot:", {}, {ValueType::image()}, false},
                        {"mouseInput:frame:", {ValueType::dictionary(), ValueType::size()}, {}, true},
                        {"getSupportInfoWithReply:", {}, {ValueType::record("SupportInfo")}, false},
                    });
    ASSERT_TRUE(checked.hasValue());
    EXPECT_EQ(constant.name(), checked->name());
    ASSERT_EQ(constant.operations().size(), checked->operations().size());
    for (std::size_t i = 0; i < constant.operations().size(); ++i) {
        const auto& a = constant.operations()[i];
        const auto& b = checked->operations()[i];
        EXPECT_EQ(a.selector, b.selector);
        EXPECT_EQ(a.arguments, b.arguments) << a.selector;
        EXPECT_EQ(a.replies, b.replies) << a.selector;
        EXPECT_EQ(a.oneWay, b.oneWay) << a.selector;
    }
}

TEST(RemoteInterface, AcceptsEveryShapeAndFindsSelectorsLetterForLetter) {
    auto made = RemoteInterface::create(
        "HelperLike",
        {
            {"grabScreenShot:", {}, {ValueType::image()}, false},
            {"RestartAppLaunchNotificaiton", {}, {}, true},
            {"locationManagerWith_didFailWithError:", {ValueType::string()}, {}, true},
            {"getTotalCountWithFilters:reply:",
             {ValueType::array()},
             {ValueType::number(), ValueType::number(), ValueType::number(), ValueType::number()},
             false},
            {"mouseInput:frame:", {ValueType::dictionary(), ValueType::size()}, {}, true},
            {"getSupportInfoWithReply:", {}, {ValueType::record("SupportInfo")}, false},
        });
    ASSERT_TRUE(made.hasValue()) << made.error().describe();
    EXPECT_EQ(made->name(), "HelperLike");
    EXPECT_EQ(made->operations().size(), 6U);
    ASSERT_NE(made->operation("RestartAppLaunchNotificaiton"), nullptr);
    EXPECT_EQ(made->operation("RestartAppLaunchNotification"), nullptr);
    EXPECT_EQ(made->operation("restartAppLaunchNotificaiton"), nullptr);
    EXPECT_EQ(made->operation("grabScreenShot"), nullptr);
    const auto* count = made->operation("getTotalCountWithFilters:reply:");
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(count->oneWay);
    EXPECT_EQ(count->replies.size(), 4U);
    EXPECT_EQ(describeValueType(made->operation("getSupportInfoWithReply:")->replies[0]),
              "record(SupportInfo)");
}

// A row is the interface's own only as the very element: an equal row of a copy, or a lone row, is not.
TEST(RemoteInterface, OwnsItsOwnRowsOnly) {
    auto made = RemoteInterface::create("Pair", {{"ping", {}, {}, true}, {"pong", {}, {}, true}});
    ASSERT_TRUE(made.hasValue()) << made.error().describe();
    const RemoteInterface copy = *made;
    for (const auto& row : made->operations()) {
        EXPECT_TRUE(made->owns(row)) << row.selector;
        EXPECT_FALSE(copy.owns(row)) << row.selector;
    }
    const RemoteOperation lone = made->operations().back();
    EXPECT_FALSE(made->owns(lone));
    auto empty = RemoteInterface::create("Empty", {});
    ASSERT_TRUE(empty.hasValue()) << empty.error().describe();
    EXPECT_FALSE(empty->owns(made->operations().front()));
}

} // namespace
