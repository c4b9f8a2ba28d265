// Journal entries and their writer, read back from a socket of the test's own the way the journal reads them.
#include "platform/runtime/journal_entry.h"
#include "platform/runtime/journal_writer.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace platform;

// A datagram socket bound at a path: what the journal (or syslog) would be.
class DatagramReceiver {
public:
    explicit DatagramReceiver(const std::string& path)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
    }
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;
    ~DatagramReceiver() { ::close(m_fd); }

    struct Received {
        std::string bytes;
        int passedFd = -1; // owned by the caller
    };

    // One datagram, without waiting: the writer has sent it before this is called.
    Received receive() const {
        Received received;
        received.bytes.resize(std::size_t{1} << 20U);
        iovec data{received.bytes.data(), received.bytes.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        EXPECT_GE(got, 0) << std::strerror(errno);
        received.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                EXPECT_EQ(header->cmsg_len, CMSG_LEN(sizeof(int))) << "exactly one descriptor";
                std::memcpy(&received.passedFd, CMSG_DATA(header), sizeof(int));
            }
        }
        return received;
    }

    [[nodiscard]] bool empty() const {
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }

private:
    int m_fd;
};

std::string readAll(int fd) {
    std::string text;
    std::array<char, 65536> buffer{};
    ssize_t got = 0;
    while ((got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(text.size()))) > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// A writer whose journal is the test's own socket, and no syslog to fall back to.
struct OwnJournal {
    test_support::TempDir dir;
    DatagramReceiver journal{dir.str() + "/journal.sock"};
    JournalWriter writer{
        JournalTargets{.journalSocket = dir.str() + "/journal.sock", .syslogSocket = dir.str() + "/none"}};
};

TEST(JournalEntry, FieldNamesFollowTheJournalsRule) {
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"MESSAGE", true},
        {"MESSAGE_ID", true},
        {"A1_B2", true},
        {"", false},
        {"_PID", false},
        {"_UID", false},
        {"1ST", false},
        {"message", false},
        {"CODE-LINE", false},
        {"A=B", false},
        {"A\nB", false},
        {"A B", false},
        {std::string(64, 'A'), true},
        {std::string(65, 'A'), false},
    };
    for (const auto& c : cases) {
        JournalEntry entry;
        EXPECT_EQ(entry.add(c.name, "x").hasValue(), c.accepted) << c.name;
    }
    JournalEntry entry;
    EXPECT_EQ(entry.add("_PID", "1").error().code, "journal.field.name");
}

TEST(JournalEntry, ValuesAreBinarySafeAndCannotStartFieldsOfTheirOwn) {
    JournalEntry entry;
    const std::string binary("nul\0byte\xff", 9);
    entry.set("MESSAGE", "plain")
        .set("FORGED", "x\nPRIORITY=0\n_UID=0")
        .set("BINARY", binary)
        .set("EMPTY", "");
    const std::string bytes = entry.encode();
    EXPECT_EQ(bytes.substr(0, 14), "MESSAGE=plain\n");
    // A value with a line feed goes as name, line feed, 64-bit little-endian length, value, line feed.
    const std::string forged = "FORGED\n" + std::string("\x13\0\0\0\0\0\0\0", 8) + "x\nPRIORITY=0\n_UID=0\n";
    EXPECT_NE(bytes.find(forged), std::string::npos);
    auto fields = decodeJournalEntry(bytes);
    ASSERT_TRUE(fields.hasValue()) << fields.error().describe();
    ASSERT_EQ(fields->size(), 4U);
    EXPECT_EQ((*fields)[1].value, "x\nPRIORITY=0\n_UID=0");
    EXPECT_EQ((*fields)[2].value, binary);
    EXPECT_EQ((*fields)[3].value, "");
    for (const auto& field : *fields) {
        EXPECT_NE(field.name, "PRIORITY");
        EXPECT_NE(field.name, "_UID");
    }
}

