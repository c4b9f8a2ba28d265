// The platform's own archivable classes (the Foundation classes that appear in keyed archives).
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"

namespace platform {

// Registers the classes whose archives decode to platform values:
//   NSString, NSMutableString -> String      NSData, NSMutableData -> Data
//   NSArray, NSMutableArray -> Array         NSDictionary, NSMutableDictionary -> Dictionary
//   NSSet, NSMutableSet -> Set               NSDate -> Date, NSNull -> Null, NSURL -> URL, NSUUID -> UUID
// (Strings, numbers and data are normally stored inline and need no class; the object forms above are what
// Foundation writes for the mutable variants.) All support secure coding. Fails with the registry's error
// when one of these names is already registered; classes registered before the failure stay registered.
[[nodiscard]] Expected<void> registerPlatformClasses(ClassRegistry& registry);

// Whether `description` decodes with the platform's array decoding (NSArray, NSMutableArray as registered
// above), which gives an Array of the objects under "NS.objects": a read of a list of texts may then take the
// texts without making the Array.
[[nodiscard]] bool decodesAsPlatformArray(const ClassDescription& description);

} // namespace platform
