// Null: the object that stands for "nothing" inside collections (NSNull in archives).
#include "platform/values/null.h"

namespace platform {

Ref<Null> Null::null() {
    // The static reference keeps the singleton alive for the whole process.
    static const Ref<Null> instance(new Null());
    return instance;
}

bool Null::isEqual(const Object& other) const {
    return dynamic_cast<const Null*>(&other) != nullptr;
}

} // namespace platform