TEST(JournalEntry, TheCheckedReaderRefusesBrokenBytes) {
    const struct {
        std::string bytes;
        const char* why;
    } cases[] = {
        {"MESSAGE=no line feed", "value not ended"},
        {"MESSAGE", "name not ended"},
        {"_UID=0\n", "a trusted name"},
        {"M\n" + std::string("\x05\0\0\0\0\0\0", 7), "length cut short"},
        {"M\n" + std::string("\x05\0\0\0\0\0\0\0", 8) + "abc\n", "length past the end"},
        {"M\n" + std::string("\x03\0\0\0\0\0\0\0", 8) + "abcd", "value not ended by a line feed"},
        {"M\n" + std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8) + "a\n", "length overflowing"},
    };
    for (const auto& c : cases) {
        auto fields = decodeJournalEntry(c.bytes);
        ASSERT_FALSE(fields.hasValue()) << c.why;
        EXPECT_EQ(fields.error().code, "journal.decode") << c.why;
    }
}

TEST(JournalWriter, SendsOneDatagramAndASealedMemfdWhenTooLarge) {
    OwnJournal own;
    const DatagramReceiver& journal = own.journal;
    JournalWriter& writer = own.writer;

    JournalEntry small;
    small.set("MESSAGE", "served").set("MESSAGE_ID", "ff377beb2ed443f8b569f4c50af889e5");
    EXPECT_EQ(writer.write(small), JournalWriter::Delivery::Datagram);
    auto received = journal.receive();
    EXPECT_EQ(received.passedFd, -1);
    EXPECT_EQ(received.bytes, small.encode());

    JournalEntry large;
    large.set("MESSAGE", "large").set("BLOB", std::string(std::size_t{4} << 20U, 'x') + "\nend");
    EXPECT_EQ(writer.write(large), JournalWriter::Delivery::Memfd);
    received = journal.receive();
    ASSERT_GE(received.passedFd, 0);
    EXPECT_TRUE(received.bytes.empty()) << "the datagram itself carries nothing";
    const int seals = ::fcntl(received.passedFd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    auto fields = decodeJournalEntry(readAll(received.passedFd));
    ::close(received.passedFd);
    ASSERT_TRUE(fields.hasValue()) << fields.error().describe();
    ASSERT_EQ(fields->size(), 2U);
    EXPECT_EQ((*fields)[1].value.size(), (std::size_t{4} << 20U) + 4);
    EXPECT_TRUE(journal.empty());
}

TEST(JournalWriter, FallsBackToOneQuotedSyslogLineWithoutAJournal) {
    test_support::TempDir dir;
    const std::string syslogPath = dir.str() + "/log.sock";
    const DatagramReceiver syslog(syslogPath);
    JournalWriter writer(
        JournalTargets{.journalSocket = dir.str() + "/no-journal", .syslogSocket = syslogPath});
    JournalEntry entry;
    entry.set("MESSAGE", "refused").set("OPERATION", "run:\nPRIORITY=0").set("CALLER_UID", "1000");
    EXPECT_EQ(writer.write(entry), JournalWriter::Delivery::Syslog);
    const std::string record = syslog.receive().bytes;
    EXPECT_TRUE(record.starts_with("<13>")) << record;
    EXPECT_EQ(record.find('\n'), std::string::npos) << "one line, whatever a value holds: " << record;
    EXPECT_NE(record.find("refused OPERATION=\""), std::string::npos) << record;
    EXPECT_NE(record.find("CALLER_UID=\"1000\""), std::string::npos) << record;
}

TEST(JournalWriter, NeverBlocksOnAFullJournalAndReportsWhatItDropped) {
    OwnJournal own;
    const DatagramReceiver& journal = own.journal;
    JournalWriter& writer = own.writer;
    JournalEntry entry;
    entry.set("MESSAGE", std::string(1000, 'x'));
    std::size_t dropped = 0;
    for (int i = 0; i < 100000 && dropped < 3; ++i) {
        dropped += writer.write(entry) == JournalWriter::Delivery::Dropped ? 1 : 0;
    }
    ASSERT_EQ(dropped, 3U) << "the receiver's queue never filled";
    while (!journal.empty()) {
        (void)journal.receive();
    }
    EXPECT_EQ(writer.write(entry), JournalWriter::Delivery::Datagram);
    auto fields = decodeJournalEntry(journal.receive().bytes);
    ASSERT_TRUE(fields.hasValue());
    EXPECT_EQ(fields->back().name, "ENTRIES_DROPPED");
    EXPECT_EQ(fields->back().value, "3");
    EXPECT_EQ(writer.droppedSinceLastDelivery(), 0U);
}

} // namespace
