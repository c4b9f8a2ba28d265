// The one entry point that makes every record class known to a ClassRegistry: one line per record.
#include "records/register_records.h"

#include "records/app_catalog_records.h"
#include "records/auth_support_records.h"
#include "records/certificate_records.h"
#include "records/configuration_records.h"
#include "records/content_library_records.h"
#include "records/message_records.h"

namespace agent {
namespace {

// Registers classes one by one and keeps the first failure.
class Registration {
public:
    explicit Registration(platform::ClassRegistry& registry) : m_registry(registry) {}

    template <typename T> Registration& add() {
        if (m_result) {
            m_result = m_registry.registerClass<T>();
        }
        return *this;
    }
    [[nodiscard]] platform::Expected<void> result() const { return m_result; }

private:
    platform::ClassRegistry& m_registry;
    platform::Expected<void> m_result;
};

} // namespace

platform::Expected<void> registerRecordClasses(platform::ClassRegistry& registry) {
    Registration registration(registry);
    // One line per record, e.g. `registration.add<AgentLog>();`, with the record's header included above.
    registration.add<ConfigurationInfo>().add<AgentInfo>().add<NetworkInfo>().add<DeviceInfo>();
    registration.add<AgentLog>().add<NVMessage>().add<RCMessage>();
    registration.add<AuthData>().add<TCStatus>().add<SupportInfo>();
    registration.add<CertificateInfo>();
    registration.add<AppCatalog>().add<AppCatalogApplication>();
    registration.add<ContentFileInfo>().add<FileStatus>();
    return registration.result();
}

} // namespace agent
