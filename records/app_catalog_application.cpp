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
    encodeText(coder, type(), archivedKeys[TypeKey]);
    encodeText(coder, name(), archivedKeys[NameKey]);
    encodeText(coder, version(), archivedKeys[VersionKey]);
    encodeText(coder, appID(), archivedKeys[AppIDKey]);
    encodeText(coder, vendor(), archivedKeys[VendorKey]);
    encodeText(coder, desc(), archivedKeys[DescKey]);
    encodeText(coder, iconURL(), archivedKeys[IconURLKey]);
    encodeTextList(coder, screenshotURLs(), archivedKeys[ScreenshotURLsKey]);
    encodeText(coder, purchaseType(), archivedKeys[PurchaseTypeKey]);
    encodeFloat32(coder, price(), archivedKeys[PriceKey]);
    encodeText(coder, currency(), archivedKeys[CurrencyKey]);
    encodeBoolean(coder, mandatory(), archivedKeys[MandatoryKey]);
    encodeText(coder, installState(), archivedKeys[InstallStateKey]);
    encodeText(coder, installURL(), archivedKeys[InstallURLKey]);
    encodeText(coder, configurationUriTemplate(), archivedKeys[ConfigurationUriTemplateKey]);
    encodeText(coder, applicationType(), archivedKeys[ApplicationTypeKey]);
    encodeText(coder, minimumOsVersion(), archivedKeys[MinimumOsVersionKey]);
    encodeBoolean(coder, isPkgWithApp(), archivedKeys[IsPkgWithAppKey]);
}

Ref<AppCatalogApplication> AppCatalogApplication::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<AppCatalogApplication>();
    KeyedFields fields(coder, archivedKeys);
    readText(fields, TypeKey, record->m_type);
    readText(fields, NameKey, record->m_name);
    readText(fields, VersionKey, record->m_version);
    readText(fields, AppIDKey, record->m_appID);
    readText(fields, VendorKey, record->m_vendor);
    readText(fields, DescKey, record->m_desc);
    readText(fields, IconURLKey, record->m_iconURL);
    record->setScreenshotURLs(readTextList(fields, ScreenshotURLsKey));
    readText(fields, PurchaseTypeKey, record->m_purchaseType);
    record->setPrice(readFloat32(fields, PriceKey));
    readText(fields, CurrencyKey, record->m_currency);
    record->setMandatory(readBoolean(fields, MandatoryKey));
    readText(fields, InstallStateKey, record->m_installState);
    readText(fields, InstallURLKey, record->m_installURL);
    readText(fields, ConfigurationUriTemplateKey, record->m_configurationUriTemplate);
    readText(fields, ApplicationTypeKey, record->m_applicationType);
    readText(fields, MinimumOsVersionKey, record->m_minimumOsVersion);
    record->setIsPkgWithApp(readBoolean(fields, IsPkgWithAppKey));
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
