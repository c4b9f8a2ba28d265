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
    encodeText(coder, type(), "type");
    encodeText(coder, name(), "name");
    encodeText(coder, version(), "version");
    encodeText(coder, appID(), "appID");
    encodeText(coder, vendor(), "vendor");
    encodeText(coder, desc(), "desc");
    encodeText(coder, iconURL(), "iconURL");
    encodeTextList(coder, screenshotURLs(), "screenshotURLs");
    encodeText(coder, purchaseType(), "purchaseType");
    encodeFloat32(coder, price(), "price");
    encodeText(coder, currency(), "currency");
    encodeBoolean(coder, mandatory(), "mandatory");
    encodeText(coder, installState(), "installState");
    encodeText(coder, installURL(), "installURL");
    encodeText(coder, configurationUriTemplate(), "configurationUriTemplate");
    encodeText(coder, applicationType(), "applicationType");
    encodeText(coder, minimumOsVersion(), "minimumOsVersion");
    encodeBoolean(coder, isPkgWithApp(), "isPkgWithApp");
}

Ref<AppCatalogApplication> AppCatalogApplication::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<AppCatalogApplication>();
    record->setType(readText(coder, "type"));
    record->setName(readText(coder, "name"));
    record->setVersion(readText(coder, "version"));
    record->setAppID(readText(coder, "appID"));
    record->setVendor(readText(coder, "vendor"));
    record->setDesc(readText(coder, "desc"));
    record->setIconURL(readText(coder, "iconURL"));
    record->setScreenshotURLs(readTextList(coder, "screenshotURLs"));
    record->setPurchaseType(readText(coder, "purchaseType"));
    record->setPrice(readFloat32(coder, "price"));
    record->setCurrency(readText(coder, "currency"));
    record->setMandatory(readBoolean(coder, "mandatory"));
    record->setInstallState(readText(coder, "installState"));
    record->setInstallURL(readText(coder, "installURL"));
    record->setConfigurationUriTemplate(readText(coder, "configurationUriTemplate"));
    record->setApplicationType(readText(coder, "applicationType"));
    record->setMinimumOsVersion(readText(coder, "minimumOsVersion"));
    record->setIsPkgWithApp(readBoolean(coder, "isPkgWithApp"));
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
