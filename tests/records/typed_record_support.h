// Shared pieces of the typed-scheme record tests: fully populated builders, the field-by-field comparison of
// any two records of one class, a registry with every record class, archives written key by key as a peer
// could send them, spies that log the order of typed reads, and the golden archives.
#pragma once

#include "platform/archive/keyed_archive_document.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "records/auth_support_records.h"
#include "records/configuration_records.h"
#include "records/message_records.h"
#include "records/record_fields.h"
#include "records/register_records.h"
#include "tests/platform/archive/archive_test_support.h"
#include "tests/support/shared_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace agent::testing {

using namespace platform::literals;
using archive_test::Bytes;
using platform::ClassRegistry;
using platform::makeRef;
using platform::Object;

// ---- Fully populated builders: every field present, non-empty, and different from its neighbours, so that
// a value that lands in the wrong field shows. Texts outside ASCII exercise the UTF-16 form of strings. ----

inline Ref<DeviceInfo> fullDeviceInfo() {
    return makeRef<DeviceInfo>("Empfang \xE2\x80\x93 B\xC3\xBCro"_str, "Mac14,3"_str, "14.4.1"_str,
                               "C02XK0ABJGH5"_str, "Apple M2"_str, "16 GB"_str, "Apple M2 (10-core GPU)"_str,
                               "8A3C5E1F-1B2D-4C6E-9F00-1234567890AB"_str);
}

inline Ref<NetworkInfo> fullNetworkInfo() {
    return makeRef<NetworkInfo>(true, false, true, "192.0.2.10"_str, "2001:db8::10"_str,
                                "a4:83:e7:00:00:01"_str, "B\xC3\xBCro-G\xC3\xA4ste"_str, "198.51.100.7"_str,
                                "2001:db8::7"_str, "a4:83:e7:00:00:02"_str);
}

inline Ref<AgentInfo> fullAgentInfo() {
    // Parameter order: enrolled, preventUnenrollment, allowDisconnect, connected, agentVersion,
    // isConnectDisconnectInProgress, connectedServer, appCatalogLink, allowUserToDownloadDebugReport.
    return makeRef<AgentInfo>(true, false, true, true, "7.1.0 (4410)"_str, false, "mdm.example.com"_str,
                              "https://mdm.example.com/catalog"_str, false);
}

inline Ref<ConfigurationInfo> fullConfigurationInfo() {
    return makeRef<ConfigurationInfo>(fullDeviceInfo(), fullNetworkInfo(), fullAgentInfo());
}

inline Ref<AgentLog> fullAgentLog() {
    // A date before the reference date, with a fraction: the double must come back exactly.
    return makeRef<AgentLog>("Profile installed: Wi-Fi (B\xC3\xBCro)"_str, Date(-31536000.75));
}

inline Ref<NVMessage> fullNVMessage() {
    return makeRef<NVMessage>("Please restart your Mac before 18:00 \xE2\x9C\x93"_str, Date(787100000.25),
                              true, false);
}

inline Ref<RCMessage> fullRCMessage() {
    return makeRef<RCMessage>("Can you open System Settings?"_str, false, true);
}

inline Ref<AuthData> fullAuthData() {
    return makeRef<AuthData>("j.doe"_str, "c0rrect-h\xC3\xB6rse"_str);
}

inline Ref<TCStatus> fullTCStatus() {
    return makeRef<TCStatus>("accepted"_str, "https://mdm.example.com/terms"_str, Date(786000000.5));
}

inline Ref<SupportInfo> fullSupportInfo() {
    return makeRef<SupportInfo>("Example IT"_str, "/Library/Application Support/Example/logo.png"_str,
                                "+1 555 0100"_str, "help@example.com"_str, "pending"_str,
                                "https://mdm.example.com/terms/v2"_str, Date(786500000.125));
}

// ---- Values in a short textual form, and the field-by-field comparison built on it. ----

inline std::string text(const String& value) {
    return std::string(value.utf8());
}
inline std::optional<std::string> text(const std::optional<String>& value) {
    return value ? std::optional<std::string>(std::string(value->utf8())) : std::nullopt;
}
inline std::optional<double> seconds(const std::optional<Date>& value) {
    return value ? std::optional<double>(value->timeIntervalSinceReferenceDate()) : std::nullopt;
}

