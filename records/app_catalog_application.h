// AppCatalogApplication: one app an app catalog offers, with the rules that classify it and decide whether it
// is installed automatically.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

// A record of the untyped scheme whose keys are its field names. Every field is optional and starts out
// absent. The rule operations read the fields through the overridable read accessors, at the moment of the
// call, and change nothing; an absent field gives the result its rule states, so no rule can fail.
class AppCatalogApplication : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "AppCatalogApplication";

    // init: all 18 fields absent. Cannot fail.
    AppCatalogApplication() = default;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself).
    // They read or replace the stored value and do nothing else.
    // Kind of entry: "Consumer" marks an App Store app, "Enterprise" an enterprise app.
    [[nodiscard]] virtual const std::optional<String>& type() const { return m_type; }
    virtual void setType(std::optional<String> value) { m_type = std::move(value); }
    virtual void modifyType(const FieldChange<std::optional<String>>& change) { change(m_type); }

    // Display name.
    [[nodiscard]] virtual const std::optional<String>& name() const { return m_name; }
    virtual void setName(std::optional<String> value) { m_name = std::move(value); }
    virtual void modifyName(const FieldChange<std::optional<String>>& change) { change(m_name); }

    // Version text; second half of the entry's identifier.
    [[nodiscard]] virtual const std::optional<String>& version() const { return m_version; }
    virtual void setVersion(std::optional<String> value) { m_version = std::move(value); }
    virtual void modifyVersion(const FieldChange<std::optional<String>>& change) { change(m_version); }

    // App identifier; first half of the entry's identifier.
    [[nodiscard]] virtual const std::optional<String>& appID() const { return m_appID; }
    virtual void setAppID(std::optional<String> value) { m_appID = std::move(value); }
    virtual void modifyAppID(const FieldChange<std::optional<String>>& change) { change(m_appID); }

    // Vendor name.
    [[nodiscard]] virtual const std::optional<String>& vendor() const { return m_vendor; }
    virtual void setVendor(std::optional<String> value) { m_vendor = std::move(value); }
    virtual void modifyVendor(const FieldChange<std::optional<String>>& change) { change(m_vendor); }

    // Description.
    [[nodiscard]] virtual const std::optional<String>& desc() const { return m_desc; }
    virtual void setDesc(std::optional<String> value) { m_desc = std::move(value); }
    virtual void modifyDesc(const FieldChange<std::optional<String>>& change) { change(m_desc); }

    // Address of the icon.
    [[nodiscard]] virtual const std::optional<String>& iconURL() const { return m_iconURL; }
    virtual void setIconURL(std::optional<String> value) { m_iconURL = std::move(value); }
    virtual void modifyIconURL(const FieldChange<std::optional<String>>& change) { change(m_iconURL); }

    // Addresses of the screenshots.
    [[nodiscard]] virtual const std::optional<std::vector<String>>& screenshotURLs() const {
        return m_screenshotURLs;
    }
    virtual void setScreenshotURLs(std::optional<std::vector<String>> value) {
        m_screenshotURLs = std::move(value);
    }
    virtual void modifyScreenshotURLs(const FieldChange<std::optional<std::vector<String>>>& change) {
        change(m_screenshotURLs);
    }

    // Purchase type, as text.
    [[nodiscard]] virtual const std::optional<String>& purchaseType() const { return m_purchaseType; }
    virtual void setPurchaseType(std::optional<String> value) { m_purchaseType = std::move(value); }
    virtual void modifyPurchaseType(const FieldChange<std::optional<String>>& change) {
        change(m_purchaseType);
    }

    // Price.
    [[nodiscard]] virtual std::optional<float> price() const { return m_price; }
    virtual void setPrice(std::optional<float> value) { m_price = value; }
    virtual void modifyPrice(const FieldChange<std::optional<float>>& change) { change(m_price); }

    // Currency of the price.
    [[nodiscard]] virtual const std::optional<String>& currency() const { return m_currency; }
    virtual void setCurrency(std::optional<String> value) { m_currency = std::move(value); }
    virtual void modifyCurrency(const FieldChange<std::optional<String>>& change) { change(m_currency); }

    // The app is mandatory.
    [[nodiscard]] virtual std::optional<bool> mandatory() const { return m_mandatory; }
    virtual void setMandatory(std::optional<bool> value) { m_mandatory = value; }
    virtual void modifyMandatory(const FieldChange<std::optional<bool>>& change) { change(m_mandatory); }

    // Install state, as text.
    [[nodiscard]] virtual const std::optional<String>& installState() const { return m_installState; }
    virtual void setInstallState(std::optional<String> value) { m_installState = std::move(value); }
    virtual void modifyInstallState(const FieldChange<std::optional<String>>& change) {
        change(m_installState);
    }

    // Address from which the app is installed.
    [[nodiscard]] virtual const std::optional<String>& installURL() const { return m_installURL; }
    virtual void setInstallURL(std::optional<String> value) { m_installURL = std::move(value); }
    virtual void modifyInstallURL(const FieldChange<std::optional<String>>& change) { change(m_installURL); }

    // Template of the app's configuration URI.
    [[nodiscard]] virtual const std::optional<String>& configurationUriTemplate() const {
        return m_configurationUriTemplate;
    }
    virtual void setConfigurationUriTemplate(std::optional<String> value) {
        m_configurationUriTemplate = std::move(value);
    }
    virtual void modifyConfigurationUriTemplate(const FieldChange<std::optional<String>>& change) {
        change(m_configurationUriTemplate);
    }

    // Package kind; "pkg" in any letter case marks a PKG package.
    [[nodiscard]] virtual const std::optional<String>& applicationType() const { return m_applicationType; }
    virtual void setApplicationType(std::optional<String> value) { m_applicationType = std::move(value); }
    virtual void modifyApplicationType(const FieldChange<std::optional<String>>& change) {
        change(m_applicationType);
    }

    // Lowest operating-system version the app needs.
    [[nodiscard]] virtual const std::optional<String>& minimumOsVersion() const { return m_minimumOsVersion; }
    virtual void setMinimumOsVersion(std::optional<String> value) { m_minimumOsVersion = std::move(value); }
    virtual void modifyMinimumOsVersion(const FieldChange<std::optional<String>>& change) {
        change(m_minimumOsVersion);
    }

    // The PKG package contains an app.
    [[nodiscard]] virtual std::optional<bool> isPkgWithApp() const { return m_isPkgWithApp; }
    virtual void setIsPkgWithApp(std::optional<bool> value) { m_isPkgWithApp = value; }
    virtual void modifyIsPkgWithApp(const FieldChange<std::optional<bool>>& change) {
        change(m_isPkgWithApp);
    }

    // Writes all 18 keys in field order, a null entry for each absent field. Cannot fail on the record's
    // side.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    // Starts from init and keeps what a key holds only when it passes the field's acceptance rule; anything
    // else leaves the field absent. Always yields a record.
    [[nodiscard]] static Ref<AppCatalogApplication> initWithCoder(KeyedUnarchiver& coder);

    // The 18 keys in field order. The decoding reads them by position, so a catalog's thousands of entries
    // are each read in one pass over their dictionary.
    static constexpr std::array<std::string_view, 18> archivedKeys = {"type",
                                                                      "name",
                                                                      "version",
                                                                      "appID",
                                                                      "vendor",
                                                                      "desc",
                                                                      "iconURL",
                                                                      "screenshotURLs",
                                                                      "purchaseType",
                                                                      "price",
                                                                      "currency",
                                                                      "mandatory",
                                                                      "installState",
                                                                      "installURL",
                                                                      "configurationUriTemplate",
                                                                      "applicationType",
                                                                      "minimumOsVersion",
                                                                      "isPkgWithApp"};

    // The value of `mandatory`; false when absent.
    [[nodiscard]] virtual bool isMandatoryApp() const;
    // `appID` and then `version` both present and not empty.
    [[nodiscard]] virtual bool isValidApp() const;
    // `installURL` present and not empty; the text is not parsed.
    [[nodiscard]] virtual bool isValidInstallURL() const;
    // `type` is exactly "Consumer".
    [[nodiscard]] virtual bool isAppStoreApp() const;
    // `type` is exactly "Enterprise".
    [[nodiscard]] virtual bool isEnterpriseApp() const;
    // True when `applicationType` is absent; otherwise whether its Unicode lower-case form is exactly "pkg".
    [[nodiscard]] virtual bool isAppTypePKG() const;
    // The negation of `isPkgWithApp`; false when absent.
    [[nodiscard]] virtual bool isPkgWithoutApp() const;
    // "<appID>_<version>" when both are present and not empty (exactly when isValidApp), else absent.
    [[nodiscard]] virtual std::optional<String> getUniqueIdentifier() const;
    // A mandatory enterprise app, unless it is a PKG package not marked as holding no app. Asks
    // isEnterpriseApp, isMandatoryApp, isAppTypePKG and isPkgWithoutApp in turn, through their overridable
    // operations, stopping at the first that settles it. The argument does not enter the decision.
    [[nodiscard]] virtual bool shouldAutomaticallyInstall(bool flag) const;

