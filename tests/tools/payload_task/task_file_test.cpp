// The task file as the launcher reads it: what the writer writes comes back unchanged, and every defect a
// damaged or forged file can hold is refused with its own error code.
#include "task_file.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace payload_task {
namespace {

using namespace std::string_literals;

const std::vector<std::string> kTask = {"/usr/libexec/payload-helper/payload-helper", "nightly",
                                        "#!/bin/sh\necho \"$HOME\" 100% \\ caf\xc3\xa9\n\n", "", "true"};

std::string header() {
    return std::string(kTaskFileHeader);
}

TEST(TaskFileTest, WhatIsWrittenReadsBackByteForByte) {
    const std::vector<std::vector<std::string>> lists = {
        kTask,
        {"/p"},
        // Line feeds and digits inside an argument are its bytes, not the format's.
        {"/p", "\n", "3\nabc\n", std::string(kMaxTaskArgumentBytes, 'x')},
        std::vector<std::string>(kMaxTaskArguments, "/p"),
    };
    for (const auto& list : lists) {
        const auto bytes = encodeTaskFile(list);
        ASSERT_TRUE(bytes) << bytes.error().describe();
        const auto parsed = parseTaskFile(*bytes);
        ASSERT_TRUE(parsed) << parsed.error().describe();
        EXPECT_EQ(*parsed, list);
    }
}

TEST(TaskFileTest, WriterRefusesListsNoProgramCanBeStartedWith) {
    const std::vector<std::vector<std::string>> lists = {
        {},
        std::vector<std::string>(kMaxTaskArguments + 1, "/p"),
        {"relative/program", "x"},
        {"", "x"},
        {"/p", "nul\0inside"s},
        {"/p", std::string(kMaxTaskArgumentBytes + 1, 'x')},
    };
    for (const auto& list : lists) {
        const auto bytes = encodeTaskFile(list);
        ASSERT_FALSE(bytes) << list.size();
        EXPECT_EQ(bytes.error().code, "taskfile.arguments");
    }
}

TEST(TaskFileTest, HostileFilesAreRefusedWithTheirDefect) {
    const std::string good = *encodeTaskFile({"/p", "ab"});
    struct Case {
        const char* defect;
        std::string bytes;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"empty", "", "taskfile.header"},
        {"another format", "payload-task-arguments 2\n1\n2\n/p\n", "taskfile.header"},
        {"header only", header(), "taskfile.truncated"},
        {"count zero", header() + "0\n", "taskfile.count"},
        {"count over the limit", header() + "17\n", "taskfile.count"},
        {"count with a sign", header() + "+1\n2\n/p\n", "taskfile.count"},
        {"count with a leading zero", header() + "01\n2\n/p\n", "taskfile.count"},
        {"count of many digits", header() + "0000000000000000000001\n", "taskfile.count"},
        {"count that is not a number", header() + "one\n", "taskfile.count"},
        {"count without its line feed", header() + "1", "taskfile.truncated"},
        {"fewer arguments than counted", header() + "2\n2\n/p\n", "taskfile.truncated"},
        {"length beyond the file", header() + "1\n9\n/p\n", "taskfile.truncated"},
        {"length over the limit", header() + "1\n131072\n/p\n", "taskfile.length"},
        {"length that overflows", header() + "1\n99999999999999999999\n", "taskfile.length"},
        {"negative length", header() + "1\n-2\n/p\n", "taskfile.length"},
        {"length short of the argument", header() + "1\n1\n/p\n", "taskfile.length"},
        {"argument with a NUL byte", header() + "2\n2\n/p\n3\na\0b\n"s, "taskfile.argument"},
        {"relative program", header() + "1\n1\np\n", "taskfile.argument"},
        {"bytes after the last argument", good + "x", "taskfile.trailing"},
        {"a second list after the first", good + good, "taskfile.trailing"},
        {"larger than the file limit", good + std::string(kMaxTaskFileBytes, '\n'), "taskfile.length"},
    };
    for (const Case& c : cases) {
        const auto parsed = parseTaskFile(c.bytes);
        ASSERT_FALSE(parsed) << c.defect;
        EXPECT_EQ(parsed.error().code, c.code) << c.defect << ": " << parsed.error().describe();
    }
}

} // namespace
} // namespace payload_task
