// Tests against an independent implementation, Python's plistlib: it reads what we write, we read what it
// writes, both read Apple's files alike, and for what both can express we write the same bytes it does.
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "tests/platform/plist/plist_test_support.h"
#include "tests/support/shared_fixtures.h"

#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace {

using platform::plist::Document;
using platform::plist::DocumentBuilder;
using platform::plist::ObjectIndex;
using platform::plist::readBinaryPlist;
using platform::plist::writeBinaryPlist;
using plist_test::canonical;
using plist_test::runPython;

class PlistlibInterop : public testing::Test {
protected:
    void SetUp() override {
        if (!plist_test::havePython()) {
            GTEST_SKIP() << "python3 with plistlib is not available";
        }
    }
};

// A document of every kind Python can represent (it has no null, set or 4-byte real of its own).
Document everyKind() {
    DocumentBuilder b;
    const auto leaf = b.addString("shared");
    std::vector<ObjectIndex> keys = {b.addString("ints"), b.addString("reals"), b.addString("text"),
                                     b.addString("misc")};
    const std::array<ObjectIndex, 9> ints{b.addInteger(0),
                                          b.addInteger(255),
                                          b.addInteger(256),
                                          b.addInteger(65536),
                                          b.addInteger(-1),
                                          b.addInteger(std::numeric_limits<std::int64_t>::min()),
                                          b.addInteger(std::numeric_limits<std::int64_t>::max()),
                                          b.addUnsigned(0x8000000000000000ull),
                                          b.addUnsigned(std::numeric_limits<std::uint64_t>::max())};
    const std::array<ObjectIndex, 4> reals{b.addReal(0.1), b.addReal(1.0), b.addReal(-2.5e-300),
                                           b.addReal(1e300)};
    const std::array<ObjectIndex, 6> text{b.addString(""),
                                          b.addString("fifteen chars!!"),
                                          b.addString("\xC3\xA9t\xC3\xA9"),
                                          b.addString("\xF0\x9F\x98\x80 smile"),
                                          b.addString(std::string("nul\0", 4)),
                                          leaf};
    const std::array<ObjectIndex, 7> misc{
        b.addBoolean(true), b.addBoolean(false),    b.addData({}), b.addData(plist_test::fromHex("0001feff")),
        b.addUid(7),        b.addDate(-31622400.0), leaf};
    std::vector<ObjectIndex> values = {b.addArray(ints), b.addArray(reals), b.addArray(text),
                                       b.addArray(misc)};
    b.setRoot(b.addDictionary(keys, values));
    auto doc = b.finish();
    EXPECT_TRUE(doc) << doc.error().describe();
    return doc ? std::move(*doc) : Document();
}

TEST_F(PlistlibInterop, PlistlibReadsWhatWeWrite) {
    const Document doc = everyKind();
    const auto path = plist_test::scratchFile("ours.plist");
    plist_test::writeFile(path, writeBinaryPlist(doc));
    const auto theirs = runPython(plist_test::pythonCanonicalScript(), {path.string()});
    ASSERT_TRUE(theirs) << "plistlib failed to load our file";
    EXPECT_EQ(*theirs, canonical(doc) + "\n");

    // The values whose encodings are easiest to get wrong, asserted in Python's own terms.
    const auto checks = runPython(R"PY(
import datetime, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    v = plistlib.load(f)
assert v['ints'][5] == -2**63, v['ints'][5]
assert v['ints'][7] == 2**63, v['ints'][7]
assert v['ints'][8] == 2**64 - 1, v['ints'][8]
assert v['reals'][0] == 0.1 and isinstance(v['reals'][1], float)
assert v['text'][3] == '\U0001F600 smile'
assert v['text'][4] == 'nul\x00'
assert v['misc'][4] == plistlib.UID(7)
assert v['misc'][5] == datetime.datetime(2000, 1, 1), v['misc'][5]
print('ok')
)PY",
                                  {path.string()});
    ASSERT_TRUE(checks) << "a plistlib assertion failed";
    EXPECT_EQ(*checks, "ok\n");
}