// A number printed with enough digits to tell every two values of its type apart.
template <typename Value> std::string exactDigits(Value value) {
    std::ostringstream form;
    form.precision(std::numeric_limits<Value>::max_digits10);
    form << value;
    return form.str();
}

// A number object as "kind:value", so that a change of kind shows, or "absent".
inline std::string numberForm(const Ref<Number>& value) {
    if (!value) {
        return "absent";
    }
    switch (value->kind()) {
    case platform::NumberKind::Boolean:
        return value->storedBool() ? "bool:true" : "bool:false";
    case platform::NumberKind::SignedInteger:
        return "int:" + std::to_string(value->storedInt64());
    case platform::NumberKind::UnsignedInteger:
        return "uint:" + std::to_string(value->storedUInt64());
    case platform::NumberKind::Float32:
        return "float:" + exactDigits(value->storedFloat());
    case platform::NumberKind::Float64:
        return "double:" + exactDigits(value->storedDouble());
    }
    return "?";
}

// "absent", "\"text\"", "true", "int:N", "uint:N", "float:X", "number(kind:value)", "date:SECONDS",
// "[a, b]" for a list, "{ClassName}" for a nested record. Exact: two values with the same form are equal.
inline std::string formOf(const FieldValue& field) {
    struct Visitor {
        std::string operator()(FieldValue::Absent /*absent*/) const { return "absent"; }
        std::string operator()(const String& value) const { return '"' + std::string(value.utf8()) + '"'; }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(std::int64_t value) const { return "int:" + std::to_string(value); }
        std::string operator()(std::uint64_t value) const { return "uint:" + std::to_string(value); }
        std::string operator()(float value) const { return "float:" + exactDigits(value); }
        std::string operator()(const Ref<Number>& value) const { return "number(" + numberForm(value) + ")"; }
        std::string operator()(const Date& value) const {
            return "date:" + exactDigits(value.timeIntervalSinceReferenceDate());
        }
        std::string operator()(const FieldValue::List& list) const {
            std::string form = "[";
            for (std::size_t i = 0; i < list.size(); ++i) {
                form += (i == 0 ? "" : ", ") + formOf(list[i]);
            }
            return form + "]";
        }
        std::string operator()(const RecordFields& record) const {
            return "{" + std::string(record.className) + "}";
        }
    };
    return std::visit(Visitor{}, field.value);
}

inline void expectSameFields(const RecordFields& expected, const RecordFields& actual,
                             const std::string& where);

// `where` names the value in failure messages ("FileStatus.fileContent.categories[1]"). A secret is compared
// without being printed.
inline void expectSameValue(const FieldValue& expected, const FieldValue& actual, const std::string& where,
                            bool secret) {
    const auto* expectedRecord = std::get_if<RecordFields>(&expected.value);
    const auto* actualRecord = std::get_if<RecordFields>(&actual.value);
    if (expectedRecord != nullptr && actualRecord != nullptr) {
        expectSameFields(*expectedRecord, *actualRecord, where);
        return;
    }
    const auto* expectedList = std::get_if<FieldValue::List>(&expected.value);
    const auto* actualList = std::get_if<FieldValue::List>(&actual.value);
    if (expectedList != nullptr && actualList != nullptr) {
        ASSERT_EQ(actualList->size(), expectedList->size()) << where << ": list lengths differ";
        for (std::size_t i = 0; i < expectedList->size(); ++i) {
            expectSameValue((*expectedList)[i], (*actualList)[i], where + "[" + std::to_string(i) + "]",
                            secret);
        }
        return;
    }
    if (secret) {
        EXPECT_TRUE(formOf(actual) == formOf(expected))
            << where << " differs (a secret: neither value shown)";
    } else {
        EXPECT_EQ(formOf(actual), formOf(expected)) << where;
    }
}

