// PayloadHelper: the `args` constructor hands the converted task to an overridable scheduleTask, once, before
// it returns; a rejected list schedules nothing.
#include "app/payload_helper.h"
#include "app/process_arguments.h"
#include "platform/runtime/system_log.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

namespace agent {
namespace {

// Overrides scheduleTask so that no request leaves the test, and records what it was given.
class RecordingPayloadHelper final : public PayloadHelper {
public:
    RecordingPayloadHelper(const ConstructionKey& key, std::vector<ScheduleTask>& received)
        : PayloadHelper(key), m_received(received) {}

    void scheduleTask(const ScheduleTask& task) override { m_received.push_back(task); }

private:
    std::vector<ScheduleTask>& m_received;
};

// Outside create() no PayloadHelper can be made: there is no argument-less constructor, and the key its
// constructor demands can be neither made nor copied here.
static_assert(!std::is_default_constructible_v<PayloadHelper>);
static_assert(!std::is_default_constructible_v<PayloadHelper::ConstructionKey>);
static_assert(!std::is_copy_constructible_v<PayloadHelper::ConstructionKey>);
static_assert(!std::is_copy_constructible_v<PayloadHelper>);

TEST(PayloadHelperTest, ArgsConstructorCallsTheOverridingScheduleTaskBeforeReturning) {
    std::vector<ScheduleTask> received;
    platform::ScopedLogCapture capture;
    const std::vector<std::string> args{"/p", "job", "echo hi", "ref-7", "true"};

    platform::Ref<RecordingPayloadHelper> helper =
        PayloadHelper::create<RecordingPayloadHelper>(args, received);

    ASSERT_TRUE(helper);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0], ScheduleTask("echo hi", "ref-7", true));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(PayloadHelperTest, RejectedListSchedulesNothingAndLeavesTheConverterLine) {
    const std::vector<std::vector<std::string>> rejected{
        {}, {"/p"}, {"/p", "job", "s", "r"}, {"/p", "job", "\xFF", "r", "true"}};
    for (const auto& args : rejected) {
        SCOPED_TRACE(args.size());
        std::vector<ScheduleTask> received;
        platform::ScopedLogCapture capture;
        platform::Ref<RecordingPayloadHelper> helper =
            PayloadHelper::create<RecordingPayloadHelper>(args, received);
        EXPECT_TRUE(helper);
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"TK: Invalid arguments supplied"});
    }
}

TEST(ProcessArgumentsTest, ScriptArgsIsAWholeCopyAndTheListsAreSetOnce) {
    const char* const first[] = {"/usr/bin/payload-helper", "job", "script", "ref", "true"};
    const char* const second[] = {"other"};
    setProcessArguments(5, first);
    setProcessArguments(1, second);

    const std::vector<std::string> expected{"/usr/bin/payload-helper", "job", "script", "ref", "true"};
    EXPECT_EQ(arguments(), expected);
    EXPECT_EQ(scriptArgs(), expected);
    EXPECT_NE(&arguments(), &scriptArgs());
}

} // namespace
} // namespace agent
