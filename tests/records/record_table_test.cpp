// Behaviours every record shares, each checked once over a table of records: variants of the fully populated
// builders survive archiving and decoding field for field, an empty text decodes as a present value, and the
// field listing tools print names every archived key with the value archived under it.
#include "tests/records/untyped_record_support.h"

#include <limits>

namespace agent::testing {
namespace {

// ---- Round trips of the variants the full builders (checked by the golden archives) leave out. ----

// A record, and for a variant of a full builder that builder and the fields the variant changes: so the test
// also shows that the write accessors changed those fields, and only those.
struct RoundTripCase {
    std::string what;
    Ref<Object> record;
    Ref<Object> changedFrom;
    std::vector<std::string_view> changedFields;
};

template <typename T> Ref<T> with(Ref<T> record, const std::function<void(T&)>& change) {
    change(*record);
    return record;
}

std::vector<RoundTripCase> roundTripCases() {
    return {
        {"AgentInfo with every Boolean flipped",
         with<AgentInfo>(fullAgentInfo(),
                         [](AgentInfo& info) {
                             info.setEnrolled(!info.enrolled());
                             info.setPreventUnenrollment(!info.preventUnenrollment());
                             info.modifyAllowDisconnect([](bool& allow) { allow = !allow; });
                             info.setConnected(!info.connected());
                             info.modifyIsConnectDisconnectInProgress([](bool& busy) { busy = !busy; });
                             info.setAllowUserToDownloadDebugReport(!info.allowUserToDownloadDebugReport());
                         }),
         fullAgentInfo(),
         {"enrolled", "preventUnenrollment", "connected", "isConnectDisconnectInProgress", "allowDisconnect",
          "allowUserToDownloadDebugReport"}},
        {"NetworkInfo with every Boolean flipped",
         with<NetworkInfo>(fullNetworkInfo(),
                           [](NetworkInfo& info) {
                               info.setIsEthernetConnected(!info.isEthernetConnected());
                               info.modifyIsWifiConnected([](bool& connected) { connected = !connected; });
                               info.setIsNetworkReachable(!info.isNetworkReachable());
                           }),
         fullNetworkInfo(),
         {"isEthernetConnected", "isWifiConnected", "isNetworkReachable"}},
        {"NVMessage with both Booleans flipped",
         with<NVMessage>(fullNVMessage(),
                         [](NVMessage& message) {
                             message.setUnread(!message.unread());
                             message.modifyIsSelected([](bool& selected) { selected = !selected; });
                         }),
         fullNVMessage(),
         {"unread", "isSelected"}},
        {"RCMessage with both Booleans flipped",
         with<RCMessage>(fullRCMessage(),
                         [](RCMessage& message) {
                             message.modifyIsRead([](bool& read) { read = !read; });
                             message.setIsRemote(!message.isRemote());
                         }),
         fullRCMessage(),
         {"isRead", "isRemote"}},
        {"AuthData without a user name",
         with<AuthData>(fullAuthData(), [](AuthData& auth) { auth.setUsername(std::nullopt); }),
         fullAuthData(),
         {"username"}},
        {"TCStatus with every field absent",
         makeRef<TCStatus>(std::nullopt, std::nullopt, std::nullopt),
         {},
         {}},
        {"the second AppCatalogApplication (other Boolean states, negative price, no screenshots)",
         secondAppCatalogApplication(),
         {},
         {}},
        {"AppCatalog with no entries and the other Boolean state",
         with<AppCatalog>(fullAppCatalog(),
                          [](AppCatalog& catalog) {
                              catalog.setApps(std::vector<Ref<AppCatalogApplication>>{});
                              catalog.setAppStoreDisabled(false);
                          }),
         fullAppCatalog(),
         {"appStoreDisabled", "apps"}},
        {"FileStatus at the extremes of its counters, without a nested file",
         makeRef<FileStatus>(number(Number::fromUInt64(maxUInt64)), number(Number::fromBool(false)),
                             str("\xE2\x9C\x93"), std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), std::uint64_t{0},
                             Ref<ContentFileInfo>(), std::int64_t{0}),
         {},
         {}},
    };
}

// Exactly the fields named differ between the two listings (top level; a secret's value is not printed).
void expectChangedFieldsOnly(const RecordFields& before, const RecordFields& after,
                             const std::vector<std::string_view>& changed) {
    ASSERT_EQ(before.fields.size(), after.fields.size());
    for (std::size_t i = 0; i < before.fields.size(); ++i) {
        const std::string_view name = before.fields[i].name;
        const bool differs = formOf(before.fields[i].value) != formOf(after.fields[i].value);
        const bool meantToChange = std::find(changed.begin(), changed.end(), name) != changed.end();
        EXPECT_EQ(differs, meantToChange)
            << after.className << "." << name << (meantToChange ? " kept its value" : " changed");
    }
}

TEST(RecordRoundTrip, VariantsOfTheFullBuildersComeBackFieldForField) {
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(c.what);
        const std::string className(c.record->className());
        const auto back =
            KeyedUnarchiver::unarchivedObjectOfClasses(recordRegistry(), {className}, archived(c.record));
        ASSERT_TRUE(back.hasValue()) << back.error().describe();
        const auto expected = describeRecord(*c.record);
        const auto actual = describeRecord(**back);
        ASSERT_TRUE(expected.has_value() && actual.has_value());
        expectSameFields(*expected, *actual, className);
        if (c.changedFrom) {
            expectChangedFieldsOnly(*describeRecord(*c.changedFrom), *actual, c.changedFields);
        }
    }
}