// Every field, in declaration order, with the same name, secrecy and value; nested records and the records
// in lists field by field too.
inline void expectSameFields(const RecordFields& expected, const RecordFields& actual,
                             const std::string& where) {
    EXPECT_EQ(actual.className, expected.className) << where;
    ASSERT_EQ(actual.fields.size(), expected.fields.size()) << where << ": field counts differ";
    for (std::size_t i = 0; i < expected.fields.size(); ++i) {
        const Field& expectedField = expected.fields[i];
        const Field& actualField = actual.fields[i];
        const std::string fieldWhere = where + "." + std::string(expectedField.name);
        EXPECT_EQ(actualField.name, expectedField.name) << fieldWhere;
        EXPECT_EQ(actualField.secret, expectedField.secret) << fieldWhere;
        expectSameValue(expectedField.value, actualField.value, fieldWhere,
                        expectedField.secret || actualField.secret);
    }
}

// The same comparison for two records of one class, read through their read accessors as describeFields
// reads them; failures name the record class and the field.
template <typename T> void expectSameFields(const T& expected, const T& actual) {
    expectSameFields(describeFields(expected), describeFields(actual), std::string(T::runtimeClassName));
}

// ---- Archiving and decoding. ----

// Registers the platform classes and every record class.
inline void registerAll(ClassRegistry& registry) {
    EXPECT_TRUE(platform::registerPlatformClasses(registry));
    EXPECT_TRUE(registerRecordClasses(registry));
}

inline const ClassRegistry& recordRegistry() {
    static const auto* const registry = [] {
        auto* made = new ClassRegistry; // never freed: shared by every test of the process
        registerAll(*made);
        return made;
    }();
    return *registry;
}

inline Bytes archived(const Ref<Object>& root) {
    auto bytes = KeyedArchiver::archivedData(root);
    EXPECT_TRUE(bytes.hasValue()) << bytes.error().describe();
    return bytes ? *bytes : Bytes{};
}

// The root decoded as a receiving process does: secure decoding, only class T allowed.
template <typename T>
platform::Expected<Ref<T>> decoded(const Bytes& bytes, const ClassRegistry& registry = recordRegistry()) {
    return KeyedUnarchiver::unarchivedObjectOfClass<T>(registry, bytes);
}

template <typename T> Ref<T> roundTrip(const Ref<T>& record) {
    auto back = decoded<T>(archived(record));
    EXPECT_TRUE(back.hasValue()) << back.error().describe();
    return back ? *back : Ref<T>();
}

// ---- Archives written key by key. ----

// One entry of a RawObject: an object (an empty Ref writes a null entry) or a plain Boolean value as the
// scalar write stores it.
struct RawEntry {
    std::string key;
    Ref<Object> object;
    std::optional<bool> plainBoolean;
};

// Archived under any class name with exactly the entries given, in order: what a peer, or an attacker, could
// send in place of a record.
class RawObject : public Object, public platform::SecureCoding {
public:
    RawObject(std::string className, std::vector<RawEntry> entries,
              std::vector<std::string> superclasses = {"NSObject"})
        : m_className(std::move(className)), m_entries(std::move(entries)),
          m_superclasses(std::move(superclasses)) {}

    [[nodiscard]] std::string_view className() const override { return m_className; }
    [[nodiscard]] std::vector<std::string> superclassNamesForCoder() const override { return m_superclasses; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        for (const auto& entry : m_entries) {
            if (entry.plainBoolean) {
                coder.encodeBool(*entry.plainBoolean, entry.key);
            } else {
                coder.encodeObject(entry.object, entry.key);
            }
        }
    }

private:
    std::string m_className;
    std::vector<RawEntry> m_entries;
    std::vector<std::string> m_superclasses;
};

inline Ref<Object> textObject(std::string_view utf8) {
    return makeRef<String>(String::fromUtf8(utf8).value());
}
inline Ref<Object> numberObject(Number number) {
    return makeRef<Number>(number);
}

// What a key of a typed-scheme record holds, in its archive form.
enum class KeyKind { Text, Boolean, Date, DeviceInfo, NetworkInfo, AgentInfo };

struct RecordKey {
    std::string_view key;
    KeyKind kind;
    bool required;
};

