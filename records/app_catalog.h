// AppCatalog: an app catalog as a whole, with its result, banner, product, App Store switch and entries.
#pragma once

#include "records/app_catalog_application.h"
#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

// A record of the untyped scheme whose keys are its field names. Every field is optional and starts out
// absent.
class AppCatalog : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "AppCatalog";

    // init: all 5 fields absent. Cannot fail.
    AppCatalog() = default;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself).
    // They read or replace the stored value and do nothing else.
    // Result value of the catalog.
    [[nodiscard]] virtual std::optional<std::int64_t> result() const { return m_result; }
    virtual void setResult(std::optional<std::int64_t> value) { m_result = value; }
    virtual void modifyResult(const FieldChange<std::optional<std::int64_t>>& change) { change(m_result); }

    // Address of the catalog's banner.
    [[nodiscard]] virtual const std::optional<String>& bannerURL() const { return m_bannerURL; }
    virtual void setBannerURL(std::optional<String> value) { m_bannerURL = std::move(value); }
    virtual void modifyBannerURL(const FieldChange<std::optional<String>>& change) { change(m_bannerURL); }

    // Product name.
    [[nodiscard]] virtual const std::optional<String>& product() const { return m_product; }
    virtual void setProduct(std::optional<String> value) { m_product = std::move(value); }
    virtual void modifyProduct(const FieldChange<std::optional<String>>& change) { change(m_product); }

    // The App Store is switched off.
    [[nodiscard]] virtual std::optional<bool> appStoreDisabled() const { return m_appStoreDisabled; }
    virtual void setAppStoreDisabled(std::optional<bool> value) { m_appStoreDisabled = value; }
    virtual void modifyAppStoreDisabled(const FieldChange<std::optional<bool>>& change) {
        change(m_appStoreDisabled);
    }

    // The catalog's entries, in order.
    [[nodiscard]] virtual const std::optional<std::vector<Ref<AppCatalogApplication>>>& apps() const {
        return m_apps;
    }
    virtual void setApps(std::optional<std::vector<Ref<AppCatalogApplication>>> value) {
        m_apps = std::move(value);
    }
    virtual void
    modifyApps(const FieldChange<std::optional<std::vector<Ref<AppCatalogApplication>>>>& change) {
        change(m_apps);
    }

    // Writes all 5 keys in field order, a null entry for each absent field; each entry of `apps` is archived
    // through its own encodeWithCoder. Cannot fail on the record's side.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    // Starts from init and keeps what a key holds only when it passes the field's acceptance rule; an `apps`
    // array with even one element that is not an AppCatalogApplication leaves `apps` absent. Always yields a
    // record.
    [[nodiscard]] static Ref<AppCatalog> initWithCoder(KeyedUnarchiver& coder);

private:
    std::optional<std::int64_t> m_result;
    std::optional<String> m_bannerURL;
    std::optional<String> m_product;
    std::optional<bool> m_appStoreDisabled;
    std::optional<std::vector<Ref<AppCatalogApplication>>> m_apps;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const AppCatalog& record);

} // namespace agent
