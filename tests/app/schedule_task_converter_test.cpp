// ScheduleTaskConverter: which argument lists yield a task, what lands in its fields, and the rejection line.
#include "app/schedule_task_converter.h"
#include "platform/runtime/system_log.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace agent {
namespace {

const std::string kInvalidLine = "TK: Invalid arguments supplied";

struct ConversionCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<ScheduleTask> expected;
};

// Bytes that are not UTF-8: a lone continuation byte, a truncated sequence, an overlong '/', a surrogate.
const std::string kLoneContinuation = "echo \x80";
const std::string kTruncated = "abc\xE2\x82";
const std::string kOverlong = "\xC0\xAF";
const std::string kSurrogate = "\xED\xA0\x80";

std::vector<ConversionCase> conversionCases() {
    return {
        {"exactly five elements",
         {"/usr/bin/payload-helper", "job", "echo hi", "ref-1", "true"},
         ScheduleTask("echo hi", "ref-1", true)},
        {"four elements", {"/p", "job", "echo hi", "ref-1"}, std::nullopt},
        {"program path only", {"/p"}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
        {"flag false", {"/p", "job", "s", "r", "false"}, ScheduleTask("s", "r", false)},
        {"flag capitalised", {"/p", "job", "s", "r", "True"}, ScheduleTask("s", "r", false)},
        {"flag upper case", {"/p", "job", "s", "r", "TRUE"}, ScheduleTask("s", "r", false)},
        {"flag with leading blank", {"/p", "job", "s", "r", " true"}, ScheduleTask("s", "r", false)},
        {"flag with trailing blank", {"/p", "job", "s", "r", "true "}, ScheduleTask("s", "r", false)},
        {"flag with trailing line feed", {"/p", "job", "s", "r", "true\n"}, ScheduleTask("s", "r", false)},
        {"flag the digit one", {"/p", "job", "s", "r", "1"}, ScheduleTask("s", "r", false)},
        {"flag yes", {"/p", "job", "s", "r", "yes"}, ScheduleTask("s", "r", false)},
        {"flag empty", {"/p", "job", "s", "r", ""}, ScheduleTask("s", "r", false)},
        {"flag with an embedded NUL",
         {"/p", "job", "s", "r", std::string("true\0", 5)},
         ScheduleTask("s", "r", false)},
        {"extra elements ignored",
         {"/p", "job", "s", "r", "true", "false", "more"},
         ScheduleTask("s", "r", true)},
        {"element 1 empty", {"/p", "", "s", "r", "true"}, ScheduleTask("s", "r", true)},
        {"empty script and reference", {"/p", "job", "", "", "true"}, ScheduleTask("", "", true)},
        {"texts kept unchanged",
         {"/p", "job", "  #!/bin/sh\n\techo 'ä €😀'  \n", " ref:1 ", "true"},
         ScheduleTask("  #!/bin/sh\n\techo 'ä €😀'  \n", " ref:1 ", true)},
        {"script not UTF-8", {"/p", "job", kLoneContinuation, "r", "true"}, std::nullopt},
        {"script truncated UTF-8", {"/p", "job", kTruncated, "r", "true"}, std::nullopt},
        {"reference overlong UTF-8", {"/p", "job", "s", kOverlong, "true"}, std::nullopt},
        {"reference encodes a surrogate", {"/p", "job", "s", kSurrogate, "true"}, std::nullopt},
        // Only the two texts that travel must be text; the elements that are not read may hold any bytes.
        {"element 1 not UTF-8", {"/p", kLoneContinuation, "s", "r", "true"}, ScheduleTask("s", "r", true)},
        {"flag not UTF-8", {"/p", "job", "s", "r", kLoneContinuation}, ScheduleTask("s", "r", false)},
        {"element 5 not UTF-8", {"/p", "job", "s", "r", "true", kTruncated}, ScheduleTask("s", "r", true)},
    };
}

TEST(ScheduleTaskConverterTest, ConvertsOrRejectsEachArgumentList) {
    for (const ConversionCase& c : conversionCases()) {
        SCOPED_TRACE(c.name);
        platform::ScopedLogCapture capture;
        std::optional<ScheduleTask> task = ScheduleTaskConverter::toSchduleTask(c.arguments);
        EXPECT_EQ(task, c.expected);
        std::vector<platform::LoggedLine> expectedLines;
        if (!c.expected) {
            // A task that cannot be handed off is an error in the journal.
            expectedLines.push_back({platform::LogPriority::Error, kInvalidLine});
        }
        EXPECT_EQ(capture.entries(), expectedLines);
    }
}

TEST(ScheduleTaskTest, IsAValueWithItsThreeFieldsInConstructorOrder) {
    const ScheduleTask task("content", "reference", true);
    EXPECT_EQ(task.scriptContent(), "content");
    EXPECT_EQ(task.scriptRefID(), "reference");
    EXPECT_TRUE(task.reportToServer());

    ScheduleTask copy = task;
    EXPECT_EQ(copy, task);
    EXPECT_NE(ScheduleTask("content", "reference", false), task);
    EXPECT_NE(ScheduleTask("reference", "content", true), task);
}

} // namespace
} // namespace agent
