// Shared pieces of the untyped-scheme record tests: fully populated builders, archives written call by call
// as a peer could write them, and the acceptance tables.
#pragma once

#include "records/app_catalog_records.h"
#include "records/certificate_records.h"
#include "records/content_library_records.h"
#include "tests/records/typed_record_support.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace agent::testing {

// The five records of the untyped scheme: each has a usable argument-less constructor (init).
static_assert(UntypedSchemeRecord<CertificateInfo>);
static_assert(UntypedSchemeRecord<AppCatalog>);
static_assert(UntypedSchemeRecord<AppCatalogApplication>);
static_assert(UntypedSchemeRecord<ContentFileInfo>);
static_assert(UntypedSchemeRecord<FileStatus>);

constexpr std::uint64_t maxUInt64 = std::numeric_limits<std::uint64_t>::max();

inline String str(std::string_view utf8) {
    return String::fromUtf8(utf8).value();
}
inline std::vector<String> texts(std::initializer_list<std::string_view> utf8) {
    std::vector<String> list;
    for (const auto text : utf8) {
        list.push_back(str(text));
    }
    return list;
}
inline Ref<Number> number(Number value) {
    return makeRef<Number>(value);
}

// ---- Fully populated builders: every field present and non-empty where its type allows, each value
// different from its neighbours so that one landing in the wrong field shows. ----

inline Ref<CertificateInfo> fullCertificateInfo() {
    auto record = makeRef<CertificateInfo>();
    record->setStrSubjectCommonName(str("mdm.example.com"));
    record->setStrSubjectOrganizationName(str("Example Stra\xC3\x9F"
                                              "e GmbH"));
    record->setStrSubjectLocalityName(str("M\xC3\xBCnchen"));
    record->setStrSubjectStateProvinceName(str("Bavaria"));
    record->setStrSubjectCountryName(str("DE"));
    record->setStrSubjectOrganizationalUnitName(str("Device Management"));
    record->setStrIssuerCommonName(str("Example Issuing CA 2"));
    record->setStrIssuerDNQualifier(str("qualifier-7"));
    record->setStrArraySubjectAltNameIPAddresses(texts({"192.0.2.10", "2001:db8::10"}));
    record->setStrArraySubjectAltNameDNSNames(texts({"mdm.example.com", "*.mdm.example.com", "example.com"}));
    record->setNMiscVersion(3);
    record->setStrMiscSerialNumber(str("04:A3:9F:00:11:22:33:44"));
    record->setDateMiscNotValidBefore(Date(725846400.0));
    record->setDateMiscNotValidAfter(Date(788918400.5));
    record->setStrMiscPublicKeyData(str("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"));
    record->setStrMiscThumbprint(str("5E:2C:91:7A:0B:44"));
    record->setStrServerAddress(str("https://mdm.example.com:8443"));
    return record;
}

inline Ref<AppCatalogApplication> fullAppCatalogApplication() {
    auto record = makeRef<AppCatalogApplication>();
    record->setType(str("Enterprise"));
    record->setName(str("Editor Pro \xE2\x9C\x8E"));
    record->setVersion(str("2.1"));
    record->setAppID(str("com.example.editor"));
    record->setVendor(str("Example Software"));
    record->setDesc(str("Edits documents."));
    record->setIconURL(str("https://cdn.example.com/editor/icon.png"));
    record->setScreenshotURLs(
        texts({"https://cdn.example.com/editor/1.png", "https://cdn.example.com/editor/2.png"}));
    record->setPurchaseType(str("VPP"));
    record->setPrice(4.99F);
    record->setCurrency(str("EUR"));
    record->setMandatory(true);
    record->setInstallState(str("NotInstalled"));
    record->setInstallURL(str("https://mdm.example.com/install/editor"));
    record->setConfigurationUriTemplate(str("editor://configure?id={id}"));
    record->setApplicationType(str("PKG"));
    record->setMinimumOsVersion(str("13.0"));
    record->setIsPkgWithApp(false);
    return record;
}

// A second entry, different from the first in every field that has two states.
inline Ref<AppCatalogApplication> secondAppCatalogApplication() {
    auto record = makeRef<AppCatalogApplication>();
    record->setType(str("Consumer"));
    record->setName(str("Notes"));
    record->setVersion(str("5.0.1"));
    record->setAppID(str("com.example.notes"));
    record->setScreenshotURLs(std::vector<String>{});
    record->setPrice(-0.5F);
    record->setMandatory(false);
    record->setApplicationType(str("dmg"));
    record->setIsPkgWithApp(true);
    return record;
}

