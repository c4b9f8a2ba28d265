// Golden archives: for every record, what the archiver writes for the fully populated builder is byte for
// byte tests/golden/<ClassName>.bplist, and that file decodes (secure decoding, only the record's class
// allowed) to the same fields.
#include "tests/records/untyped_record_support.h"

namespace agent::testing {
namespace {

struct GoldenCase {
    std::string_view className;
    std::function<void()> check;
};

template <typename T> GoldenCase golden(Ref<T> (*build)()) {
    return GoldenCase{T::runtimeClassName, [build] { expectGolden(build()); }};
}

TEST(GoldenArchive, EveryRecordArchivesToItsGoldenBytesWhichDecodeToTheSameFields) {
    const GoldenCase cases[] = {
        golden(&fullDeviceInfo),        golden(&fullNetworkInfo),     golden(&fullAgentInfo),
        golden(&fullConfigurationInfo), golden(&fullAgentLog),        golden(&fullNVMessage),
        golden(&fullRCMessage),         golden(&fullAuthData),        golden(&fullTCStatus),
        golden(&fullSupportInfo),       golden(&fullCertificateInfo), golden(&fullAppCatalogApplication),
        golden(&fullAppCatalog),        golden(&fullContentFileInfo), golden(&fullFileStatus),
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.className);
        c.check();
    }
}

} // namespace
} // namespace agent::testing
