// Speed of the property-list layer alone on a catalog-shaped keyed archive: our reader and writer beside
// Debian's libplist in the same process. Also a one-shot reader for peak-memory measurements.
//
//   plist_bench [--entries=N] [--input=FILE] [benchmark flags]   run the benchmarks
//   plist_bench --write-archive=FILE [--entries=N]                 write the catalog archive and exit
//   plist_bench --read-once=FILE                                   read FILE once, print the outcome and peak
//   RSS
#include "bench/catalog_fields.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <plist/plist.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

using platform::plist::Document;
using platform::plist::DocumentBuilder;
using platform::plist::ObjectIndex;

// Builds the document a keyed archiver makes of an "AppCatalog" whose "apps" array holds `entries`
// "AppCatalogApplication" objects (14 strings of 20 characters, a float "price", two Booleans, an array of
// three strings), the way Apple's archiver lays it out: `$objects` in encoding order, each object dictionary
// before its children, class dictionaries after their first instance, one UID object per reference, the two
// Boolean numbers shared.
class CatalogArchive {
public:
    explicit CatalogArchive(unsigned entries) : m_entries(entries) {}

    Document build() {
        const ObjectIndex root = m_b.reserveDictionary();
        m_objects = m_b.reserveArray();
        push(m_b.addString("$null"));

        const ObjectIndex catalog = m_b.reserveDictionary();
        const std::uint32_t catalogUid = push(catalog);
        entry(catalog, "result", uidOf(push(m_b.addInteger(0))));
        entry(catalog, "bannerURL", uidOf(push(m_b.addString("https://banner.example/catalog.png"))));
        entry(catalog, "product", uidOf(push(m_b.addString("Example Product"))));
        entry(catalog, "appStoreDisabled", uidOf(boolean(false)));
        const ObjectIndex appsArray = m_b.reserveDictionary();
        entry(catalog, "apps", uidOf(push(appsArray)));
        const ObjectIndex appsList = m_b.reserveArray();
        for (unsigned i = 0; i < m_entries; ++i) {
            m_b.appendElement(appsList, uidOf(application(i)));
        }
        entry(appsArray, "NS.objects", appsList);
        entry(appsArray, "$class", uidOf(classUid("NSArray", m_arrayClass)));
        entry(catalog, "$class", uidOf(classUid("AppCatalog", m_catalogClass)));

        m_b.appendEntry(root, m_b.addString("$version"), m_b.addInteger(100000));
        m_b.appendEntry(root, m_b.addString("$archiver"), m_b.addString("NSKeyedArchiver"));
        const ObjectIndex top = m_b.reserveDictionary();
        m_b.appendEntry(top, m_b.addString("root"), uidOf(catalogUid));
        m_b.appendEntry(root, m_b.addString("$top"), top);
        m_b.appendEntry(root, m_b.addString("$objects"), m_objects);
        m_b.setRoot(root);
        auto doc = m_b.finish();
        if (!doc) {
            std::fprintf(stderr, "catalog: %s\n", doc.error().describe().c_str());
            std::exit(1);
        }
        return std::move(*doc);
    }

private:
    std::uint32_t push(ObjectIndex value) {
        m_b.appendElement(m_objects, value);
        return m_next++;
    }
    ObjectIndex uidOf(std::uint32_t uid) { return m_b.addUid(uid); }
    ObjectIndex key(const std::string& name) {
        // An archiver keeps one string per key name; the writer would unique equal strings anyway.
        auto [it, inserted] = m_keys.try_emplace(name, 0);
        if (inserted) {
            it->second = m_b.addString(name);
        }
        return it->second;
    }
    void entry(ObjectIndex dictionary, const std::string& name, ObjectIndex value) {
        m_b.appendEntry(dictionary, key(name), value);
    }
    std::uint32_t boolean(bool value) {
        std::uint32_t& uid = value ? m_trueUid : m_falseUid;
        if (uid == 0) {
            uid = push(m_b.addBoolean(value));
        }
        return uid;
    }
    std::uint32_t classUid(const char* name, std::uint32_t& cached) {
        if (cached == 0) {
            const ObjectIndex dictionary = m_b.reserveDictionary();
            cached = push(dictionary);
            m_b.appendEntry(dictionary, key("$classname"), m_b.addString(name));
            const std::array<ObjectIndex, 2> chain{m_b.addString(name), m_b.addString("NSObject")};
            m_b.appendEntry(dictionary, key("$classes"), m_b.addArray(chain));
        }
        return cached;
    }

