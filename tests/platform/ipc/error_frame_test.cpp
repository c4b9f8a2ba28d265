// The answers a service gives besides replies: error frames and service descriptions, written and read back,
// and the hostile forms a reader refuses with their exact codes.
#include "platform/ipc/error_frame.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/service_description.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace platform;
using namespace platform::ipc;

// A payload dictionary of one level, built the way a foreign peer might write it.
struct Entry {
    enum class Kind { Integer, String, Boolean, Array };
    Entry(std::string k, Kind t, std::int64_t number = 0, std::string words = {})
        : key(std::move(k)), kind(t), integer(number), text(std::move(words)) {}
    std::string key;
    Kind kind;
    std::int64_t integer;
    std::string text;
};

std::vector<std::byte> dictionaryOf(const std::vector<Entry>& entries) {
    plist::DocumentBuilder builder;
    std::vector<plist::ObjectIndex> keys;
    std::vector<plist::ObjectIndex> values;
    for (const Entry& entry : entries) {
        keys.push_back(builder.addString(entry.key));
        switch (entry.kind) {
        case Entry::Kind::Integer:
            values.push_back(builder.addInteger(entry.integer));
            break;
        case Entry::Kind::String:
            values.push_back(builder.addString(entry.text));
            break;
        case Entry::Kind::Boolean:
            values.push_back(builder.addBoolean(entry.integer != 0));
            break;
        case Entry::Kind::Array:
            values.push_back(builder.addArray({}));
            break;
        }
    }
    builder.setRoot(builder.addDictionary(keys, values));
    auto document = builder.finish();
    EXPECT_TRUE(document.hasValue());
    return plist::writeBinaryPlist(*document);
}

TEST(ErrorFrame, RoundTripsEveryCodeAndKeepsAnUnknownOne) {
    for (const auto code : {ServiceErrorCode::UnknownOperation, ServiceErrorCode::ArgumentsDoNotFit,
                            ServiceErrorCode::ArgumentsDoNotDecode, ServiceErrorCode::CallerNotAllowed,
                            ServiceErrorCode::ServiceStopping, ServiceErrorCode::ServiceOverloaded,
                            static_cast<ServiceErrorCode>(900)}) {
        const auto read = decodeErrorPayload(encodeErrorPayload({.code = code, .reason = "why \u00e9"}));
        ASSERT_TRUE(read.hasValue()) << read.error().describe();
        EXPECT_EQ(read->code, code);
        EXPECT_EQ(read->reason, "why \u00e9");
    }
    EXPECT_EQ(serviceErrorName(ServiceErrorCode::ServiceOverloaded), "service-overloaded");
    EXPECT_EQ(serviceErrorName(static_cast<ServiceErrorCode>(900)), "code 900");
}

TEST(ErrorFrame, AWriterCutsALongReasonAtACharacterAndReplacesOneThatIsNotUtf8) {
    std::string longReason(kMaxErrorReasonBytes - 1, 'a');
    longReason += "\u00e9\u00e9"; // the limit falls inside the first two-byte character
    const auto cut = decodeErrorPayload(
        encodeErrorPayload({.code = ServiceErrorCode::ServiceStopping, .reason = longReason}));
    ASSERT_TRUE(cut.hasValue()) << cut.error().describe();
    EXPECT_EQ(cut->reason, std::string(kMaxErrorReasonBytes - 1, 'a'));

    const auto replaced = decodeErrorPayload(
        encodeErrorPayload({.code = ServiceErrorCode::UnknownOperation, .reason = "bad \xff byte"}));
    ASSERT_TRUE(replaced.hasValue());
    EXPECT_EQ(replaced->code, ServiceErrorCode::UnknownOperation);
    EXPECT_EQ(replaced->reason.find('\xff'), std::string::npos);
}

