// Assembles a Document from add/reserve/append calls and checks it before handing it out.
#include "platform/plist/document_builder.h"

#include "platform/core/unicode.h"
#include "platform/plist/document_access.h"

#include <bit>
#include <utility>

namespace platform::plist {

using detail::Entry;

namespace {

bool isContainer(Kind kind) {
    return kind == Kind::Array || kind == Kind::Set || kind == Kind::Dictionary;
}

} // namespace

void DocumentBuilder::fail(std::string code, std::string message) {
    if (!m_failed) {
        m_failed = true;
        m_error = Error{std::move(code), std::move(message)};
    }
}

ObjectIndex DocumentBuilder::addScalar(Kind kind, std::uint64_t payload, std::uint8_t flags) {
    Entry entry;
    entry.kind = kind;
    entry.payload = payload;
    entry.flags = flags;
    m_entries.push_back(entry);
    return static_cast<ObjectIndex>(m_entries.size() - 1);
}

ObjectIndex DocumentBuilder::addNull() {
    return addScalar(Kind::Null, 0);
}

ObjectIndex DocumentBuilder::addBoolean(bool value) {
    return addScalar(Kind::Boolean, value ? 1 : 0);
}

ObjectIndex DocumentBuilder::addInteger(std::int64_t value) {
    return addInteger(Integer::fromSigned(value));
}

ObjectIndex DocumentBuilder::addUnsigned(std::uint64_t value) {
    return addInteger(Integer::fromUnsigned(value));
}

ObjectIndex DocumentBuilder::addInteger(Integer value) {
    // Keep the invariants the accessors promise: a negative value has its top bit set, and a value above
    // INT64_MAX can only be stored wide.
    value.isNegative = value.isNegative && (value.bits >> 63) != 0;
    if (!value.isNegative && (value.bits >> 63) != 0) {
        value.isWide = true;
    }
    m_entries.push_back(detail::integerEntry(value));
    return static_cast<ObjectIndex>(m_entries.size() - 1);
}

ObjectIndex DocumentBuilder::addReal(double value) {
    m_entries.push_back(detail::realEntry(value, false));
    return static_cast<ObjectIndex>(m_entries.size() - 1);
}

ObjectIndex DocumentBuilder::addFloat32(float value) {
    m_entries.push_back(detail::realEntry(static_cast<double>(value), true));
    return static_cast<ObjectIndex>(m_entries.size() - 1);
}

ObjectIndex DocumentBuilder::addDate(double secondsSince2001) {
    return addScalar(Kind::Date, std::bit_cast<std::uint64_t>(secondsSince2001));
}

ObjectIndex DocumentBuilder::addBytes(Kind kind, const char* bytes, std::size_t size) {
    if (size > UINT32_MAX) {
        fail("bplist.builder.size", "object " + std::to_string(m_entries.size()) + " holds more than 4 GiB");
        size = 0;
    }
    Entry entry;
    entry.kind = kind;
    entry.payload = m_bytes.size();
    entry.count = static_cast<std::uint32_t>(size);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    m_entries.push_back(entry);
    return static_cast<ObjectIndex>(m_entries.size() - 1);
}

ObjectIndex DocumentBuilder::addData(std::span<const std::byte> bytes) {
    return addBytes(Kind::Data, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ObjectIndex DocumentBuilder::addString(std::string_view utf8) {
    if (!unicode::isAscii(utf8) && !unicode::isValidUtf8(utf8)) {
        fail("bplist.builder.utf8", "object " + std::to_string(m_entries.size()) + " is not valid UTF-8");
        return addBytes(Kind::String, nullptr, 0);
    }
    return addBytes(Kind::String, utf8.data(), utf8.size());
}

ObjectIndex DocumentBuilder::addUid(std::uint32_t value) {
    return addScalar(Kind::Uid, value);
}

ObjectIndex DocumentBuilder::addContainer(Kind kind, std::span<const ObjectIndex> first,
                                          std::span<const ObjectIndex> second) {
    if (first.size() > UINT32_MAX) {
        fail("bplist.builder.size",
             "object " + std::to_string(m_entries.size()) + " holds 2^32 or more children");
        first = {};
        second = {};
    }
    Entry entry;
    entry.kind = kind;
    entry.payload = m_refs.size();
    entry.count = static_cast<std::uint32_t>(first.size());
    m_refs.insert(m_refs.end(), first.begin(), first.end());
    m_refs.insert(m_refs.end(), second.begin(), second.end());
    m_entries.push_back(entry);
    return static_cast<ObjectIndex>(m_entries.size() - 1);
}

ObjectIndex DocumentBuilder::addArray(std::span<const ObjectIndex> children) {
    return addContainer(Kind::Array, children, {});
}

ObjectIndex DocumentBuilder::addSet(std::span<const ObjectIndex> children) {
    return addContainer(Kind::Set, children, {});
}

ObjectIndex DocumentBuilder::addDictionary(std::span<const ObjectIndex> keys,
                                           std::span<const ObjectIndex> values) {
    if (keys.size() != values.size()) {
        fail("bplist.builder.dictionary", "object " + std::to_string(m_entries.size()) + " has " +
                                              std::to_string(keys.size()) + " keys but " +
                                              std::to_string(values.size()) + " values");
        return addContainer(Kind::Dictionary, {}, {});
    }
    return addContainer(Kind::Dictionary, keys, values);
}

ObjectIndex DocumentBuilder::reserve(Kind kind) {
    return addScalar(kind, 0, detail::kContainerReserved);
}

ObjectIndex DocumentBuilder::reserveArray() {
    return reserve(Kind::Array);
}

ObjectIndex DocumentBuilder::reserveSet() {
    return reserve(Kind::Set);
}

ObjectIndex DocumentBuilder::reserveDictionary() {
    return reserve(Kind::Dictionary);
}

void DocumentBuilder::appendElement(ObjectIndex container, ObjectIndex child) {
    if (container >= m_entries.size() || (m_entries[container].flags & detail::kContainerReserved) == 0 ||
        m_entries[container].kind == Kind::Dictionary) {
        fail("bplist.builder.not-reserved",
             "object " + std::to_string(container) + " is not a reserved array or set");
        return;
    }
    m_pending.push_back({container, child, Role::Element});
    ++m_entries[container].count;
}

void DocumentBuilder::appendEntry(ObjectIndex dictionary, ObjectIndex key, ObjectIndex value) {
    if (dictionary >= m_entries.size() || (m_entries[dictionary].flags & detail::kContainerReserved) == 0 ||
        m_entries[dictionary].kind != Kind::Dictionary) {
        fail("bplist.builder.not-reserved",
             "object " + std::to_string(dictionary) + " is not a reserved dictionary");
        return;
    }
    m_pending.push_back({dictionary, key, Role::Key});
    m_pending.push_back({dictionary, value, Role::Value});
    ++m_entries[dictionary].count;
}

void DocumentBuilder::setRoot(ObjectIndex root) {
    m_root = root;
    m_hasRoot = true;
}

Expected<Document> DocumentBuilder::finish() {
    // Whatever happens, the builder starts over empty.
    DocumentBuilder taken = std::move(*this);
    *this = DocumentBuilder();

    if (taken.m_failed) {
        return Unexpected{taken.m_error};
    }
    const std::size_t size = taken.m_entries.size();
    if (!taken.m_hasRoot || taken.m_root >= size) {
        return makeError("bplist.builder.root", taken.m_hasRoot ? "root " + std::to_string(taken.m_root) +
                                                                      " is not among the " +
                                                                      std::to_string(size) + " objects"
                                                                : "no root was set");
    }

    // Give each reserved container its run of the reference arena, then scatter the appended children into
    // it in the order they came (a dictionary's keys in the first half, its values in the second).
    std::vector<detail::Entry> entries = std::move(taken.m_entries);
    std::vector<ObjectIndex> refs = std::move(taken.m_refs);
    for (Entry& entry : entries) {
        if ((entry.flags & detail::kContainerReserved) != 0) {
            entry.flags = 0;
            entry.payload = refs.size();
            refs.resize(refs.size() +
                        (entry.kind == Kind::Dictionary ? std::size_t{entry.count} * 2 : entry.count));
        }
    }
    if (!taken.m_pending.empty()) {
        std::vector<std::uint32_t> filled(size, 0);
        for (const PendingChild& pending : taken.m_pending) {
            const Entry& entry = entries[pending.container];
            std::uint32_t& cursor = filled[pending.container];
            switch (pending.role) {
            case Role::Element:
                refs[entry.payload + cursor++] = pending.child;
                break;
            case Role::Key:
                refs[entry.payload + cursor] = pending.child;
                break;
            case Role::Value:
                refs[entry.payload + entry.count + cursor++] = pending.child;
                break;
            }
        }
    }

    Document document = detail::DocumentAccess::make(std::move(entries), std::move(taken.m_bytes),
                                                     std::move(refs), taken.m_root);
    if (auto checked = checkStructure(document); !checked) {
        return Unexpected{checked.error()};
    }
    return document;
}

Expected<void> DocumentBuilder::checkStructure(const Document& document) {
    const std::size_t size = document.size();
    for (ObjectIndex i = 0; i < size; ++i) {
        for (const ObjectIndex child : document.children(i)) {
            if (child >= size) {
                return makeError("bplist.builder.index", "object " + std::to_string(i) +
                                                             " refers to object " + std::to_string(child) +
                                                             " of " + std::to_string(size));
            }
        }
        for (const ObjectIndex key : document.dictionaryKeys(i)) {
            if (isContainer(document.kind(key))) {
                return makeError("bplist.builder.key", "dictionary " + std::to_string(i) +
                                                           " has the container " + std::to_string(key) +
                                                           " as a key");
            }
        }
    }

    // A depth-first walk with an explicit stack; a child that is still open (grey) is on the current path,
    // so the graph loops through it.
    enum : std::uint8_t { White, Grey, Black };
    std::vector<std::uint8_t> colour(size, White);
    std::vector<std::pair<ObjectIndex, std::size_t>> path;
    for (ObjectIndex start = 0; start < size; ++start) {
        if (colour[start] != White || document.children(start).empty()) {
            continue;
        }
        colour[start] = Grey;
        path.emplace_back(start, 0);
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const auto children = document.children(node);
            if (next == children.size()) {
                colour[node] = Black;
                path.pop_back();
                continue;
            }
            const ObjectIndex child = children[next++];
            if (colour[child] == Grey) {
                return makeError("bplist.cycle", "object " + std::to_string(child) + " contains itself");
            }
            if (colour[child] == White && !document.children(child).empty()) {
                colour[child] = Grey;
                path.emplace_back(child, 0);
            }
        }
    }
    return {};
}

} // namespace platform::plist
