// Fuzz target: decodes arbitrary bytes as a keyed archive, the root untyped with every known class
// registered, then writes what it got back and reads that again. The classes that read their keys by position
// are decoded a second time registered without their key tables, looking each key up by name: both must give
// the same objects (the same archive written back) or the same error.
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "records/register_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

const platform::ClassRegistry& registry() {
    static const platform::ClassRegistry* const made = [] {
        auto* instance = new platform::ClassRegistry();
        if (!platform::registerPlatformClasses(*instance) || !agent::registerRecordClasses(*instance)) {
            std::abort(); // a broken registration is a bug in the target, not a finding
        }
        return instance;
    }();
    return *made;
}

// registry() with every class that reads its keys by position registered without its table.
const platform::ClassRegistry& tablelessRegistry() {
    static const platform::ClassRegistry* const made = [] {
        auto* instance = new platform::ClassRegistry();
        for (const auto& name : registry().classNames()) {
            platform::ClassDescription description = *registry().find(name);
            description.archivedKeys = {};
            if (!instance->registerClass(std::move(description))) {
                std::abort();
            }
        }
        return instance;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    // The default byte budget, as a receiving process has it; inputs up to 256 KiB (run with
    // -max_len=262144 -rss_limit_mb=256 and ASAN_OPTIONS=quarantine_size_mb=64, so that the memory limit
    // measures the decoder rather than the sanitizer's store of freed blocks).
    platform::ArchiveLimits limits;
    limits.plist.maxInputBytes = 256 * 1024;
    limits.maxDecodedObjects = 100000;
    const auto root = platform::KeyedUnarchiver::unarchivedObject(registry(), bytes, limits);
    const auto byName = platform::KeyedUnarchiver::unarchivedObject(tablelessRegistry(), bytes, limits);
    if (root.hasValue() != byName.hasValue()) {
        std::abort();
    }
    if (!root) {
        if (root.error().code != byName.error().code || root.error().message != byName.error().message) {
            std::abort();
        }
        return 0;
    }
    // Whatever decodes must archive again, and that archive must decode.
    const auto again = platform::KeyedArchiver::archivedData(*root);
    if (!again) {
        std::abort();
    }
    const auto againByName = platform::KeyedArchiver::archivedData(*byName);
    if (!againByName || *againByName != *again) {
        std::abort();
    }
    if (!platform::KeyedUnarchiver::unarchivedObject(registry(), *again, limits)) {
        std::abort();
    }
    // And the typed entry point must hold up on the same input.
    static_cast<void>(platform::KeyedUnarchiver::unarchivedObjectOfClasses(
        registry(), {"NSArray", "NSDictionary", "NSString", "NSNumber"}, bytes, limits));
    return 0;
}