// The keys of each record, with what they hold and whether decoding needs them, in the order the record
// writes them. Written out here rather than taken from the records, so that a wrong key string in a record
// shows.
inline const std::vector<RecordKey> agentLogKeys = {
    {"messageKey", KeyKind::Text, true},
    {"dateKey", KeyKind::Date, true},
};

inline const std::vector<RecordKey> nvMessageKeys = {
    {"bodyKey", KeyKind::Text, true},
    {"dateKey", KeyKind::Date, true},
    {"unreadKey", KeyKind::Boolean, true},
    {"isSelectedKey", KeyKind::Boolean, true},
};

inline const std::vector<RecordKey> rcMessageKeys = {
    {"messageKey", KeyKind::Text, true},
    {"isReadKey", KeyKind::Boolean, true},
    {"isRemoteKey", KeyKind::Boolean, true},
};

inline const std::vector<RecordKey> authDataKeys = {
    {"usernameKey", KeyKind::Text, false},
    {"passwordKey", KeyKind::Text, true},
};

inline const std::vector<RecordKey> tcStatusKeys = {
    {"statusKey", KeyKind::Text, false},
    {"tcLinkKey", KeyKind::Text, false},
    {"acceptedDateKey", KeyKind::Date, false},
};

inline const std::vector<RecordKey> supportInfoKeys = {
    {"companyKey", KeyKind::Text, false},      {"logoLocKey", KeyKind::Text, false},
    {"phoneKey", KeyKind::Text, false},        {"emailKey", KeyKind::Text, false},
    {"tcStatusKey", KeyKind::Text, false},     {"tcLinkKey", KeyKind::Text, false},
    {"acceptedDateKey", KeyKind::Date, false},
};

inline const std::vector<RecordKey> deviceInfoKeys = {
    {"nameKey", KeyKind::Text, true},      {"modelKey", KeyKind::Text, true},
    {"versionKey", KeyKind::Text, true},   {"serialNumberKey", KeyKind::Text, true},
    {"processorKey", KeyKind::Text, true}, {"memoryKey", KeyKind::Text, true},
    {"graphicsKey", KeyKind::Text, true},  {"identifierKey", KeyKind::Text, true},
};

inline const std::vector<RecordKey> networkInfoKeys = {
    {"isEthernetConnectedKey", KeyKind::Boolean, true},
    {"isWifiConnectedKey", KeyKind::Boolean, true},
    {"isNetworkReachableKey", KeyKind::Boolean, true},
    {"ethIPV4AddressKey", KeyKind::Text, true},
    {"ethIPV6AddressKey", KeyKind::Text, true},
    {"ethMacAddressKey", KeyKind::Text, true},
    {"ssidKey", KeyKind::Text, true},
    {"wifiIPV4AddressKey", KeyKind::Text, true},
    {"wifiIPV6AddressKey", KeyKind::Text, true},
    {"wifiMacAddressKey", KeyKind::Text, true},
};

inline const std::vector<RecordKey> agentInfoKeys = {
    {"enrolledKey", KeyKind::Boolean, true},
    {"preventUnenrollmentKey", KeyKind::Boolean, true},
    {"allowDisconnectKey", KeyKind::Boolean, true},
    {"allowUserToDownloadDebugReportKey", KeyKind::Boolean, true},
    {"connectedKey", KeyKind::Boolean, true},
    {"agentVersionKey", KeyKind::Text, true},
    {"isConnectDisconnectInProgressKey", KeyKind::Boolean, true},
    {"connectedServerKey", KeyKind::Text, true},
    {"appCatalogLinkKey", KeyKind::Text, true},
};

inline const std::vector<RecordKey> configurationInfoKeys = {
    {"deviceInfoKey", KeyKind::DeviceInfo, true},
    {"networkInfoKey", KeyKind::NetworkInfo, true},
    {"agentInfoKey", KeyKind::AgentInfo, true},
};

// A correct value for a key of this kind.
inline Ref<Object> sampleValue(KeyKind kind) {
    switch (kind) {
    case KeyKind::Text:
        return textObject("sample");
    case KeyKind::Boolean:
        return numberObject(Number::fromBool(true));
    case KeyKind::Date:
        return makeRef<Date>(12.5);
    case KeyKind::DeviceInfo:
        return fullDeviceInfo();
    case KeyKind::NetworkInfo:
        return fullNetworkInfo();
    case KeyKind::AgentInfo:
        return fullAgentInfo();
    }
    return {};
}

