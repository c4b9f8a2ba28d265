// Finds the describeFields of a record class from an object of any class: one line per record.
#include "records/record_fields.h"

#include "records/app_catalog_records.h"
#include "records/auth_support_records.h"
#include "records/certificate_records.h"
#include "records/configuration_records.h"
#include "records/content_library_records.h"
#include "records/message_records.h"

namespace agent {
namespace {

// Describes `object` when it is an R; keeps the first description found.
class Description {
public:
    explicit Description(const platform::Object& object) : m_object(object) {}

    template <typename R> Description& add() {
        if (!m_fields) {
            if (const auto* record = dynamic_cast<const R*>(&m_object)) {
                m_fields = describeFields(*record);
            }
        }
        return *this;
    }
    [[nodiscard]] std::optional<RecordFields> result() && { return std::move(m_fields); }

private:
    const platform::Object& m_object;
    std::optional<RecordFields> m_fields;
};

} // namespace

std::optional<RecordFields> describeRecord(const platform::Object& object) {
    Description description(object);
    description.add<ConfigurationInfo>().add<AgentInfo>().add<NetworkInfo>().add<DeviceInfo>();
    description.add<AgentLog>().add<NVMessage>().add<RCMessage>();
    description.add<AuthData>().add<TCStatus>().add<SupportInfo>();
    description.add<CertificateInfo>();
    description.add<AppCatalog>().add<AppCatalogApplication>();
    description.add<ContentFileInfo>().add<FileStatus>();
    return std::move(description).result();
}

} // namespace agent