inline Ref<AppCatalog> fullAppCatalog() {
    auto record = makeRef<AppCatalog>();
    record->setResult(-2);
    record->setBannerURL(str("https://mdm.example.com/banner.png"));
    record->setProduct(str("Example Catalog"));
    record->setAppStoreDisabled(true);
    record->setApps(
        std::vector<Ref<AppCatalogApplication>>{fullAppCatalogApplication(), secondAppCatalogApplication()});
    return record;
}

inline Ref<ContentFileInfo> fullContentFileInfo() {
    auto record = makeRef<ContentFileInfo>();
    record->setExpirationDate(Date(800000000.0));
    record->setLastModifiedDate(Date(780000000.25));
    record->setEffectiveDate(Date(770000000.5));
    record->setCreationDate(Date(-1000.75)); // before the reference date
    record->setFileDescription(str("Quarterly figures"));
    record->setFriendlyFileName(str("Q3 \xE2\x80\x93 figures.pdf"));
    record->setPhysicalFullFileName(str("/Library/Application Support/Norvane/Content/17/Q3.pdf"));
    record->setSourceFileName(str("q3_final.pdf"));
    record->setUserNotes(str("read before Monday"));
    record->setAllowCopy(number(Number::fromBool(true)));
    record->setAllowShare(number(Number::fromBool(false)));
    record->setAvailableOverConnectionTypesNative(number(Number::fromInt64(3)));
    record->setFileId(-17);
    record->setFileSize(number(Number::fromUInt64(maxUInt64)));
    record->setIsLatestFileVersion(number(Number::fromInt64(1)));
    record->setIsNew(number(Number::fromInt64(0)));
    record->setIsOnDemand(number(Number::fromFloat(0.5F)));
    record->setVersionNo(number(Number::fromDouble(2.25)));
    record->setFileAttributes(number(Number::fromInt64(-4096)));
    record->setCategories(texts({"Finance", "Reports \xF0\x9F\x93\x88"}));
    record->setFileStatus(number(Number::fromInt64(2)));
    record->setIsDirectory(number(Number::fromBool(false)));
    record->setIsExpired(false);
    record->setIsExpiring(true);
    record->setIsEfective(true);
    return record;
}

inline Ref<FileStatus> fullFileStatus() {
    return makeRef<FileStatus>(number(Number::fromInt64(17)), number(Number::fromDouble(3.5)),
                               str("downloading"), std::int64_t{-5}, std::int64_t{2}, maxUInt64,
                               fullContentFileInfo(), std::int64_t{9000000000});
}

inline std::optional<std::vector<std::string>> textList(const std::optional<std::vector<String>>& list) {
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::string> utf8;
    for (const auto& entry : *list) {
        utf8.emplace_back(entry.utf8());
    }
    return utf8;
}

// ---- Archives written call by call. ----

// Archived under `className` with whatever `write` writes into its dictionary: the object writes, plain
// values and omissions a peer could send in place of a record.
class WrittenObject : public Object, public platform::SecureCoding {
public:
    using Write = std::function<void(KeyedArchiver&)>;

    WrittenObject(std::string className, Write write)
        : m_className(std::move(className)), m_write(std::move(write)) {}

    [[nodiscard]] std::string_view className() const override { return m_className; }
    void encodeWithCoder(KeyedArchiver& coder) const override { m_write(coder); }

private:
    std::string m_className;
    Write m_write;
};

// The root of an archive whose record dictionary holds what `write` writes, decoded as class T.
template <typename T> platform::Expected<Ref<T>> decodeWritten(WrittenObject::Write write) {
    return decoded<T>(archived(makeRef<WrittenObject>(std::string(T::runtimeClassName), std::move(write))));
}

// Writes `object` under `key` (an empty Ref: a null entry).
inline WrittenObject::Write writeObject(std::string key, Ref<Object> object) {
    return [key = std::move(key), object = std::move(object)](KeyedArchiver& coder) {
        coder.encodeObject(object, key);
    };
}

// An array object holding `elements`.
inline Ref<Object> arrayOf(std::vector<Ref<Object>> elements) {
    return makeRef<platform::Array>(std::move(elements));
}

