// Keyed archives of the app catalog graph (the real AppCatalog and AppCatalogApplication records): encoding,
// decoding and their property-list phases at 1,000, 10,000 and 100,000 entries.
#include "bench/catalog_fields.h"
#include "platform/archive/archive_limits.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "records/app_catalog.h"
#include "records/app_catalog_application.h"
#include "records/register_records.h"

#include <array>
#include <benchmark/benchmark.h>
#include <climits>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using agent::AppCatalog;
using agent::AppCatalogApplication;
using platform::Ref;
using platform::String;

// Each text value is the field's name cut or padded to 8 characters, '-', the entry's index in 6 digits,
// "-abcd": 20 characters.

String text(const std::string& value) {
    return *String::fromUtf8(value);
}

String fieldText(std::string_view field, unsigned index) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%-8.8s-%06u-abcd", std::string(field).c_str(), index);
    return text(buffer);
}

Ref<AppCatalogApplication> makeApplication(unsigned index) {
    auto app = platform::makeRef<AppCatalogApplication>();
    std::array<String, 14> texts;
    for (std::size_t k = 0; k < bench::catalogTextFields.size(); ++k) {
        texts[k] = fieldText(bench::catalogTextFields[k], index);
    }
    app->setType(texts[0]);
    app->setName(texts[1]);
    app->setVersion(texts[2]);
    app->setAppID(texts[3]);
    app->setVendor(texts[4]);
    app->setDesc(texts[5]);
    app->setIconURL(texts[6]);
    app->setPurchaseType(texts[7]);
    app->setCurrency(texts[8]);
    app->setInstallState(texts[9]);
    app->setInstallURL(texts[10]);
    app->setConfigurationUriTemplate(texts[11]);
    app->setApplicationType(texts[12]);
    app->setMinimumOsVersion(texts[13]);
    std::vector<String> screenshots;
    for (int shot = 1; shot <= 3; ++shot) {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "https://s.example/%06u/%d.png", index, shot);
        screenshots.push_back(text(buffer));
    }
    app->setScreenshotURLs(std::move(screenshots));
    app->setPrice(0.99f + static_cast<float>(index % 100));
    app->setMandatory(index % 2 == 0);
    app->setIsPkgWithApp(index % 3 == 0);
    return app;
}

Ref<AppCatalog> makeCatalog(unsigned entries) {
    auto catalog = platform::makeRef<AppCatalog>();
    catalog->setResult(0);
    catalog->setBannerURL(text("https://catalog.example/banner.png"));
    catalog->setProduct(text("Benchmark catalog"));
    catalog->setAppStoreDisabled(false);
    std::vector<Ref<AppCatalogApplication>> apps;
    apps.reserve(entries);
    for (unsigned i = 0; i < entries; ++i) {
        apps.push_back(makeApplication(i));
    }
    catalog->setApps(std::move(apps));
    return catalog;
}

// Whether two applications hold the same values, field by field.
bool sameApplication(const AppCatalogApplication& a, const AppCatalogApplication& b) {
    return a.type() == b.type() && a.name() == b.name() && a.version() == b.version() &&
           a.appID() == b.appID() && a.vendor() == b.vendor() && a.desc() == b.desc() &&
           a.iconURL() == b.iconURL() && a.screenshotURLs() == b.screenshotURLs() &&
           a.purchaseType() == b.purchaseType() && a.price() == b.price() && a.currency() == b.currency() &&
           a.mandatory() == b.mandatory() && a.installState() == b.installState() &&
           a.installURL() == b.installURL() && a.configurationUriTemplate() == b.configurationUriTemplate() &&
           a.applicationType() == b.applicationType() && a.minimumOsVersion() == b.minimumOsVersion() &&
           a.isPkgWithApp() == b.isPkgWithApp();
}

// The default limits stop at a million decoded objects; the 100,000-entry catalog holds two million (20 per
// entry), so the benchmark, which knows its input, raises that bound for every size alike.
platform::ArchiveLimits catalogLimits() {
    platform::ArchiveLimits limits;
    limits.maxDecodedObjects = 4'000'000;
    // The 100,000-entry catalog (99 MB) materialises well past the 16 MiB a receiving process allows.
    limits.maxDecodedBytes = 4ULL << 30;
    return limits;
}

// One catalog per size, made and archived once, with the registry that decodes it.
struct Fixture {
    Ref<AppCatalog> catalog;
    std::vector<std::byte> archive;
    platform::ClassRegistry registry;
    std::string problem; // non-empty when the archive does not decode back to the catalog
};

