// AppCatalogApplication: its archive form, its untyped decoding and its nine rules.
#include "records/app_catalog_application.h"

#include "records/unicode_lowercase.h"

#include <string>

namespace agent {
namespace {

bool isPresentAndNotEmpty(const std::optional<String>& text) {
    return text.has_value() && !text->empty();
}

bool equalsText(const std::optional<String>& text, std::string_view expected) {
    return text.has_value() && text->utf8() == expected;
}

} // namespace

void AppCatalogApplication::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, type(), archivedKeys[typeKey]);
    encodeText(coder, name(), archivedKeys[nameKey]);
    encodeText(coder, version(), archivedKeys[versionKey]);
    encodeText(coder, appID(), archivedKeys[appIDKey]);
    encodeText(coder, vendor(), archivedKeys[vendorKey]);
    encodeText(coder, desc(), archivedKeys[descKey]);
    encodeText(coder, iconURL(), archivedKeys[iconURLKey]);
    encodeTextList(coder, screenshotURLs(), archivedKeys[screenshotURLsKey]);
    encodeText(coder, purchaseType(), archivedKeys[purchaseTypeKey]);
    encodeFloat32(coder, price(), archivedKeys[priceKey]);
    encodeText(coder, currency(), archivedKeys[currencyKey]);
    encodeBoolean(coder, mandatory(), archivedKeys[mandatoryKey]);
    encodeText(coder, installState(), archivedKeys[installStateKey]);
    encodeText(coder, installURL(), archivedKeys[installURLKey]);
    encodeText(coder, configurationUriTemplate(), archivedKeys[configurationUriTemplateKey]);
    encodeText(coder, applicationType(), archivedKeys[applicationTypeKey]);
    encodeText(coder, minimumOsVersion(), archivedKeys[minimumOsVersionKey]);
    encodeBoolean(coder, isPkgWithApp(), archivedKeys[isPkgWithAppKey]);
}

Ref<AppCatalogApplication> AppCatalogApplication::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<AppCatalogApplication>();
    KeyedFields fields(coder, archivedKeys);
    readText(fields, typeKey, record->m_type);
    readText(fields, nameKey, record->m_name);
    readText(fields, versionKey, record->m_version);
    readText(fields, appIDKey, record->m_appID);
    readText(fields, vendorKey, record->m_vendor);
    readText(fields, descKey, record->m_desc);
    readText(fields, iconURLKey, record->m_iconURL);
    record->setScreenshotURLs(readTextList(fields, screenshotURLsKey));
    readText(fields, purchaseTypeKey, record->m_purchaseType);
    record->setPrice(readFloat32(fields, priceKey));
    readText(fields, currencyKey, record->m_currency);
    record->setMandatory(readBoolean(fields, mandatoryKey));
    readText(fields, installStateKey, record->m_installState);
    readText(fields, installURLKey, record->m_installURL);
    readText(fields, configurationUriTemplateKey, record->m_configurationUriTemplate);
    readText(fields, applicationTypeKey, record->m_applicationType);
    readText(fields, minimumOsVersionKey, record->m_minimumOsVersion);
    record->setIsPkgWithApp(readBoolean(fields, isPkgWithAppKey));
    return record;
}

bool AppCatalogApplication::isMandatoryApp() const {
    return mandatory().value_or(false);
}

bool AppCatalogApplication::isValidApp() const {
    // `version` is read only once `appID` passes.
    return isPresentAndNotEmpty(appID()) && isPresentAndNotEmpty(version());
}

bool AppCatalogApplication::isValidInstallURL() const {
    return isPresentAndNotEmpty(installURL());
}

bool AppCatalogApplication::isAppStoreApp() const {
    return equalsText(type(), "Consumer");
}

bool AppCatalogApplication::isEnterpriseApp() const {
    return equalsText(type(), "Enterprise");
}

bool AppCatalogApplication::isAppTypePKG() const {
    const auto& kind = applicationType();
    if (!kind) {
        return true; // an entry that names no package kind counts as a PKG package
    }
    return unicodeLowercased(*kind).utf8() == "pkg";
}

bool AppCatalogApplication::isPkgWithoutApp() const {
    const auto withApp = isPkgWithApp();
    return withApp.has_value() && !*withApp;
}

std::optional<String> AppCatalogApplication::getUniqueIdentifier() const {
    const auto& id = appID();
    if (!isPresentAndNotEmpty(id)) {
        return std::nullopt;
    }
    const auto& appVersion = version();
    if (!isPresentAndNotEmpty(appVersion)) {
        return std::nullopt;
    }
    auto identifier = String::fromUtf8(std::string(id->utf8()) + "_" + std::string(appVersion->utf8()));
    return identifier ? std::optional<String>(std::move(*identifier)) : std::nullopt;
}

bool AppCatalogApplication::shouldAutomaticallyInstall(bool /*flag*/) const {
    if (!isEnterpriseApp()) {
        return false;
    }
    if (!isMandatoryApp()) {
        return false;
    }
    if (!isAppTypePKG()) {
        return true;
    }
    return isPkgWithoutApp();
}

RecordFields describeFields(const AppCatalogApplication& record) {
    return RecordFields{AppCatalogApplication::runtimeClassName,
                        {
                            {"type", fieldValue(record.type())},
                            {"name", fieldValue(record.name())},
                            {"version", fieldValue(record.version())},
                            {"appID", fieldValue(record.appID())},
                            {"vendor", fieldValue(record.vendor())},
                            {"desc", fieldValue(record.desc())},
                            {"iconURL", fieldValue(record.iconURL())},
                            {"screenshotURLs", fieldValue(record.screenshotURLs())},
                            {"purchaseType", fieldValue(record.purchaseType())},
                            {"price", fieldValue(record.price())},
                            {"currency", fieldValue(record.currency())},
                            {"mandatory", fieldValue(record.mandatory())},
                            {"installState", fieldValue(record.installState())},
                            {"installURL", fieldValue(record.installURL())},
                            {"configurationUriTemplate", fieldValue(record.configurationUriTemplate())},
                            {"applicationType", fieldValue(record.applicationType())},
                            {"minimumOsVersion", fieldValue(record.minimumOsVersion())},
                            {"isPkgWithApp", fieldValue(record.isPkgWithApp())},
                        }};
}

} // namespace agent