// The integer the root object of `bytes` holds under `key`, stored inline (through a UID) or as a plain
// value; nothing when the key holds something else.
inline std::optional<platform::plist::Integer> archivedInteger(const Bytes& bytes, std::string_view key) {
    auto view = platform::KeyedArchiveDocument::create(bytes);
    if (!view) {
        return std::nullopt;
    }
    const auto& document = view->document();
    const auto root = view->topValue("root");
    if (!root || document.kind(*root) != platform::plist::Kind::Uid) {
        return std::nullopt;
    }
    const auto rootObject = view->objectAt(document.uid(*root));
    const auto keys = document.dictionaryKeys(rootObject);
    const auto values = document.dictionaryValues(rootObject);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (document.string(keys[i]) != key) {
            continue;
        }
        auto held = values[i];
        if (document.kind(held) == platform::plist::Kind::Uid) {
            held = view->objectAt(document.uid(held));
        }
        if (document.kind(held) != platform::plist::Kind::Integer) {
            return std::nullopt;
        }
        return document.integer(held);
    }
    return std::nullopt;
}

// ---- Fields in a short textual form, through describeFields. ----

using FieldForms = std::vector<std::pair<std::string, std::string>>;

// Every field of `record` in declaration order, with its form.
template <typename T> FieldForms fieldForms(const T& record) {
    FieldForms forms;
    for (const auto& field : describeFields(record).fields) {
        forms.emplace_back(std::string(field.name), formOf(field.value));
    }
    return forms;
}

// ---- Acceptance rules: one key of an otherwise complete archive changed, every field checked. ----

// What one key holds: an object, a null entry (an empty Ref) or a plain integer as the integer write stores
// it.
struct KeyValue {
    Ref<Object> object;
    std::optional<std::int64_t> plainInteger;
};
inline KeyValue value(Ref<Object> object) {
    return KeyValue{std::move(object), std::nullopt};
}
inline KeyValue nullEntry() {
    return KeyValue{};
}
inline KeyValue plainInteger(std::int64_t integer) {
    return KeyValue{Ref<Object>(), integer};
}
inline Ref<Object> textValue(std::string_view utf8) {
    return makeRef<String>(str(utf8));
}
inline Ref<Object> numberValue(Number value) {
    return makeRef<Number>(value);
}
inline Ref<Object> dateValue(double seconds) {
    return makeRef<Date>(seconds);
}

using Entries = std::vector<std::pair<std::string, KeyValue>>;

inline WrittenObject::Write writeEntries(Entries entries) {
    return [entries = std::move(entries)](KeyedArchiver& coder) {
        for (const auto& [key, held] : entries) {
            if (held.plainInteger) {
                coder.encodeInteger(*held.plainInteger, key);
            } else {
                coder.encodeObject(held.object, key);
            }
        }
    };
}

// One change to the entries: `key` removed (no value) or given `value` (in place, or appended when new).
struct EntryChange {
    std::string key;
    std::optional<KeyValue> value;
};

inline Entries changed(Entries entries, const std::vector<EntryChange>& changes) {
    for (const auto& change : changes) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& entry) { return entry.first == change.key; });
        if (!change.value) {
            if (found != entries.end()) {
                entries.erase(found);
            }
        } else if (found != entries.end()) {
            found->second = *change.value;
        } else {
            entries.emplace_back(change.key, *change.value);
        }
    }
    return entries;
}

// A case of an acceptance table: the changes to a complete archive, the field they aim at, and the form that
// field must then have.
struct AcceptanceCase {
    std::string what;
    std::vector<EntryChange> changes;
    std::string field;
    std::string expected;
};

// For each case: the changed archive decodes, the aimed-at field has the expected form, and every other field
// is what the complete archive gives.
template <typename T>
void expectAcceptance(const Entries& complete, const std::vector<AcceptanceCase>& cases) {
    const auto control = decodeWritten<T>(writeEntries(complete));
    ASSERT_TRUE(control.hasValue()) << control.error().describe();
    const FieldForms controlForms = fieldForms(**control);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const auto result = decodeWritten<T>(writeEntries(changed(complete, testCase.changes)));
        ASSERT_TRUE(result.hasValue()) << result.error().describe();
        const FieldForms forms = fieldForms(**result);
        ASSERT_EQ(forms.size(), controlForms.size());
        bool aimed = false;
        for (std::size_t i = 0; i < forms.size(); ++i) {
            if (forms[i].first == testCase.field) {
                aimed = true;
                EXPECT_EQ(forms[i].second, testCase.expected) << "field " << testCase.field;
            } else {
                EXPECT_EQ(forms[i], controlForms[i]) << "a field the case does not aim at changed";
            }
        }
        EXPECT_TRUE(aimed) << "no field named " << testCase.field;
    }
}

} // namespace agent::testing