// ---- Typed decoding: a text read for a field is a present value, the empty text included. ----

// Each text key of T, holding the empty text in an otherwise correct archive, gives a present, empty field.
template <typename T> void expectEachEmptyTextIsAPresentValue(const std::vector<RecordKey>& recordKeys) {
    for (const auto& keyEntry : recordKeys) {
        if (keyEntry.kind != KeyKind::Text) {
            continue;
        }
        const std::string field =
            std::string(T::runtimeClassName) + "." + std::string(fieldNameOf(keyEntry.key));
        const auto back = decodeEntries<T>(entriesWith(recordKeys, keyEntry.key, textObject("")));
        ASSERT_TRUE(back.hasValue()) << field << " empty: " << back.error().describe();
        const RecordFields fields = describeFields(**back);
        const FieldValue* value = fieldNamed(fields, fieldNameOf(keyEntry.key));
        ASSERT_NE(value, nullptr) << field;
        const auto* decodedText = std::get_if<String>(&value->value);
        EXPECT_TRUE(decodedText != nullptr && decodedText->empty())
            << field << " is not a present, empty text";
    }
}

TEST(RecordDecoding, AnEmptyTextIsAPresentValue) {
    expectEachEmptyTextIsAPresentValue<DeviceInfo>(deviceInfoKeys);
    expectEachEmptyTextIsAPresentValue<NetworkInfo>(networkInfoKeys);
    expectEachEmptyTextIsAPresentValue<AgentInfo>(agentInfoKeys);
    expectEachEmptyTextIsAPresentValue<AgentLog>(agentLogKeys);
    expectEachEmptyTextIsAPresentValue<NVMessage>(nvMessageKeys);
    expectEachEmptyTextIsAPresentValue<RCMessage>(rcMessageKeys);
    expectEachEmptyTextIsAPresentValue<AuthData>(authDataKeys);
    expectEachEmptyTextIsAPresentValue<TCStatus>(tcStatusKeys);
    expectEachEmptyTextIsAPresentValue<SupportInfo>(supportInfoKeys);
}

// ---- The field listing against the archive. ----

// How a record names the archive key of a field.
enum class KeyNaming {
    FieldNameAndKey, // the typed scheme: "message" is archived under "messageKey"
    CertificateKeys, // "Key" appended, except the DNS names under the bare field name
    FieldName,       // the other untyped records: the field name itself
};

std::string keyOf(std::string_view field, KeyNaming naming) {
    const bool bare = naming == KeyNaming::FieldName ||
                      (naming == KeyNaming::CertificateKeys && field == "strArraySubjectAltNameDNSNames");
    return bare ? std::string(field) : std::string(field) + "Key";
}

