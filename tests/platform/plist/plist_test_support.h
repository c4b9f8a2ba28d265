// Helpers shared by the property-list tests (header-only: the test glob takes only *_test.cpp files): hand
// assembly of bplist00 files, a canonical text form of a document, and running Python's plistlib.
#pragma once

#include "platform/plist/plist_document.h"

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace plist_test {

using Bytes = std::vector<std::byte>;

using platform::plist::Document;
using platform::plist::Kind;
using platform::plist::ObjectIndex;

inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (const int value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

inline Bytes bytesOf(const std::string& text) {
    Bytes out;
    for (const char c : text) {
        out.push_back(static_cast<std::byte>(c));
    }
    return out;
}

inline Bytes fromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::byte>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::byte b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0xF]);
    }
    return out;
}

inline unsigned widthFor(std::uint64_t value) {
    unsigned width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) {
        ++width;
    }
    return width;
}

inline void putBigEndian(Bytes& out, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        out.push_back(static_cast<std::byte>(value >> (8 * (width - 1 - i))));
    }
}

// Fields of the trailer that a hostile file sets by hand; whatever is empty is computed.
struct Trailer {
    std::optional<std::uint8_t> offsetSize;
    std::optional<std::uint8_t> refSize;
    std::optional<std::uint64_t> numObjects;
    std::optional<std::uint64_t> topObject;
    std::optional<std::uint64_t> tableOffset;
};

// A bplist00 file holding `objects` (each the raw bytes of one object, references already encoded) in that
// order, its offset table (entries of the narrowest width, or `trailer.offsetSize`), and a trailer. The
// offsets of `offsetOverrides` replace the computed ones, index by index.
inline Bytes assemble(const std::vector<Bytes>& objects, const Trailer& trailer = {},
                      const std::vector<std::pair<std::size_t, std::uint64_t>>& offsetOverrides = {}) {
    Bytes out = bytesOf(std::string("bplist00"));
    std::vector<std::uint64_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    for (const auto& [index, offset] : offsetOverrides) {
        offsets.at(index) = offset;
    }
    const std::uint64_t tableOffset = out.size();
    const unsigned offsetSize = trailer.offsetSize.value_or(static_cast<std::uint8_t>(widthFor(tableOffset)));
    for (const std::uint64_t offset : offsets) {
        putBigEndian(out, offset, offsetSize);
    }
    out.insert(out.end(), 6, std::byte{0});
    out.push_back(static_cast<std::byte>(offsetSize));
    out.push_back(static_cast<std::byte>(trailer.refSize.value_or(widthFor(objects.size()))));
    putBigEndian(out, trailer.numObjects.value_or(objects.size()), 8);
    putBigEndian(out, trailer.topObject.value_or(0), 8);
    putBigEndian(out, trailer.tableOffset.value_or(tableOffset), 8);
    return out;
}

inline void jsonString(std::string_view text, std::string& out) {
    out.push_back('"');
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            std::array<char, 8> buffer{};
            std::snprintf(buffer.data(), buffer.size(), "\\u%04x", u);
            out += buffer.data();
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

inline std::string hexBits(double value) {
    std::array<char, 20> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return buffer.data();
}

// Recursive on purpose: test documents are shallow, and the form must mirror the Python one exactly.
inline void canonicalOf(const Document& d, ObjectIndex i, std::string& out) {
    switch (d.kind(i)) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Boolean:
        out += d.boolean(i) ? "true" : "false";
        break;
    case Kind::Integer: {
        const auto value = d.integer(i);
        out += "i:" + (value.isNegative ? std::to_string(value.signedValue())
                                        : std::to_string(value.unsignedValue()));
        break;
    }
    case Kind::Real:
        out += "r:" + hexBits(d.real(i).value);
        break;
    case Kind::Date:
        out += "t:" + std::to_string(std::llround(d.date(i) * 1e6));
        break;
    case Kind::Data:
        out += "d:" + toHex(Bytes(d.data(i).begin(), d.data(i).end()));
        break;
    case Kind::String:
        out += "s:";
        jsonString(d.string(i), out);
        break;
    case Kind::Uid:
        out += "u:" + std::to_string(d.uid(i));
        break;
    case Kind::Array:
    case Kind::Set: {
        out += "[";
        bool first = true;
        for (const ObjectIndex child : d.children(i)) {
            out += first ? "" : ",";
            first = false;
            canonicalOf(d, child, out);
        }
        out += "]";
        break;
    }
    case Kind::Dictionary: {
        out += "{";
        const auto keys = d.dictionaryKeys(i);
        const auto values = d.dictionaryValues(i);
        for (std::size_t n = 0; n < keys.size(); ++n) {
            out += n == 0 ? "" : ",";
            canonicalOf(d, keys[n], out);
            out += "=";
            canonicalOf(d, values[n], out);
        }
        out += "}";
        break;
    }
    }
}

