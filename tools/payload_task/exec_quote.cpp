#include "exec_quote.h"

#include <cstdio>

namespace payload_task {
namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '%':
        out += "%%";
        return;
    case '$':
        out += "$$";
        return;
    default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
        char hex[5];
        std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
        out += hex;
        return;
    }
    out += static_cast<char>(byte);
}

} // namespace

std::string quoteExecArgument(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        appendEscaped(out, static_cast<unsigned char>(c));
    }
    out += '"';
    return out;
}

} // namespace payload_task
