// TextStorage: the bytes of one String, kept in the object itself when they are short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace platform::detail {

// An immutable byte sequence with room for `inlineCapacity` bytes inside the object; longer ones live in one
// heap block. Most texts that cross the agent's interfaces (keys, identifiers and UUIDs, versions, states,
// short URLs) fit inline, so copying or decoding them allocates nothing. Not NUL-terminated: read it through
// view().
//
// 40 bytes with an alignment of 4, so that a String (which puts it in its base's tail padding) is 56 bytes
// and a record of a dozen optional texts stays within the allocator's per-thread cache of small blocks.
class TextStorage {
public:
    static constexpr std::size_t inlineCapacity = 36;

    TextStorage() noexcept = default;
    // Throws std::length_error for 4 GiB or more, as std::string does past its own limit.
    explicit TextStorage(std::string_view bytes) : m_size(checkedSize(bytes.size())) {
        if (isInline()) {
            copyShort(m_bytes, bytes.data(), m_size);
        } else {
            char* heap = new char[m_size];
            std::memcpy(heap, bytes.data(), m_size);
            setHeap(heap);
        }
    }
    TextStorage(const TextStorage& other) : TextStorage(other.view()) {}
    // The whole inline area is copied: a fixed-size copy is cheaper than a measured one.
    TextStorage(TextStorage&& other) noexcept : m_size(other.m_size) {
        std::memcpy(m_bytes, other.m_bytes, sizeof(m_bytes));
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
            freeHeap();
        }
    }

    [[nodiscard]] std::string_view view() const noexcept { return {isInline() ? m_bytes : heap(), m_size}; }

    void swap(TextStorage& other) noexcept {
        char held[sizeof(m_bytes)];
        std::memcpy(held, m_bytes, sizeof(m_bytes));
        std::memcpy(m_bytes, other.m_bytes, sizeof(m_bytes));
        std::memcpy(other.m_bytes, held, sizeof(m_bytes));
        std::swap(m_size, other.m_size);
    }

private:
    [[nodiscard]] bool isInline() const noexcept { return m_size <= inlineCapacity; }

    // The heap block's address is kept in the first bytes of m_bytes, which keeps the alignment at 4.
    [[nodiscard]] char* heap() const noexcept {
        char* heap = nullptr;
        std::memcpy(static_cast<void*>(&heap), m_bytes, sizeof(heap));
        return heap;
    }
    // Out of line: where a short text is destroyed, the compiler would otherwise follow the freeing branch
    // with the text's bytes as an address and warn about freeing them.
    [[gnu::noinline]] void freeHeap() const noexcept { delete[] heap(); }
    void setHeap(char* heap) noexcept { std::memcpy(m_bytes, static_cast<const void*>(&heap), sizeof(heap)); }

    static std::uint32_t checkedSize(std::size_t size) {
        if (size > UINT32_MAX) {
            throw std::length_error("a text of 4 GiB or more");
        }
        return static_cast<std::uint32_t>(size);
    }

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

    std::uint32_t m_size = 0;
    // The text while m_size <= inlineCapacity (zeroed, so that copying all of it never reads unset bytes);
    // otherwise the address of the heap block (new[]) that holds it.
    char m_bytes[inlineCapacity]{};
};

static_assert(sizeof(TextStorage) == 40 && alignof(TextStorage) == 4);

} // namespace platform::detail