Fixture& fixture(unsigned entries) {
    static std::map<unsigned, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[entries];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    f.catalog = makeCatalog(entries);
    if (!platform::registerPlatformClasses(f.registry) || !agent::registerRecordClasses(f.registry)) {
        f.problem = "class registration failed";
        return f;
    }
    auto archive = platform::KeyedArchiver::archivedData(f.catalog);
    if (!archive) {
        f.problem = "encoding failed: " + archive.error().describe();
        return f;
    }
    f.archive = std::move(*archive);
    auto decoded = platform::KeyedUnarchiver::unarchivedObjectOfClass<AppCatalog>(f.registry, f.archive,
                                                                                  catalogLimits());
    if (!decoded) {
        f.problem = "decoding failed: " + decoded.error().describe();
        return f;
    }
    const auto& apps = (*decoded)->apps();
    if (!apps || apps->size() != entries) {
        f.problem = "the decoded catalog lost entries";
        return f;
    }
    for (unsigned i = 0; i < entries; ++i) {
        if (!sameApplication(*(*apps)[i], *(*f.catalog->apps())[i])) {
            f.problem = "entry " + std::to_string(i) + " decoded differently";
            return f;
        }
    }
    return f;
}

// The fixture of `entries`, or nothing when it could not be made (the benchmark is then marked as skipped).
Fixture* readyFixture(benchmark::State& state, unsigned entries) {
    Fixture& f = fixture(entries);
    if (!f.problem.empty()) {
        state.SkipWithError(f.problem.c_str());
        return nullptr;
    }
    return &f;
}

void addCounters(benchmark::State& state, const Fixture& f, unsigned entries) {
    state.counters["entries"] = entries;
    state.counters["archive_bytes"] = static_cast<double>(f.archive.size());
    // Time per entry (the counter is inverted into seconds per entry).
    state.counters["per_entry"] = benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

// The whole encode: records to archive bytes.
void catalogEncode(benchmark::State& state) {
    const auto entries = static_cast<unsigned>(state.range(0));
    Fixture* ready = readyFixture(state, entries);
    if (ready == nullptr) {
        return;
    }
    Fixture& f = *ready;
    for (auto _ : state) {
        auto archive = platform::KeyedArchiver::archivedData(f.catalog);
        benchmark::DoNotOptimize(archive);
    }
    addCounters(state, f, entries);
}

// The whole decode as a receiving process does it: bytes to records, with secure decoding.
void catalogDecode(benchmark::State& state) {
    const auto entries = static_cast<unsigned>(state.range(0));
    Fixture* ready = readyFixture(state, entries);
    if (ready == nullptr) {
        return;
    }
    Fixture& f = *ready;
    const platform::ArchiveLimits limits = catalogLimits();
    for (auto _ : state) {
        auto catalog =
            platform::KeyedUnarchiver::unarchivedObjectOfClass<AppCatalog>(f.registry, f.archive, limits);
        benchmark::DoNotOptimize(catalog);
    }
    addCounters(state, f, entries);
}

// The property-list phase of decoding alone: archive bytes to a property-list document.
void catalogPlistRead(benchmark::State& state) {
    const auto entries = static_cast<unsigned>(state.range(0));
    Fixture* ready = readyFixture(state, entries);
    if (ready == nullptr) {
        return;
    }
    Fixture& f = *ready;
    for (auto _ : state) {
        auto document = platform::plist::readBinaryPlist(f.archive);
        benchmark::DoNotOptimize(document);
    }
    addCounters(state, f, entries);
}

// The property-list phase of encoding alone: a document of the archive to bytes.
void catalogPlistWrite(benchmark::State& state) {
    const auto entries = static_cast<unsigned>(state.range(0));
    Fixture* ready = readyFixture(state, entries);
    if (ready == nullptr) {
        return;
    }
    Fixture& f = *ready;
    auto document = platform::plist::readBinaryPlist(f.archive);
    if (!document) {
        state.SkipWithError(document.error().describe().c_str());
        return;
    }
    for (auto _ : state) {
        auto bytes = platform::plist::writeBinaryPlist(*document);
        benchmark::DoNotOptimize(bytes);
    }
    addCounters(state, f, entries);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(catalogEncode)->Apply(sizes);
BENCHMARK(catalogDecode)->Apply(sizes);
BENCHMARK(catalogPlistRead)->Apply(sizes);
BENCHMARK(catalogPlistWrite)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
    // The 100,000-entry runs allocate and free some 200 MB per iteration. By default glibc hands freed memory
    // back to the kernel and takes large blocks straight from it, so every such iteration would also pay
    // for faulting that memory in again, a cost that varies several-fold from one moment to the next on a
    // virtual machine, while the 1,000-entry runs reuse a warm heap. Keeping the heap makes every size
    // measure the codec alone, as a long-running process that decodes repeatedly sees it.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_MAX, 0); // no block of its own from the kernel, however large
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