// The form rootForm gives the archived value of a field, or nothing where rootForm does not show it (reals
// are stored inline without a short form; counters written as plain integers have their own test).
std::optional<std::string> archivedFormOf(const FieldValue& field) {
    struct Visitor {
        std::optional<std::string> operator()(FieldValue::Absent /*absent*/) const { return "null"; }
        std::optional<std::string> operator()(const String& value) const {
            return '"' + std::string(value.utf8()) + '"';
        }
        std::optional<std::string> operator()(bool value) const { return value ? "true" : "false"; }
        std::optional<std::string> operator()(std::int64_t value) const {
            return "int:" + std::to_string(value);
        }
        std::optional<std::string> operator()(std::uint64_t value) const {
            return "int:" + std::to_string(value);
        }
        std::optional<std::string> operator()(float /*value*/) const { return std::nullopt; }
        std::optional<std::string> operator()(const Ref<Number>& value) const {
            switch (value->kind()) {
            case platform::NumberKind::Boolean:
                return value->storedBool() ? "true" : "false";
            case platform::NumberKind::SignedInteger:
                return "int:" + std::to_string(value->storedInt64());
            case platform::NumberKind::UnsignedInteger:
                return "int:" + std::to_string(value->storedUInt64());
            default:
                return std::nullopt;
            }
        }
        std::optional<std::string> operator()(const Date& value) const {
            return "NSDate(" + exactDigits(value.timeIntervalSinceReferenceDate()) + ")";
        }
        std::optional<std::string> operator()(const FieldValue::List& /*list*/) const { return "NSArray"; }
        std::optional<std::string> operator()(const RecordFields& record) const {
            return std::string(record.className);
        }
    };
    return std::visit(Visitor{}, field.value);
}

struct ListingCase {
    Ref<Object> record;
    KeyNaming naming;
    bool declarationOrderIsCodingOrder;
};

// The full builders: every field present and different from its neighbours, so that a field listed with
// another field's value shows.
std::vector<ListingCase> listingCases() {
    using enum KeyNaming;
    return {
        {fullConfigurationInfo(), FieldNameAndKey, true},
        {fullDeviceInfo(), FieldNameAndKey, true},
        {fullNetworkInfo(), FieldNameAndKey, true},
        {fullAgentInfo(), FieldNameAndKey, false}, // declares two Booleans last that it archives earlier
        {fullAgentLog(), FieldNameAndKey, true},
        {fullNVMessage(), FieldNameAndKey, true},
        {fullRCMessage(), FieldNameAndKey, true},
        {fullAuthData(), FieldNameAndKey, true},
        {fullTCStatus(), FieldNameAndKey, true},
        {fullSupportInfo(), FieldNameAndKey, true},
        {fullCertificateInfo(), CertificateKeys, true},
        {fullAppCatalog(), FieldName, true},
        {fullAppCatalogApplication(), FieldName, true},
        {fullContentFileInfo(), FieldName, true},
        {fullFileStatus(), FieldName, true},
    };
}

// What `archive-tool decode` prints comes from describeRecord: each field it lists is archived under that
// field's key, with the value listed, and nothing is archived that it does not list.
TEST(RecordFieldListing, NamesEveryArchivedKeyWithTheValueArchivedUnderIt) {
    for (const ListingCase& c : listingCases()) {
        const std::string className(c.record->className());
        SCOPED_TRACE(className);
        const auto described = describeRecord(*c.record);
        ASSERT_TRUE(described.has_value());
        EXPECT_EQ(described->className, className);
        const std::vector<ArchivedEntry> archivedEntries = rootForm(archived(c.record));

        std::vector<std::string> describedKeys;
        for (const Field& field : described->fields) {
            const std::string key = keyOf(field.name, c.naming);
            describedKeys.push_back(key);
            const auto found = std::find_if(archivedEntries.begin(), archivedEntries.end(),
                                            [&](const ArchivedEntry& entry) { return entry.first == key; });
            ASSERT_NE(found, archivedEntries.end()) << className << "." << field.name << ": no key " << key;
            const auto expected = archivedFormOf(field.value);
            if (!expected || found->second == "plain") {
                continue;
            }
            if (field.secret) {
                EXPECT_TRUE(found->second == *expected)
                    << className << "." << field.name << " differs (a secret: neither value shown)";
            } else {
                EXPECT_EQ(found->second, *expected) << className << "." << field.name;
            }
        }

        std::vector<std::string> archivedKeys;
        for (const auto& entry : archivedEntries) {
            archivedKeys.push_back(entry.first);
        }
        if (c.declarationOrderIsCodingOrder) {
            EXPECT_EQ(describedKeys, archivedKeys);
        } else {
            std::sort(describedKeys.begin(), describedKeys.end());
            std::sort(archivedKeys.begin(), archivedKeys.end());
            EXPECT_EQ(describedKeys, archivedKeys);
        }
    }
}

} // namespace
} // namespace agent::testing
