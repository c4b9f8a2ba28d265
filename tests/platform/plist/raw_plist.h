// A byte-level bplist00 writer for tests: objects are given as raw bytes, so files can hold what no writer
// makes (distinct equal strings, malformed objects, offsets anywhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace platform::plist::raw_plist {

// Objects are numbered in the order added; references inside them are one byte, offsets two bytes.
class RawPlist {
public:
    std::uint8_t add(std::vector<std::uint8_t> object) {
        m_objects.push_back(std::move(object));
        m_offsetOverrides.push_back(0);
        return static_cast<std::uint8_t>(m_objects.size() - 1);
    }
    std::uint8_t add(std::initializer_list<unsigned> object) {
        return add(std::vector<std::uint8_t>(object.begin(), object.end()));
    }
    // An ASCII string of fewer than 256 bytes, written as given, high bytes included.
    std::uint8_t ascii(std::string_view text) {
        std::vector<std::uint8_t> object;
        if (text.size() < 15) {
            object.push_back(static_cast<std::uint8_t>(0x50 | text.size()));
        } else {
            object = {0x5F, 0x10, static_cast<std::uint8_t>(text.size())};
        }
        object.insert(object.end(), text.begin(), text.end());
        return add(std::move(object));
    }
    std::uint8_t uid(std::uint8_t value) { return add({0x80, value}); }
    std::uint8_t array(std::initializer_list<std::uint8_t> elements) {
        std::vector<std::uint8_t> object{static_cast<std::uint8_t>(0xA0 | elements.size())};
        object.insert(object.end(), elements.begin(), elements.end());
        return add(std::move(object));
    }
    std::uint8_t dictionary(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> entries) {
        std::vector<std::uint8_t> object{static_cast<std::uint8_t>(0xD0 | entries.size())};
        for (const auto& entry : entries) {
            object.push_back(entry.first);
        }
        for (const auto& entry : entries) {
            object.push_back(entry.second);
        }
        return add(std::move(object));
    }
    // Makes the offset table say `offset` for object `index`.
    void setOffset(std::size_t index, std::uint16_t offset) { m_offsetOverrides[index] = offset; }

    std::vector<std::byte> finish(std::uint8_t top) const {
        std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint16_t> offsets;
        for (std::size_t i = 0; i < m_objects.size(); ++i) {
            offsets.push_back(m_offsetOverrides[i] != 0 ? m_offsetOverrides[i]
                                                        : static_cast<std::uint16_t>(out.size()));
            out.insert(out.end(), m_objects[i].begin(), m_objects[i].end());
        }
        const std::size_t table = out.size();
        for (const auto offset : offsets) {
            out.push_back(static_cast<std::uint8_t>(offset >> 8));
            out.push_back(static_cast<std::uint8_t>(offset & 0xFF));
        }
        const std::uint8_t trailer[32] = {0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          2,
                                          1,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          static_cast<std::uint8_t>(m_objects.size()),
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          top,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          static_cast<std::uint8_t>(table >> 8),
                                          static_cast<std::uint8_t>(table & 0xFF)};
        out.insert(out.end(), trailer, trailer + 32);
        std::vector<std::byte> bytes;
        for (const auto b : out) {
            bytes.push_back(static_cast<std::byte>(b));
        }
        return bytes;
    }

private:
    std::vector<std::vector<std::uint8_t>> m_objects;
    std::vector<std::uint16_t> m_offsetOverrides;
};

} // namespace platform::plist::raw_plist
