// TextStorage: the bytes of one String, kept in the object itself when they are short.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace platform::detail {

// An immutable byte sequence with room for `inlineCapacity` bytes inside the object; longer ones live in one
// heap block. Most texts that cross the agent's interfaces (keys, identifiers, versions, states, short URLs)
// fit inline, so copying or decoding them allocates nothing. Not NUL-terminated: read it through view().
class TextStorage {
public:
    static constexpr std::size_t inlineCapacity = 40;

    TextStorage() noexcept = default;
    explicit TextStorage(std::string_view bytes) : m_size(bytes.size()) {
        if (isInline()) {
            copyShort(m_inline, bytes.data(), m_size);
        } else {
            m_heap = new char[m_size];
            std::memcpy(m_heap, bytes.data(), m_size);
        }
    }
    TextStorage(const TextStorage& other) : TextStorage(other.view()) {}
    // The whole inline area is copied: a fixed-size copy is cheaper than a measured one.
    TextStorage(TextStorage&& other) noexcept : m_size(other.m_size) {
        std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
        other.m_size = 0; // `other` no longer owns a heap block it may have held
    }
    TextStorage& operator=(const TextStorage& other) {
        if (this != &other) {
            TextStorage copy(other);
            swap(copy);
        }
        return *this;
    }
    TextStorage& operator=(TextStorage&& other) noexcept {
        TextStorage taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~TextStorage() {
        if (!isInline()) {
            delete[] m_heap;
        }
    }

    [[nodiscard]] std::string_view view() const noexcept { return {isInline() ? m_inline : m_heap, m_size}; }

    void swap(TextStorage& other) noexcept {
        char held[sizeof(m_inline)];
        std::memcpy(held, m_inline, sizeof(m_inline));
        std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
        std::memcpy(other.m_inline, held, sizeof(m_inline));
        std::swap(m_size, other.m_size);
    }

private:
    [[nodiscard]] bool isInline() const noexcept { return m_size <= inlineCapacity; }

    // Copies `size` <= inlineCapacity bytes in fixed-size pieces, overlapping at the ends, which compile to a
    // few loads and stores instead of a library call.
    static void copyShort(char* to, const char* from, std::size_t size) noexcept {
        static_assert(inlineCapacity <= 48, "three 16-byte pieces cover an inline text");
        if (size >= 16) {
            std::memcpy(to, from, 16);
            if (size > 32) {
                std::memcpy(to + 16, from + 16, 16);
            }
            std::memcpy(to + size - 16, from + size - 16, 16);
        } else if (size >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + size - 8, from + size - 8, 8);
        } else if (size >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + size - 4, from + size - 4, 4);
        } else {
            for (std::size_t i = 0; i < size; ++i) {
                to[i] = from[i];
            }
        }
    }

    std::size_t m_size = 0;
    // Inline while m_size <= inlineCapacity; otherwise m_heap owns m_size bytes (new[]).
    union {
        char m_inline[inlineCapacity]{}; // zeroed, so that copying all of it never reads unset bytes
        char* m_heap;
    };
};

} // namespace platform::detail
