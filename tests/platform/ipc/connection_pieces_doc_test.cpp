// docs/connection.md's table of pieces against the headers of platform/ipc: a newcomer who starts from the
// table finds every file, and every file the table names is there.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string piecesSection() {
    std::ifstream file(PH_SOURCE_DIR "/docs/connection.md");
    EXPECT_TRUE(file) << "docs/connection.md is missing";
    std::stringstream text;
    text << file.rdbuf();
    const std::string whole = text.str();
    const std::size_t start = whole.find("## Pieces");
    EXPECT_NE(start, std::string::npos) << "docs/connection.md has no Pieces section";
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = whole.find("\n## ", start + 1);
    return whole.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The names in the table's first column: `a.h`, `b.h` ...
std::set<std::string> headersInTable(const std::string& section) {
    std::set<std::string> named;
    std::istringstream lines(section);
    const std::regex header("`([a-z_]+\\.h)`");
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) {
            continue;
        }
        const std::string firstColumn = line.substr(0, line.find(" |", 2));
        for (std::sregex_iterator it(firstColumn.begin(), firstColumn.end(), header), end; it != end; ++it) {
            named.insert((*it)[1]);
        }
    }
    return named;
}

TEST(ConnectionDocs, ThePiecesTableNamesEveryHeaderOfTheLayerAndNoOther) {
    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(PH_SOURCE_DIR "/platform/ipc")) {
        if (entry.path().extension() == ".h") {
            onDisk.insert(entry.path().filename().string());
        }
    }
    ASSERT_FALSE(onDisk.empty());
    const std::set<std::string> named = headersInTable(piecesSection());
    for (const auto& header : onDisk) {
        EXPECT_TRUE(named.contains(header)) << header << " is missing from the Pieces table";
    }
    for (const auto& header : named) {
        EXPECT_TRUE(onDisk.contains(header)) << "the Pieces table names " << header << ", which is not there";
    }
}

} // namespace
