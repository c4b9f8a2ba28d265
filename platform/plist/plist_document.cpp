// Accessors of the compact object table, and the structural comparison of two documents.
#include "platform/plist/plist_document.h"

#include "platform/plist/document_access.h"

#include <bit>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace platform::plist {

using detail::Entry;

const Entry* Document::entry(ObjectIndex index, Kind kind) const {
    if (index >= m_entries.size() || m_entries[index].kind != kind) {
        return nullptr;
    }
    return &m_entries[index];
}

Kind Document::kind(ObjectIndex index) const {
    return index < m_entries.size() ? m_entries[index].kind : Kind::Null;
}

bool Document::boolean(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Boolean);
    return e != nullptr && e->payload != 0;
}

Integer Document::integer(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Integer);
    if (e == nullptr) {
        return {};
    }
    return Integer{e->payload, (e->flags & detail::kIntegerNegative) != 0,
                   (e->flags & detail::kIntegerWide) != 0};
}

Real Document::real(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Real);
    if (e == nullptr) {
        return {};
    }
    return Real{std::bit_cast<double>(e->payload), (e->flags & detail::kRealFloat32) != 0};
}

double Document::date(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Date);
    return e == nullptr ? 0.0 : std::bit_cast<double>(e->payload);
}

std::span<const std::byte> Document::data(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Data);
    if (e == nullptr || e->count == 0) {
        return {};
    }
    return std::as_bytes(std::span<const char>(m_bytes.data() + e->payload, e->count));
}

std::string_view Document::string(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::String);
    if (e == nullptr || e->count == 0) {
        return {};
    }
    return {m_bytes.data() + e->payload, e->count};
}

std::uint32_t Document::uid(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Uid);
    return e == nullptr ? 0 : static_cast<std::uint32_t>(e->payload);
}

std::span<const ObjectIndex> Document::array(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Array);
    if (e == nullptr || e->count == 0) {
        return {};
    }
    return {m_refs.data() + e->payload, e->count};
}

std::span<const ObjectIndex> Document::set(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Set);
    if (e == nullptr || e->count == 0) {
        return {};
    }
    return {m_refs.data() + e->payload, e->count};
}

std::span<const ObjectIndex> Document::dictionaryKeys(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Dictionary);
    if (e == nullptr || e->count == 0) {
        return {};
    }
    return {m_refs.data() + e->payload, e->count};
}

std::span<const ObjectIndex> Document::dictionaryValues(ObjectIndex index) const {
    const Entry* e = entry(index, Kind::Dictionary);
    if (e == nullptr || e->count == 0) {
        return {};
    }
    return {m_refs.data() + e->payload + e->count, e->count};
}

std::span<const ObjectIndex> Document::children(ObjectIndex index) const {
    if (index >= m_entries.size()) {
        return {};
    }
    const Entry& e = m_entries[index];
    if (e.count == 0) {
        return {};
    }
    switch (e.kind) {
    case Kind::Array:
    case Kind::Set:
        return {m_refs.data() + e.payload, e.count};
    case Kind::Dictionary:
        return {m_refs.data() + e.payload, std::size_t{e.count} * 2};
    default:
        return {};
    }
}

std::size_t Document::count(ObjectIndex index) const {
    if (index >= m_entries.size()) {
        return 0;
    }
    const Entry& e = m_entries[index];
    switch (e.kind) {
    case Kind::Array:
    case Kind::Set:
    case Kind::Dictionary:
    case Kind::Data:
    case Kind::String:
        return e.count;
    default:
        return 0;
    }
}

std::size_t Document::storageBytes() const {
    return m_entries.capacity() * sizeof(Entry) + m_bytes.capacity() +
           m_refs.capacity() * sizeof(ObjectIndex);
}

namespace {

bool sameScalar(const Document& a, ObjectIndex i, const Document& b, ObjectIndex j) {
    switch (a.kind(i)) {
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return a.boolean(i) == b.boolean(j);
    case Kind::Integer:
        return a.integer(i) == b.integer(j);
    case Kind::Real: {
        const Real x = a.real(i);
        const Real y = b.real(j);
        return x.isFloat32 == y.isFloat32 &&
               std::bit_cast<std::uint64_t>(x.value) == std::bit_cast<std::uint64_t>(y.value);
    }
    case Kind::Date:
        return std::bit_cast<std::uint64_t>(a.date(i)) == std::bit_cast<std::uint64_t>(b.date(j));
    case Kind::Data: {
        const auto x = a.data(i);
        const auto y = b.data(j);
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
    }
    case Kind::String:
        return a.string(i) == b.string(j);
    case Kind::Uid:
        return a.uid(i) == b.uid(j);
    case Kind::Array:
    case Kind::Set:
    case Kind::Dictionary:
        return a.count(i) == b.count(j);
    }
    return false;
}

} // namespace

bool sameContents(const Document& a, const Document& b) {
    if (a.size() == 0 || b.size() == 0) {
        return a.size() == b.size();
    }
    // Each pair of objects is compared once: shared sub-graphs would otherwise be walked once per path,
    // which grows exponentially with the depth of sharing.
    std::unordered_set<std::uint64_t> compared;
    std::vector<std::pair<ObjectIndex, ObjectIndex>> pending{{a.root(), b.root()}};
    while (!pending.empty()) {
        const auto [i, j] = pending.back();
        pending.pop_back();
        if (!compared.insert((std::uint64_t{i} << 32) | j).second) {
            continue;
        }
        if (a.kind(i) != b.kind(j) || !sameScalar(a, i, b, j)) {
            return false;
        }
        const auto x = a.children(i);
        const auto y = b.children(j);
        for (std::size_t n = 0; n < x.size(); ++n) {
            pending.emplace_back(x[n], y[n]);
        }
    }
    return true;
}

} // namespace platform::plist
