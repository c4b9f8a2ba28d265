// Remote interfaces as data: what a description must satisfy, and lookup letter for letter.
#include "platform/ipc/remote_interface.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::ipc;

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

} // namespace