// An object of another class than the key asks for, chosen close to the right one (a number for a text, the
// text "true" for a Boolean, a number of seconds for a date, another record for a record).
inline Ref<Object> otherClassValue(KeyKind kind) {
    switch (kind) {
    case KeyKind::Text:
        return numberObject(Number::fromInt64(7));
    case KeyKind::Boolean:
        return textObject("true");
    case KeyKind::Date:
        return numberObject(Number::fromDouble(12.5));
    case KeyKind::DeviceInfo:
        return fullNetworkInfo();
    case KeyKind::NetworkInfo:
        return fullAgentInfo();
    case KeyKind::AgentInfo:
        return fullDeviceInfo();
    }
    return {};
}

// How one key of an otherwise correct archive is broken.
enum class Breakage { Missing, NullEntry, OtherClass, PlainValue };

inline const char* describe(Breakage breakage) {
    switch (breakage) {
    case Breakage::Missing:
        return "missing";
    case Breakage::NullEntry:
        return "a null entry";
    case Breakage::OtherClass:
        return "an object of another class";
    case Breakage::PlainValue:
        return "a plain value";
    }
    return "?";
}

// The entries of a correct archive, in the order of `recordKeys`, with `broken` (if any) broken as
// `breakage`.
inline std::vector<RawEntry> entriesFor(const std::vector<RecordKey>& recordKeys,
                                        std::string_view broken = {}, Breakage breakage = Breakage::Missing) {
    std::vector<RawEntry> entries;
    for (const auto& keyEntry : recordKeys) {
        if (keyEntry.key != broken) {
            entries.push_back(RawEntry{std::string(keyEntry.key), sampleValue(keyEntry.kind), std::nullopt});
            continue;
        }
        switch (breakage) {
        case Breakage::Missing:
            break;
        case Breakage::NullEntry:
            entries.push_back(RawEntry{std::string(keyEntry.key), Ref<Object>(), std::nullopt});
            break;
        case Breakage::OtherClass:
            entries.push_back(
                RawEntry{std::string(keyEntry.key), otherClassValue(keyEntry.kind), std::nullopt});
            break;
        case Breakage::PlainValue:
            entries.push_back(RawEntry{std::string(keyEntry.key), Ref<Object>(), true});
            break;
        }
    }
    return entries;
}

// The entries of a correct archive with `key` holding `value` instead.
inline std::vector<RawEntry> entriesWith(const std::vector<RecordKey>& recordKeys, std::string_view key,
                                         Ref<Object> value) {
    auto entries = entriesFor(recordKeys);
    for (auto& entry : entries) {
        if (entry.key == key) {
            entry.object = std::move(value);
        }
    }
    return entries;
}

template <typename T> platform::Expected<Ref<T>> decodeEntries(std::vector<RawEntry> entries) {
    return decoded<T>(archived(makeRef<RawObject>(std::string(T::runtimeClassName), std::move(entries))));
}

// A field's value as describeFields lists it, by field name.
inline const FieldValue* fieldNamed(const RecordFields& fields, std::string_view name) {
    const auto found = std::find_if(fields.fields.begin(), fields.fields.end(),
                                    [name](const Field& field) { return field.name == name; });
    return found != fields.fields.end() ? &found->value : nullptr;
}

inline std::string_view fieldNameOf(std::string_view key) {
    return key.substr(0, key.size() - 3); // every key is the field name followed by "Key"
}

// Every required key of T, broken in each way, makes decoding yield nothing although every other key is
// right; with nothing broken the same archive decodes.
template <typename T> void expectEveryRequiredKeyIsNeeded(const std::vector<RecordKey>& recordKeys) {
    const auto control = decodeEntries<T>(entriesFor(recordKeys));
    ASSERT_TRUE(control.hasValue()) << control.error().describe();
    for (const auto& keyEntry : recordKeys) {
        if (!keyEntry.required) {
            continue;
        }
        for (const auto breakage :
             {Breakage::Missing, Breakage::NullEntry, Breakage::OtherClass, Breakage::PlainValue}) {
            const auto result = decodeEntries<T>(entriesFor(recordKeys, keyEntry.key, breakage));
            ASSERT_FALSE(result.hasValue()) << keyEntry.key << " " << describe(breakage);
            EXPECT_EQ(result.error().code, "archive.root-undecodable")
                << keyEntry.key << " " << describe(breakage);
        }
    }
}

