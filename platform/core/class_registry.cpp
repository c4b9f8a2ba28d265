// ClassRegistry: validation and thread-safe lookup of registered classes.
#include "platform/core/class_registry.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace platform {

bool ClassDescription::isKindOf(std::string_view name) const {
    return std::find(classChain.begin(), classChain.end(), name) != classChain.end();
}

Expected<void> ClassRegistry::registerClass(ClassDescription description) {
    if (description.className.empty()) {
        return makeError("registry.invalid-class", "a class needs a name");
    }
    if (description.classChain.empty() || description.classChain.front() != description.className ||
        description.classChain.back() != "NSObject") {
        return makeError("registry.invalid-class",
                         "the class chain of '" + description.className +
                             "' must start with the class itself and end in NSObject");
    }
    if (!description.decode) {
        return makeError("registry.invalid-class",
                         "'" + description.className + "' has no decoding constructor");
    }
    // The unarchiver keeps which of them a dictionary has met in one 64-bit mask.
    if (description.archivedKeys.size() > ClassDescription::maxArchivedKeys) {
        return makeError("registry.invalid-class", "'" + description.className + "' reads more than " +
                                                       std::to_string(ClassDescription::maxArchivedKeys) +
                                                       " keys by position");
    }
    for (std::size_t i = 0; i < description.archivedKeys.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (description.archivedKeys[i] == description.archivedKeys[j]) {
                return makeError("registry.invalid-class", "'" + description.className + "' lists the key '" +
                                                               std::string(description.archivedKeys[i]) +
                                                               "' twice");
            }
        }
    }
    std::unique_lock lock(m_mutex);
    if (m_classes.contains(description.className)) {
        return makeError("registry.duplicate", "'" + description.className + "' is already registered");
    }
    std::string name = description.className;
    m_classes.emplace(std::move(name), std::make_unique<const ClassDescription>(std::move(description)));
    return {};
}

const ClassDescription* ClassRegistry::find(std::string_view className) const {
    std::shared_lock lock(m_mutex);
    const auto it = m_classes.find(className);
    return it == m_classes.end() ? nullptr : it->second.get();
}

std::vector<std::string> ClassRegistry::classNames() const {
    std::shared_lock lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_classes.size());
    for (const auto& entry : m_classes) {
        names.push_back(entry.first);
    }
    return names;
}

} // namespace platform
