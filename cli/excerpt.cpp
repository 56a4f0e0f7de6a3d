/*
 * Makes user text printable for error lines by escaping bytes outside 0x20 to 0x7e.
 */
#include "cli/excerpt.h"

std::string excerpt(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The limit counts bytes read, not characters written: 40 control bytes become 160 characters,
    // as a newline turns into \x0a.
    const std::size_t n = text.size() < EXCERPT_BYTES ? text.size() : EXCERPT_BYTES;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return n < text.size() ? out + "..." : out;
}

std::string quotedExcerpt(const std::string& text) { return "'" + excerpt(text) + "'"; }
