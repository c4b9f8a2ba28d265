// Helpers for the keyed-archive tests: hand-built archives, the shared fixtures, and Python's plistlib as an
// independent reader.
#pragma once

#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace archive_test {

using Bytes = std::vector<std::byte>;
using platform::plist::ObjectIndex;

// Builds a keyed archive entry by entry, including archives no correct writer makes.
class ArchiveSketch {
public:
    using Entries = std::initializer_list<std::pair<std::string_view, ObjectIndex>>;

    ArchiveSketch() {
        m_objects.push_back(m_builder.addString("$null"));
        m_root = {{"$version", m_builder.addInteger(100000)},
                  {"$archiver", m_builder.addString("NSKeyedArchiver")},
                  {"$top", ObjectIndex{}},
                  {"$objects", ObjectIndex{}}};
    }

    platform::plist::DocumentBuilder& builder() { return m_builder; }

    ObjectIndex string(std::string_view text) { return m_builder.addString(text); }
    ObjectIndex integer(std::int64_t value) { return m_builder.addInteger(value); }
    ObjectIndex real(double value) { return m_builder.addReal(value); }
    ObjectIndex boolean(bool value) { return m_builder.addBoolean(value); }
    ObjectIndex uid(std::uint32_t value) { return m_builder.addUid(value); }
    ObjectIndex array(std::initializer_list<ObjectIndex> elements) {
        const std::vector<ObjectIndex> list(elements);
        return m_builder.addArray(list);
    }
    ObjectIndex uids(std::initializer_list<std::uint32_t> values) {
        std::vector<ObjectIndex> list;
        for (const auto value : values) {
            list.push_back(uid(value));
        }
        return m_builder.addArray(list);
    }
    ObjectIndex dictionary(Entries entries) {
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (const auto& [key, value] : entries) {
            keys.push_back(string(key));
            values.push_back(value);
        }
        return m_builder.addDictionary(keys, values);
    }

    // Appends an element to $objects; returns its UID.
    std::uint32_t add(ObjectIndex entry) {
        m_objects.push_back(entry);
        return static_cast<std::uint32_t>(m_objects.size() - 1);
    }
    std::uint32_t addString(std::string_view text) { return add(string(text)); }
    std::uint32_t addClass(std::string_view name, std::initializer_list<std::string_view> chain) {
        std::vector<ObjectIndex> names;
        for (const auto link : chain) {
            names.push_back(string(link));
        }
        return add(dictionary({{"$classname", string(name)}, {"$classes", m_builder.addArray(names)}}));
    }
    // An object dictionary: `entries` plus `$class` -> classUid.
    std::uint32_t addObject(std::uint32_t classUid, Entries entries) {
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (const auto& [key, value] : entries) {
            keys.push_back(string(key));
            values.push_back(value);
        }
        keys.push_back(string("$class"));
        values.push_back(uid(classUid));
        return add(m_builder.addDictionary(keys, values));
    }
    // Reserves a slot in $objects now and fills it later (for references to objects that come after).
    std::uint32_t reserve() {
        m_objects.push_back(ObjectIndex{});
        return static_cast<std::uint32_t>(m_objects.size() - 1);
    }
    void fill(std::uint32_t slot, ObjectIndex entry) { m_objects[slot] = entry; }

    void setTop(std::string_view key, ObjectIndex value) { m_top.emplace_back(std::string(key), value); }
    void setRootUid(std::uint32_t value) { setTop("root", uid(value)); }

    // Replaces (or, with nothing, removes) one key of the archive's top dictionary.
    void setEnvelope(std::string_view key, std::optional<ObjectIndex> value) {
        for (auto it = m_root.begin(); it != m_root.end(); ++it) {
            if (it->first == key) {
                if (value) {
                    it->second = *value;
                    m_overridden.push_back(std::string(key));
                } else {
                    m_root.erase(it);
                }
                return;
            }
        }
        if (value) {
            m_root.emplace_back(std::string(key), *value);
            m_overridden.push_back(std::string(key));
        }
    }

    Bytes bytes() {
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (const auto& [key, value] : m_root) {
            keys.push_back(string(key));
            const bool overridden =
                std::find(m_overridden.begin(), m_overridden.end(), key) != m_overridden.end();
            if (key == "$top" && !overridden) {
                values.push_back(topDictionary());
            } else if (key == "$objects" && !overridden) {
                values.push_back(m_builder.addArray(m_objects));
            } else {
                values.push_back(value);
            }
        }
        m_builder.setRoot(m_builder.addDictionary(keys, values));
        auto document = m_builder.finish();
        EXPECT_TRUE(document.hasValue()) << document.error().describe();
        return platform::plist::writeBinaryPlist(*document);
    }

private:
    ObjectIndex topDictionary() {
        std::vector<ObjectIndex> keys;
        std::vector<ObjectIndex> values;
        for (const auto& [key, value] : m_top) {
            keys.push_back(string(key));
            values.push_back(value);
        }
        return m_builder.addDictionary(keys, values);
    }

    platform::plist::DocumentBuilder m_builder;
    std::vector<ObjectIndex> m_objects;
    std::vector<std::pair<std::string, ObjectIndex>> m_top;
    std::vector<std::pair<std::string, ObjectIndex>> m_root;
    std::vector<std::string> m_overridden;
};

inline std::optional<Bytes> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(chars.size());
    std::transform(chars.begin(), chars.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

// A file in a fresh temporary directory, removed with the object.
class TemporaryFile {
public:
    explicit TemporaryFile(const Bytes& contents) : m_directory("keyed-archive") {
        if (m_directory.path().empty()) {
            return; // the directory could not be made (already reported): write nothing anywhere else
        }
        m_path = m_directory.path() / "archive.bplist";
        std::ofstream out(m_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(contents.data()),
                  static_cast<std::streamsize>(contents.size()));
    }

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    test_support::TempDir m_directory;
    std::filesystem::path m_path;
};

struct PythonResult {
    int status = -1;
    std::string output;
};

// Runs `script` with python3, the archive's path as sys.argv[1]; collects standard output and error.
inline PythonResult runPython(const std::string& script, const Bytes& archive) {
    const TemporaryFile file(archive);
    const std::filesystem::path scriptPath = file.path().parent_path() / "check.py";
    std::ofstream(scriptPath) << script;
    const std::string command = "python3 '" + scriptPath.string() + "' '" + file.path().string() + "' 2>&1";
    PythonResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), count);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace archive_test
