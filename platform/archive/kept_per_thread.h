// KeptPerThread: per-thread reuse of the working tables of archiving and unarchiving, so that coding many
// archives does not allocate (and have the allocator reorganise itself around) the same large blocks each
// time.
#pragma once

#include <cstddef>
#include <utility>

namespace platform::detail {

// Lends a `Tables` object whose capacity is kept from earlier use on this thread, and takes it back when
// done. Tables above `maxKeptBytes` are released instead, so a rare huge archive does not pin its memory for
// the thread's life. The lent tables are always empty.
//
// `Tables` is default-constructible and swappable, and has `void clear() noexcept` (empties every table,
// keeping its capacity) and `std::size_t retainedBytes() const noexcept` (the capacity it would keep).
template <typename Tables, std::size_t maxKeptBytes> class KeptPerThread {
public:
    KeptPerThread() { swap(m_tables, spare()); }
    ~KeptPerThread() {
        const std::size_t retained = m_tables.retainedBytes();
        // Nothing held (a moved-from or never-used object) would only push out what the thread keeps.
        if (retained != 0 && retained <= maxKeptBytes) {
            m_tables.clear();
            swap(m_tables, spare());
        }
    }
    KeptPerThread(KeptPerThread&& other) noexcept : m_tables(std::move(other.m_tables)) {
        other.m_tables.clear();
    }
    KeptPerThread& operator=(KeptPerThread&& other) noexcept {
        m_tables = std::move(other.m_tables);
        other.m_tables.clear();
        return *this;
    }
    KeptPerThread(const KeptPerThread&) = delete;
    KeptPerThread& operator=(const KeptPerThread&) = delete;

    Tables& operator*() noexcept { return m_tables; }
    const Tables& operator*() const noexcept { return m_tables; }
    Tables* operator->() noexcept { return &m_tables; }
    const Tables* operator->() const noexcept { return &m_tables; }

private:
    static Tables& spare() {
        thread_local Tables kept;
        return kept;
    }
    static void swap(Tables& a, Tables& b) noexcept {
        using std::swap;
        swap(a, b);
    }
    Tables m_tables;
};

} // namespace platform::detail
