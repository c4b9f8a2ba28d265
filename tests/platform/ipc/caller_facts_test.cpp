// Caller facts: the cgroup text read as a unit, and what the kernel gives at accept about a real peer, before
// and after that peer is gone.
#include "platform/ipc/caller_facts.h"
#include "platform/ipc/caller_identity.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform::ipc;

TEST(CallerFacts, TheSystemUnitIsTheFirstComponentAfterTheSlices) {
    const struct {
        const char* path;
        const char* unit;
    } cases[] = {
        {"/system.slice/agent-tray.service", "agent-tray.service"},
        {"/system.slice/agent-tray.service/worker", "agent-tray.service"},
        {"/system.slice/system-getty.slice/getty@tty1.service", "getty@tty1.service"},
        {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope"},
        // A user's own manager names its units as the user likes: only its own system unit counts.
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/agent-tray.service", "user@1000.service"},
        {"/init.scope", "init.scope"},
        {"/", ""},
        {"", ""},
        {"system.slice/a.service", ""},
        {"/system.slice", ""},
        {"/machine/qemu", ""},
        {"/system.slice/a.service (deleted)", ""},
        {"/system.slice/.service", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemUnitOfCgroupPath(c.path), c.unit) << c.path;
    }
    EXPECT_EQ(unifiedCgroupPath("4:memory:/x\n0::/system.slice/a.service\n"), "/system.slice/a.service");
    EXPECT_EQ(unifiedCgroupPath("0::/a.service"), "/a.service");
    EXPECT_EQ(unifiedCgroupPath("4:memory:/x\n"), "");
}

// A cgroup of the unified hierarchy named like a service, made for the test and removed after it, or none
// where the hierarchy cannot be written.
class TestUnitCgroup {
public:
    TestUnitCgroup() {
        const std::string name = "ph-caller-facts-" + std::to_string(::getpid()) + ".service";
        for (const char* root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
            const std::string path = std::string(root) + "/" + name;
            if (::access((std::string(root) + "/cgroup.procs").c_str(), W_OK) == 0 &&
                ::mkdir(path.c_str(), 0755) == 0) {
                m_path = path;
                m_unit = name;
                return;
            }
        }
    }
    TestUnitCgroup(const TestUnitCgroup&) = delete;
    TestUnitCgroup& operator=(const TestUnitCgroup&) = delete;
    ~TestUnitCgroup() {
        if (!m_path.empty()) {
            ::rmdir(m_path.c_str());
        }
    }
    [[nodiscard]] const std::string& unit() const { return m_unit; }
    [[nodiscard]] bool enter() const {
        std::ofstream procs(m_path + "/cgroup.procs");
        procs << "0\n";
        procs.flush();
        return static_cast<bool>(procs);
    }

private:
    std::string m_path;
    std::string m_unit;
};

TEST(CallerFacts, AreReadFromARealPeerWhileItLivesAndNotAfter) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the peer changes its groups";
    }
    const TestUnitCgroup cgroup;
    test_support::TempDir dir;
    const std::string path = dir.str() + "/facts.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    int release[2] = {-1, -1};
    ASSERT_EQ(::pipe(release), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        const gid_t groups[] = {4243, 4244};
        if (!cgroup.unit().empty() && !cgroup.enter()) {
            std::_Exit(3);
        }
        if (::setgroups(2, groups) != 0 || ::setegid(4242) != 0) {
            std::_Exit(4);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            std::_Exit(5);
        }
        char byte = 0;
        (void)::read(release[0], &byte, 1); // lives until the test has read its facts
        std::_Exit(0);
    }
    ::close(release[0]);
    auto accepted =
        std::make_shared<const platform::ipc::UniqueFd>(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    ::close(listening);
    auto identity = readCallerIdentity(accepted);
    ASSERT_TRUE(identity.hasValue()) << identity.error().describe();
    const CallerFact all =
        CallerFact::Groups | CallerFact::Label | CallerFact::Unit | CallerFact::CommandName;

    CallerFacts living;
    living.credentials = identity->credentials();
    readCallerFacts(accepted->get(), identity->pidfd(), all, living);
    EXPECT_EQ(living.credentials.gid, 4242U);
    ASSERT_TRUE(living.groups.has_value());
    EXPECT_EQ(*living.groups, (std::vector<gid_t>{4243, 4244}));
    EXPECT_TRUE(living.inGroup(4242) && living.inGroup(4244) && !living.inGroup(0));
    ASSERT_TRUE(living.commandName.has_value());
    EXPECT_FALSE(living.commandName->empty());
    if (!cgroup.unit().empty()) {
        EXPECT_EQ(living.unit, std::optional(cgroup.unit()));
    }

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Gone: its pid may name another process by now, so nothing is read through it. What the socket recorded
    // at connect stays.
    CallerFacts gone;
    gone.credentials = identity->credentials();
    readCallerFacts(accepted->get(), identity->pidfd(), all, gone);
    EXPECT_EQ(gone.unit, std::nullopt);
    EXPECT_EQ(gone.commandName, std::nullopt);
    EXPECT_EQ(gone.groups, living.groups);
    // The pid reused by a living process (this one, which has a cgroup and a name): the pidfd still says the
    // peer is gone, so nothing of the other process is taken for the peer's.
    CallerFacts reused;
    reused.credentials = identity->credentials();
    reused.credentials.pid = ::getpid();
    readCallerFacts(accepted->get(), identity->pidfd(), all, reused);
    EXPECT_EQ(reused.unit, std::nullopt);
    EXPECT_EQ(reused.commandName, std::nullopt);
    if (cgroup.unit().empty()) {
        GTEST_SKIP() << "the unit was not checked: no writable cgroup hierarchy here";
    }
}

} // namespace