TEST(ErrorFrame, HostilePayloadsAreRefusedWithTheExactCode) {
    using K = Entry::Kind;
    const std::string tooLong(kMaxErrorReasonBytes + 1, 'x');
    const struct {
        const char* name;
        std::vector<std::byte> payload;
        const char* code;
    } cases[] = {
        {"not a property list", {std::byte{'x'}, std::byte{'y'}}, "bplist."},
        {"no code", dictionaryOf({{"reason", K::String, 0, "r"}}), "ipc.error-frame.shape"},
        {"code as text", dictionaryOf({{"code", K::String, 0, "1"}, {"reason", K::String, 0, "r"}}),
         "ipc.error-frame.shape"},
        {"code zero", dictionaryOf({{"code", K::Integer, 0}, {"reason", K::String, 0, "r"}}),
         "ipc.error-frame.shape"},
        {"negative code", dictionaryOf({{"code", K::Integer, -1}, {"reason", K::String, 0, "r"}}),
         "ipc.error-frame.shape"},
        {"code above 16 bits", dictionaryOf({{"code", K::Integer, 65536}, {"reason", K::String, 0, "r"}}),
         "ipc.error-frame.shape"},
        {"no reason", dictionaryOf({{"code", K::Integer, 1}}), "ipc.error-frame.shape"},
        {"reason above the limit", dictionaryOf({{"code", K::Integer, 1}, {"reason", K::String, 0, tooLong}}),
         "ipc.error-frame.reason"},
    };
    for (const auto& c : cases) {
        const auto read = decodeErrorPayload(c.payload);
        ASSERT_FALSE(read.hasValue()) << c.name;
        // "bplist." stands for any of the property-list reader's own codes.
        const std::string_view code = c.code;
        if (code.ends_with('.')) {
            EXPECT_TRUE(read.error().code.starts_with(code)) << c.name << ": " << read.error().code;
        } else {
            EXPECT_EQ(read.error().code, code) << c.name;
        }
    }
    // The largest code and extra keys are fine.
    const auto widest = decodeErrorPayload(
        dictionaryOf({{"code", K::Integer, 65535}, {"reason", K::String, 0, "r"}, {"extra", K::Boolean, 1}}));
    ASSERT_TRUE(widest.hasValue()) << widest.error().describe();
    EXPECT_EQ(static_cast<unsigned>(widest->code), 65535U);
}

TEST(ServiceDescription, RoundTripsAnInterfaceAsTheListenerDescribesIt) {
    auto interface = RemoteInterface::create(
        "Probe", {{"ping:reply:", {ValueType::string()}, {ValueType::string()}, false},
                  {"note:", {ValueType::int32()}, {}, true}});
    ASSERT_TRUE(interface.hasValue());
    const ServiceDescription described = describeInterface(*interface);
    EXPECT_EQ(described.protocolVersion, kProtocolVersion);
    const auto payload = encodeServiceDescription(described);
    ASSERT_TRUE(payload.hasValue());
    const auto read = decodeServiceDescription(*payload);
    ASSERT_TRUE(read.hasValue()) << read.error().describe();
    EXPECT_EQ(*read, described);
    ASSERT_EQ(read->operations.size(), 2U);
    EXPECT_EQ(read->operations[0], (DescribedOperation{"ping:reply:", false}));
    EXPECT_EQ(read->operations[1], (DescribedOperation{"note:", true}));
}

TEST(ServiceDescription, HostileDescriptionsAreRefusedWithTheExactCode) {
    using K = Entry::Kind;
    const auto tooMany = [] {
        ServiceDescription description{.interfaceName = "Many", .protocolVersion = 2, .operations = {}};
        description.operations.assign(kMaxDescribedOperations + 1, {"x:", true});
        return *encodeServiceDescription(description);
    }();
    const auto longSelector = [] {
        ServiceDescription description{.interfaceName = "Long", .protocolVersion = 2, .operations = {}};
        description.operations.push_back({std::string(kMaxDescribedSelectorBytes + 1, 'a'), true});
        return *encodeServiceDescription(description);
    }();
    const auto operationNotADictionary = [] {
        plist::DocumentBuilder builder;
        const std::array<plist::ObjectIndex, 3> keys{builder.addString("interface"),
                                                     builder.addString("protocolVersion"),
                                                     builder.addString("operations")};
        const std::array<plist::ObjectIndex, 1> elements{builder.addString("ping:")};
        const std::array<plist::ObjectIndex, 3> values{builder.addString("I"), builder.addInteger(2),
                                                       builder.addArray(elements)};
        builder.setRoot(builder.addDictionary(keys, values));
        return plist::writeBinaryPlist(*builder.finish());
    }();
    const struct {
        const char* name;
        std::vector<std::byte> payload;
        const char* code;
    } cases[] = {
        {"no interface", dictionaryOf({{"protocolVersion", K::Integer, 2}, {"operations", K::Array}}),
         "ipc.describe.shape"},
        {"version zero",
         dictionaryOf({{"interface", K::String, 0, "I"},
                       {"protocolVersion", K::Integer, 0},
                       {"operations", K::Array}}),
         "ipc.describe.shape"},
        {"no operations",
         dictionaryOf({{"interface", K::String, 0, "I"}, {"protocolVersion", K::Integer, 2}}),
         "ipc.describe.shape"},
        {"an operation that is not a dictionary", operationNotADictionary, "ipc.describe.shape"},
        {"too many operations", tooMany, "ipc.describe.limit"},
        {"a selector above the limit", longSelector, "ipc.describe.limit"},
    };
    for (const auto& c : cases) {
        const auto read = decodeServiceDescription(c.payload);
        ASSERT_FALSE(read.hasValue()) << c.name;
        EXPECT_EQ(read.error().code, c.code) << c.name;
    }
}

} // namespace