// Every optional key of T, broken in each way, leaves its own field absent and every other field present.
template <typename T> void expectOptionalKeysLeaveTheirFieldAbsent(const std::vector<RecordKey>& recordKeys) {
    for (const auto& keyEntry : recordKeys) {
        if (keyEntry.required) {
            continue;
        }
        for (const auto breakage : {Breakage::Missing, Breakage::NullEntry, Breakage::OtherClass}) {
            const auto result = decodeEntries<T>(entriesFor(recordKeys, keyEntry.key, breakage));
            ASSERT_TRUE(result.hasValue()) << keyEntry.key << " " << describe(breakage);
            const RecordFields fields = describeFields(**result);
            for (const auto& other : recordKeys) {
                const FieldValue* value = fieldNamed(fields, fieldNameOf(other.key));
                ASSERT_NE(value, nullptr) << other.key;
                EXPECT_EQ(std::holds_alternative<FieldValue::Absent>(value->value), other.key == keyEntry.key)
                    << other.key << " when " << keyEntry.key << " is " << describe(breakage);
            }
        }
    }
}

// ---- Spies: objects that pass a typed decode for NSString, NSNumber or NSDate and log their key when the
// record reads them, so that a test sees which keys were read, and in which order. ----

class SpyRegistry {
public:
    SpyRegistry() {
        registerAll(m_registry);
        addSpy("SpyText", "NSString", [] { return Ref<Object>(makeRef<String>("spied"_str)); });
        addSpy("SpyNumber", "NSNumber", [] { return numberObject(Number::fromBool(true)); });
        addSpy("SpyDate", "NSDate", [] { return Ref<Object>(makeRef<Date>(1.0)); });
    }
    SpyRegistry(const SpyRegistry&) = delete;
    SpyRegistry& operator=(const SpyRegistry&) = delete;

    [[nodiscard]] const ClassRegistry& registry() const { return m_registry; }
    [[nodiscard]] const std::vector<std::string>& reads() const { return *m_reads; }
    void clear() { m_reads->clear(); }

    // A spy for a key of this kind (texts, Booleans and dates only), tagged with the key.
    static Ref<Object> spyFor(const RecordKey& keyEntry) {
        const auto tagged = [&keyEntry](const char* className, const char* superclass) {
            return Ref<Object>(makeRef<RawObject>(
                className, std::vector<RawEntry>{{"tag", textObject(keyEntry.key), std::nullopt}},
                std::vector<std::string>{superclass, "NSObject"}));
        };
        switch (keyEntry.kind) {
        case KeyKind::Text:
            return tagged("SpyText", "NSString");
        case KeyKind::Boolean:
            return tagged("SpyNumber", "NSNumber");
        case KeyKind::Date:
            return tagged("SpyDate", "NSDate");
        default:
            return {};
        }
    }

private:
    void addSpy(const char* name, const char* superclass, std::function<Ref<Object>()> make) {
        platform::ClassDescription description;
        description.className = name;
        description.classChain = {name, superclass, "NSObject"};
        description.supportsSecureCoding = true;
        description.decode = [reads = m_reads, make = std::move(make)](KeyedUnarchiver& coder) {
            const auto tag = coder.decodeObjectOfClass<String>("tag");
            reads->push_back(tag ? std::string(tag->utf8()) : "?");
            return make();
        };
        EXPECT_TRUE(m_registry.registerClass(std::move(description)));
    }

    ClassRegistry m_registry;
    std::shared_ptr<std::vector<std::string>> m_reads = std::make_shared<std::vector<std::string>>();
};

