// AppCatalog: its archive form and its untyped decoding.
#include "records/app_catalog.h"

namespace agent {

void AppCatalog::encodeWithCoder(KeyedArchiver& coder) const {
    encodeInt64(coder, result(), "result");
    encodeText(coder, bannerURL(), "bannerURL");
    encodeText(coder, product(), "product");
    encodeBoolean(coder, appStoreDisabled(), "appStoreDisabled");
    encodeRecordList(coder, apps(), "apps");
}

Ref<AppCatalog> AppCatalog::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<AppCatalog>();
    record->setResult(readInt64(coder, "result"));
    record->setBannerURL(readText(coder, "bannerURL"));
    record->setProduct(readText(coder, "product"));
    record->setAppStoreDisabled(readBoolean(coder, "appStoreDisabled"));
    record->setApps(readRecordList<AppCatalogApplication>(coder, "apps"));
    return record;
}

RecordFields describeFields(const AppCatalog& record) {
    return RecordFields{AppCatalog::runtimeClassName,
                        {
                            {"result", fieldValue(record.result())},
                            {"bannerURL", fieldValue(record.bannerURL())},
                            {"product", fieldValue(record.product())},
                            {"appStoreDisabled", fieldValue(record.appStoreDisabled())},
                            {"apps", fieldValue(record.apps())},
                        }};
}

} // namespace agent