TEST_F(PlistlibInterop, FloatsArePlistlibDoublesOfTheSameValue) {
    DocumentBuilder b;
    b.setRoot(b.addArray(std::array<ObjectIndex, 2>{b.addFloat32(0.1f), b.addFloat32(3.5f)}));
    const auto path = plist_test::scratchFile("floats.plist");
    plist_test::writeFile(path, writeBinaryPlist(std::move(*b.finish())));
    const auto out = runPython(R"PY(
import plistlib, struct, sys
with open(sys.argv[1], 'rb') as f:
    v = plistlib.load(f)
print(v[0] == struct.unpack('>f', struct.pack('>f', 0.1))[0], v[1])
)PY",
                               {path.string()});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "True 3.5\n");
}

TEST_F(PlistlibInterop, WeReadWhatPlistlibWrites) {
    const auto path = plist_test::scratchFile("theirs.plist");
    const auto written = runPython(R"PY(
import datetime, plistlib, sys
shared = ['x'] * 3
value = {
    'ints': [0, 1, 255, 256, 2**16, 2**32, 2**63 - 1, 2**63, 2**64 - 1, -1, -2**63],
    'reals': [0.0, -0.0, 0.1, 1e308, float('inf')],
    'text': ['', 'ascii', 'caf\u00e9', '\U0001F600', 'a' * 300],
    'data': [b'', bytes(range(256))],
    'misc': [True, False, plistlib.UID(0), plistlib.UID(2**32 - 1), datetime.datetime(1999, 12, 31, 23, 59, 59)],
    'shared': [shared, shared],
    'many': list(range(300)),
}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
)PY",
                                   {path.string()});
    ASSERT_TRUE(written) << "plistlib failed to write";
    auto doc = readBinaryPlist(plist_test::readFile(path));
    ASSERT_TRUE(doc) << doc.error().describe();
    const auto theirs = runPython(plist_test::pythonCanonicalScript(), {path.string()});
    ASSERT_TRUE(theirs);
    EXPECT_EQ(canonical(*doc) + "\n", *theirs);
}

TEST_F(PlistlibInterop, SameBytesAsPlistlibForWhatBothExpress) {
    // plistlib follows the same flattening as Apple's writer: pre-order from the root, keys before values,
    // equal scalars once, the same width rules. Booleans, reals and strings are uniqued by value there too.
    DocumentBuilder b;
    std::vector<ObjectIndex> apps;
    for (int i = 0; i < 40; ++i) {
        std::array<ObjectIndex, 5> keys{b.addString("name"), b.addString("price"), b.addString("free"),
                                        b.addString("tags"), b.addString("size")};
        std::array<ObjectIndex, 5> values{b.addString("App \xE2\x84\x96" + std::to_string(i)),
                                          b.addReal(0.99 + i), b.addBoolean(i % 2 == 0),
                                          b.addArray(std::array<ObjectIndex, 2>{
                                              b.addString("tag"), b.addString("t" + std::to_string(i % 3))}),
                                          b.addInteger(static_cast<std::int64_t>(i) * 100000 - 2000000)};
        apps.push_back(b.addDictionary(keys, values));
    }
    b.setRoot(b.addArray(apps));
    const auto ours = writeBinaryPlist(std::move(*b.finish()));

    const auto path = plist_test::scratchFile("python-bytes.plist");
    const auto done = runPython(R"PY(
import plistlib, sys
apps = [{'name': 'App \u2116%d' % i, 'price': 0.99 + i, 'free': i % 2 == 0, 'tags': ['tag', 't%d' % (i % 3)],
         'size': i * 100000 - 2000000} for i in range(40)]
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(apps, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
)PY",
                                {path.string()});
    ASSERT_TRUE(done);
    const auto theirs = plist_test::readFile(path);
    EXPECT_EQ(plist_test::toHex(ours), plist_test::toHex(theirs));
}

TEST_F(PlistlibInterop, AppleFixturesReadAlike) {
    const auto folder = test_support::appleFixtureFolder();
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << folder << " is absent";
    }
    std::vector<std::string> paths;
    std::string ours;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md") {
            continue;
        }
        auto doc = readBinaryPlist(plist_test::readFile(entry.path()));
        ASSERT_TRUE(doc) << entry.path().filename();
        paths.push_back(entry.path().string());
        ours += canonical(*doc) + "\n";
    }
    // One interpreter for all files: starting Python is the slow part.
    const auto theirs = runPython(plist_test::pythonCanonicalScript(), paths);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(ours, *theirs);
}

} // namespace