    std::uint32_t application(unsigned index) {
        const ObjectIndex object = m_b.reserveDictionary();
        const std::uint32_t uid = push(object);
        std::array<char, 64> text{};
        auto stringField = [&](unsigned k) {
            const std::string field(bench::catalogTextFields[k]);
            std::snprintf(text.data(), text.size(), "%-8.8s-%06u-abcd", field.c_str(), index);
            entry(object, field, uidOf(push(m_b.addString(text.data()))));
        };
        for (unsigned k = 0; k < 7; ++k) {
            stringField(k);
        }
        const ObjectIndex urls = m_b.reserveDictionary();
        entry(object, "screenshotURLs", uidOf(push(urls)));
        const ObjectIndex urlList = m_b.reserveArray();
        for (unsigned n = 1; n <= 3; ++n) {
            std::snprintf(text.data(), text.size(), "https://s.example/%06u/%u.png", index, n);
            m_b.appendElement(urlList, uidOf(push(m_b.addString(text.data()))));
        }
        entry(urls, "NS.objects", urlList);
        entry(urls, "$class", uidOf(classUid("NSArray", m_arrayClass)));
        stringField(7);
        entry(object, "price", uidOf(push(m_b.addFloat32(0.99f + static_cast<float>(index % 100)))));
        stringField(8);
        entry(object, "mandatory", uidOf(boolean(index % 2 == 0)));
        for (unsigned k = 9; k < 14; ++k) {
            stringField(k);
        }
        entry(object, "isPkgWithApp", uidOf(boolean(index % 3 == 0)));
        entry(object, "$class", uidOf(classUid("AppCatalogApplication", m_applicationClass)));
        return uid;
    }

    unsigned m_entries;
    DocumentBuilder m_b;
    ObjectIndex m_objects = 0;
    std::uint32_t m_next = 0;
    std::uint32_t m_trueUid = 0;
    std::uint32_t m_falseUid = 0;
    std::uint32_t m_arrayClass = 0;
    std::uint32_t m_catalogClass = 0;
    std::uint32_t m_applicationClass = 0;
    std::map<std::string, ObjectIndex> m_keys;
};

std::vector<std::byte> g_bytes;
Document g_document;

std::vector<std::byte> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(1);
    }
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

void readOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = platform::plist::readBinaryPlist(g_bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

void readLibplist(benchmark::State& state) {
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(g_bytes.data()),
                       static_cast<std::uint32_t>(g_bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

void writeOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = platform::plist::writeBinaryPlist(g_document);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

void writeLibplist(benchmark::State& state) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(g_bytes.data()), static_cast<std::uint32_t>(g_bytes.size()),
                   &root);
    for (auto _ : state) {
        char* out = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        benchmark::DoNotOptimize(out);
        plist_to_bin_free(out);
    }
    plist_free(root);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

void buildCatalog(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = CatalogArchive(static_cast<unsigned>(state.range(0))).build();
        benchmark::DoNotOptimize(doc);
    }
}

long peakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Takes `--name=value` out of argv, so that Google Benchmark sees only its own flags.
const char* takeFlag(int& argc, char** argv, std::string_view name) {
    const std::string prefix = "--" + std::string(name) + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            const char* value = argv[i] + prefix.size();
            for (int k = i; k + 1 < argc; ++k) {
                argv[k] = argv[k + 1];
            }
            --argc;
            return value;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* path = takeFlag(argc, argv, "read-once")) {
        const long before = peakRssKiB();
        const auto bytes = readFile(path);
        auto doc = platform::plist::readBinaryPlist(bytes);
        std::printf("%s: %zu bytes, %s, peak RSS %ld KiB (before reading %ld KiB)\n", path, bytes.size(),
                    doc ? ("read " + std::to_string(doc->size()) + " objects").c_str()
                        : doc.error().code.c_str(),
                    peakRssKiB(), before);
        return 0;
    }
    const char* entriesFlag = takeFlag(argc, argv, "entries");
    const unsigned entries = entriesFlag != nullptr ? static_cast<unsigned>(std::stoul(entriesFlag)) : 1000;
    if (const char* input = takeFlag(argc, argv, "input")) {
        g_bytes = readFile(input);
        auto doc = platform::plist::readBinaryPlist(g_bytes);
        if (!doc) {
            std::fprintf(stderr, "%s: %s\n", input, doc.error().describe().c_str());
            return 1;
        }
        g_document = std::move(*doc);
    } else {
        g_document = CatalogArchive(entries).build();
        g_bytes = platform::plist::writeBinaryPlist(g_document);
    }
    if (const char* output = takeFlag(argc, argv, "write-archive")) {
        std::ofstream out(output, std::ios::binary);
        out.write(reinterpret_cast<const char*>(g_bytes.data()),
                  static_cast<std::streamsize>(g_bytes.size()));
        std::printf("%s: %zu bytes, %zu document objects\n", output, g_bytes.size(), g_document.size());
        return out ? 0 : 1;
    }

    benchmark::RegisterBenchmark("read/ours", readOurs);
    benchmark::RegisterBenchmark("read/libplist", readLibplist);
    benchmark::RegisterBenchmark("write/ours", writeOurs);
    benchmark::RegisterBenchmark("write/libplist", writeLibplist);
    benchmark::RegisterBenchmark("build/catalog", buildCatalog)->Arg(static_cast<std::int64_t>(entries));
    benchmark::AddCustomContext("archive_bytes", std::to_string(g_bytes.size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
