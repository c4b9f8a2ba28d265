// Service names and socket paths: the name table and the per-user directory rule.
#include "ipc_test_support.h"
#include "platform/ipc/service_path.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform::ipc;

TEST(ServiceName, AcceptsPlainReverseDnsLabels) {
    const std::vector<std::string> names = {"com.norvane.agent.macOSHelper",
                                            "a",
                                            "A_b-c.d",
                                            "x1",
                                            std::string(64, 'n'),
                                            "trailing.",
                                            "under_score",
                                            "9lives"};
    for (const auto& name : names) {
        EXPECT_TRUE(validateServiceName(name).hasValue()) << name;
    }
}

TEST(ServiceName, RefusesEverythingElseNamingTheRule) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "ipc.name.empty"},
        {std::string(65, 'n'), "ipc.name.too-long"},
        {"com/evil", "ipc.name.character"},
        {"../../etc/passwd", "ipc.name.character"},
        {"with space", "ipc.name.character"},
        {std::string("nul\0byte", 8), "ipc.name.character"},
        {"caf\xc3\xa9", "ipc.name.character"},
        {".hidden", "ipc.name.leading"},
        {"-option", "ipc.name.leading"},
        {"com..agent", "ipc.name.dot-dot"},
        {"..", "ipc.name.leading"},
    };
    for (const auto& [name, code] : cases) {
        auto checked = validateServiceName(name);
        ASSERT_FALSE(checked.hasValue()) << name;
        EXPECT_EQ(checked.error().code, code) << name;
    }
}

TEST(ServicePath, PrivilegedNamesLiveInTheSystemDirectory) {
    EXPECT_EQ(ServiceDirectories::standard().privilegedDir, "/run/xpc");
    const auto dirs = ServiceDirectories::underBase("/tmp/base", "");
    EXPECT_EQ(dirs.privilegedDir, "/tmp/base/run/xpc");
    auto path = servicePath("com.example.helper", true, dirs);
    ASSERT_TRUE(path.hasValue());
    EXPECT_EQ(*path, "/tmp/base/run/xpc/com.example.helper");
    auto production = servicePath("com.example.helper", true, ServiceDirectories::underBase("/", ""));
    ASSERT_TRUE(production.hasValue());
    EXPECT_EQ(*production, "/run/xpc/com.example.helper");
}

TEST(ServicePath, PerUserNamesNeedTheCallersOwnPrivateRuntimeDirectory) {
    ipc_test::TempDir tmp;
    const auto runtime = tmp.path() / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    auto path =
        servicePath("com.example.agent", false, {.privilegedDir = "/unused", .userRuntimeDir = runtime});
    ASSERT_TRUE(path.hasValue()) << path.error().describe();
    EXPECT_EQ(*path, (runtime / "xpc" / "com.example.agent").string());

    const auto refusedWith = [&](const std::string& dir) {
        auto refused =
            servicePath("com.example.agent", false, {.privilegedDir = "/unused", .userRuntimeDir = dir});
        return refused.hasValue() ? std::string("accepted") : refused.error().code;
    };
    EXPECT_EQ(refusedWith(""), "ipc.path.no-runtime-dir");
    EXPECT_EQ(refusedWith((tmp.path() / "missing").string()), "ipc.path.runtime-dir-missing");

    const auto open = tmp.path() / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    EXPECT_EQ(refusedWith(open.string()), "ipc.path.runtime-dir-mode");

    const auto link = tmp.path() / "link";
    std::filesystem::create_directory_symlink(runtime, link);
    EXPECT_EQ(refusedWith(link.string()), "ipc.path.runtime-dir-not-directory");

    const auto file = tmp.path() / "file";
    { std::ofstream(file.string()) << "x"; }
    EXPECT_EQ(refusedWith(file.string()), "ipc.path.runtime-dir-not-directory");

    if (::geteuid() == 0) {
        const auto foreign = tmp.path() / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(refusedWith(foreign.string()), "ipc.path.runtime-dir-owner");
    }
}

TEST(ServicePath, ARefusedNameIsRefusedBeforeAnyDirectoryIsExamined) {
    // A runtime directory that does not exist would give a path error: the name error proves it was never
    // looked at.
    auto refused =
        servicePath("../escape", false, {.privilegedDir = "/nonexistent", .userRuntimeDir = "/nonexistent"});
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.name.character");
}

TEST(ServicePath, RefusesPathsThatDoNotFitASocketAddress) {
    const std::string deep = "/" + std::string(90, 'd');
    auto refused = servicePath(std::string(30, 'n'), true, {.privilegedDir = deep, .userRuntimeDir = ""});
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.path.too-long");
}

} // namespace
