// Where the test programs find files that live beside the project or in it.
#pragma once

#include <filesystem>

namespace test_support {

// Keyed archives written by other implementations, in the shared folder beside the project.
inline std::filesystem::path appleFixtureFolder() {
    return std::filesystem::path(PH_SHARED_DIR) / "fixtures" / "apple";
}

// The golden archives our own archiver is held to (tests/golden/<ClassName>.bplist).
inline std::filesystem::path goldenArchiveFolder() {
    return std::filesystem::path(PH_SOURCE_DIR) / "tests" / "golden";
}

} // namespace test_support