// T reads its keys in `readOrder`; when a required key yields nothing it reads no key after it, and when an
// optional key yields nothing it goes on with the next.
template <typename T>
void expectReadOrder(const std::vector<RecordKey>& recordKeys, const std::vector<std::string>& readOrder) {
    SpyRegistry spies;
    const auto decodeWithout = [&](std::string_view missing) {
        std::vector<RawEntry> entries;
        for (const auto& keyEntry : recordKeys) {
            if (keyEntry.key != missing) {
                entries.push_back(
                    RawEntry{std::string(keyEntry.key), SpyRegistry::spyFor(keyEntry), std::nullopt});
            }
        }
        spies.clear();
        return decoded<T>(archived(makeRef<RawObject>(std::string(T::runtimeClassName), std::move(entries))),
                          spies.registry());
    };

    const auto complete = decodeWithout({});
    ASSERT_TRUE(complete.hasValue()) << complete.error().describe();
    EXPECT_EQ(spies.reads(), readOrder);

    for (const auto& keyEntry : recordKeys) {
        const auto position = std::find(readOrder.begin(), readOrder.end(), keyEntry.key);
        ASSERT_NE(position, readOrder.end()) << keyEntry.key;
        std::vector<std::string> expected;
        if (keyEntry.required) {
            expected.assign(readOrder.begin(), position); // reading stops at the key that yields nothing
        } else {
            expected = readOrder;
            expected.erase(expected.begin() + (position - readOrder.begin()));
        }
        const auto result = decodeWithout(keyEntry.key);
        EXPECT_EQ(result.hasValue(), !keyEntry.required) << keyEntry.key;
        EXPECT_EQ(spies.reads(), expected) << "without " << keyEntry.key;
    }
}

// ---- What our archive holds under each key of its root object. ----

// One key of the root object's dictionary and its value in a short form: `null` (a null entry), `"text"` (a
// string object), `true` / `false` (a number made from a Boolean), `int:N`, `NSDate(SECONDS)`, or the class
// name of any other object.
using ArchivedEntry = std::pair<std::string, std::string>;

// The keys of the root object of `bytes` in archive order, `$class` left out, with their values.
inline std::vector<ArchivedEntry> rootForm(const Bytes& bytes) {
    auto view = platform::KeyedArchiveDocument::create(bytes);
    EXPECT_TRUE(view.hasValue()) << view.error().describe();
    if (!view) {
        return {};
    }
    const auto& document = view->document();
    const auto describeUid = [&](std::uint32_t uid) -> std::string {
        const auto value = view->objectAt(uid);
        switch (view->entryKind(uid)) {
        case platform::ArchiveEntryKind::Null:
            return "null";
        case platform::ArchiveEntryKind::Inline:
            switch (document.kind(value)) {
            case platform::plist::Kind::String:
                return '"' + std::string(document.string(value)) + '"';
            case platform::plist::Kind::Boolean:
                return document.boolean(value) ? "true" : "false";
            case platform::plist::Kind::Integer: {
                const auto integer = document.integer(value);
                return "int:" + (integer.fitsSigned() ? std::to_string(integer.signedValue())
                                                      : std::to_string(integer.unsignedValue()));
            }
            default:
                return "inline";
            }
        case platform::ArchiveEntryKind::Object: {
            const auto archivedClass = view->objectClass(uid);
            if (!archivedClass) {
                return "bad class";
            }
            if (archivedClass->className == "NSDate") {
                const auto time = view->valueForKey(value, "NS.time");
                std::ostringstream form;
                form.precision(17);
                form << "NSDate(" << (time ? document.real(*time).value : 0.0) << ")";
                return form.str();
            }
            return std::string(archivedClass->className);
        }
        default:
            return "invalid";
        }
    };
    const auto root = view->topValue("root");
    EXPECT_TRUE(root.has_value());
    if (!root) {
        return {};
    }
    const auto rootObject = view->objectAt(document.uid(*root));
    std::vector<ArchivedEntry> entries;
    const auto keys = document.dictionaryKeys(rootObject);
    const auto values = document.dictionaryValues(rootObject);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string key(document.string(keys[i]));
        if (key == "$class") {
            continue;
        }
        entries.emplace_back(key, document.kind(values[i]) == platform::plist::Kind::Uid
                                      ? describeUid(document.uid(values[i]))
                                      : "plain");
    }
    return entries;
}

