// decode-record <file>: reads a keyed archive whose root is an AgentInfo record, decoding it securely (only
// the platform's classes and the records are known, and only AgentInfo is accepted as the root), and prints
// the agent's version and server.
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "records/agent_info.h"
#include "records/register_records.h"

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

std::vector<std::byte> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<std::byte>(text[i]);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: decode-record <AgentInfo archive>\n";
        return 2;
    }
    platform::ClassRegistry registry;
    if (!platform::registerPlatformClasses(registry) || !agent::registerRecordClasses(registry)) {
        std::cerr << "decode-record: could not register the classes\n";
        return 1;
    }
    const std::vector<std::byte> bytes = readFile(argv[1]);
    auto info = platform::KeyedUnarchiver::unarchivedObjectOfClass<agent::AgentInfo>(registry, bytes);
    if (!info) {
        std::cerr << "decode-record: " << info.error().describe() << "\n";
        return 1;
    }
    std::cout << "agentVersion: " << (*info)->agentVersion().utf8() << "\n";
    const auto& server = (*info)->connectedServer();
    std::cout << "connectedServer: " << (server ? server->utf8() : std::string_view("(none)")) << "\n";
    return 0;
}