// A canonical, typed text form of the tree under the root; Python's plistlib yields the same form through
// pythonCanonicalScript(). Reals print as the hex bits of the double, so 4-byte reals print widened.
inline std::string canonical(const Document& document) {
    std::string out;
    if (document.size() != 0) {
        canonicalOf(document, document.root(), out);
    }
    return out;
}

// Python source defining canonical(value) with the same output as canonical() above; run as a program it
// prints the canonical form of each binary plist file named on its command line, one line each.
inline const char* pythonCanonicalScript() {
    return R"PY(
import datetime, plistlib, struct, sys

EPOCH = datetime.datetime(2001, 1, 1)

def jstr(s):
    out = ['"']
    for c in s:
        if c in '"\\':
            out.append('\\' + c)
        elif ord(c) < 0x20:
            out.append('\\u%04x' % ord(c))
        else:
            out.append(c)
    out.append('"')
    return ''.join(out)

def canonical(v):
    if v is None:
        return 'null'
    if isinstance(v, bool):
        return 'true' if v else 'false'
    if isinstance(v, int):
        return 'i:%d' % v
    if isinstance(v, float):
        return 'r:' + struct.pack('>d', v).hex()
    if isinstance(v, datetime.datetime):
        delta = v - EPOCH
        return 't:%d' % ((delta.days * 86400 + delta.seconds) * 1000000 + delta.microseconds)
    if isinstance(v, (bytes, bytearray)):
        return 'd:' + bytes(v).hex()
    if isinstance(v, str):
        return 's:' + jstr(v)
    if isinstance(v, plistlib.UID):
        return 'u:%d' % v.data
    if isinstance(v, list):
        return '[' + ','.join(canonical(x) for x in v) + ']'
    if isinstance(v, dict):
        return '{' + ','.join(canonical(k) + '=' + canonical(x) for k, x in v.items()) + '}'
    raise TypeError(type(v))

if __name__ == '__main__':
    for path in sys.argv[1:]:
        with open(path, 'rb') as f:
            sys.stdout.write(canonical(plistlib.load(f, fmt=plistlib.FMT_BINARY)) + '\n')
)PY";
}

std::filesystem::path scratchFile(const std::string& name);

// Runs python3 with `script` and `arguments`; returns its standard output, or nothing when it exits non-zero.
std::optional<std::string> runPython(const std::string& script, const std::vector<std::string>& arguments);

// Whether a `python3` able to import plistlib is on the PATH.
inline bool havePython() {
    static const bool available = runPython("import plistlib", {}).has_value();
    return available;
}

inline std::optional<std::string> runPython(const std::string& script,
                                            const std::vector<std::string>& arguments) {
    const auto scriptPath = scratchFile("script.py");
    {
        std::ofstream out(scriptPath);
        out << script;
    }
    std::string command = "python3 '" + scriptPath.string() + "'";
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'"; // test-controlled paths without quotes
    }
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    if (::pclose(pipe) != 0) {
        return std::nullopt;
    }
    return output;
}

// A scratch folder for this test process, removed when the process ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() / ("plist-tests-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// A fresh path in the scratch folder.
inline std::filesystem::path scratchFile(const std::string& name) {
    static ScratchFolder folder;
    static int counter = 0;
    return folder.path / (std::to_string(++counter) + "-" + name);
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytesOf(text);
}

} // namespace plist_test