// ---- Golden archives: tests/golden/<ClassName>.bplist, written by our archiver for the full builder. ----

inline std::filesystem::path goldenPath(std::string_view className) {
    return test_support::goldenArchiveFolder() / (std::string(className) + ".bplist");
}

// Whether this run rewrites the golden archives instead of comparing with them (PH_UPDATE_GOLDEN=1).
inline bool updatingGolden() {
    const char* value = std::getenv("PH_UPDATE_GOLDEN");
    return value != nullptr && std::string_view(value) == "1";
}

// `bytes` is byte for byte the golden archive of `className` (with PH_UPDATE_GOLDEN=1 it first becomes it);
// the golden bytes, or nothing after reporting a failure.
inline std::optional<Bytes> checkedGolden(std::string_view className, const Bytes& bytes) {
    const auto path = goldenPath(className);
    if (updatingGolden()) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            ADD_FAILURE() << "cannot write " << path;
            return std::nullopt;
        }
        std::cout << "rewrote " << path.string() << '\n';
    }
    auto golden = archive_test::readFile(path);
    if (!golden.has_value()) {
        ADD_FAILURE() << "missing " << path << " (regenerate with PH_UPDATE_GOLDEN=1)";
        return std::nullopt;
    }
    EXPECT_TRUE(*golden == bytes) << path << " differs from what the archiver writes now";
    return golden;
}

// `record`'s archive is byte for byte the golden file, and the golden file decodes to the same fields.
template <typename T> void expectGolden(const Ref<T>& record) {
    const auto golden = checkedGolden(T::runtimeClassName, archived(record));
    ASSERT_TRUE(golden.has_value());
    const auto back = decoded<T>(*golden);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    expectSameFields(*record, **back);
}

// What describeFields lists, one "name=value" per field in order: texts quoted, Booleans true/false, dates
// date(SECONDS), absent values null, nested records <ClassName>. A secret field shows as "name=(secret)"
// (its value is compared by the caller, never printed).
inline std::vector<std::string> describedFields(const RecordFields& fields) {
    std::vector<std::string> lines;
    for (const auto& field : fields.fields) {
        std::string value;
        if (field.secret) {
            value = "(secret)";
        } else if (const auto* textValue = std::get_if<String>(&field.value.value)) {
            value = '"' + std::string(textValue->utf8()) + '"';
        } else if (const auto* boolean = std::get_if<bool>(&field.value.value)) {
            value = *boolean ? "true" : "false";
        } else if (const auto* date = std::get_if<Date>(&field.value.value)) {
            std::ostringstream form;
            form.precision(17);
            form << "date(" << date->timeIntervalSinceReferenceDate() << ")";
            value = form.str();
        } else if (std::holds_alternative<FieldValue::Absent>(field.value.value)) {
            value = "null";
        } else if (const auto* nested = std::get_if<RecordFields>(&field.value.value)) {
            value = "<" + std::string(nested->className) + ">";
        } else {
            value = "(other)";
        }
        lines.push_back(std::string(field.name) + "=" + value);
    }
    return lines;
}

// Each Boolean key of T, set to true alone in an archive whose other Booleans are false, sets the field of
// its own name only (read through `fields`, the Boolean read accessors by key).
template <typename T>
void expectEachBooleanKeyLandsInItsField(
    const std::vector<RecordKey>& recordKeys,
    const std::vector<std::pair<std::string_view, bool (T::*)() const>>& fields) {
    for (const auto& [trueKey, unused] : fields) {
        auto entries = entriesFor(recordKeys);
        for (auto& entry : entries) {
            for (const auto& [key, getter] : fields) {
                if (entry.key == key) {
                    entry.object = numberObject(Number::fromBool(key == trueKey));
                }
            }
        }
        const auto back = decodeEntries<T>(std::move(entries));
        ASSERT_TRUE(back.hasValue()) << trueKey;
        for (const auto& [key, getter] : fields) {
            EXPECT_EQ(((**back).*getter)(), key == trueKey) << key << " when only " << trueKey << " is true";
        }
    }
}

} // namespace agent::testing