private:
    // Positions in archivedKeys.
    enum Key : std::size_t {
        TypeKey,
        NameKey,
        VersionKey,
        AppIDKey,
        VendorKey,
        DescKey,
        IconURLKey,
        ScreenshotURLsKey,
        PurchaseTypeKey,
        PriceKey,
        CurrencyKey,
        MandatoryKey,
        InstallStateKey,
        InstallURLKey,
        ConfigurationUriTemplateKey,
        ApplicationTypeKey,
        MinimumOsVersionKey,
        IsPkgWithAppKey,
    };

    std::optional<String> m_type;
    std::optional<String> m_name;
    std::optional<String> m_version;
    std::optional<String> m_appID;
    std::optional<String> m_vendor;
    std::optional<String> m_desc;
    std::optional<String> m_iconURL;
    std::optional<std::vector<String>> m_screenshotURLs;
    std::optional<String> m_purchaseType;
    std::optional<float> m_price;
    std::optional<String> m_currency;
    std::optional<bool> m_mandatory;
    std::optional<String> m_installState;
    std::optional<String> m_installURL;
    std::optional<String> m_configurationUriTemplate;
    std::optional<String> m_applicationType;
    std::optional<String> m_minimumOsVersion;
    std::optional<bool> m_isPkgWithApp;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const AppCatalogApplication& record);

} // namespace agent
