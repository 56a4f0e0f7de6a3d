/*
 * Makes the page's key and looks for it in a request. makeKey writes random bytes as hex; keyIn
 * takes a candidate from the query, then from the cookie, and has keysMatch compare each with the
 * real key. The views that queryValue and cookieValue return point into the caller's text and must
 * not outlive it.
 */
#include "panel/page/access_key.h"

#include "panel/page/page_constants.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace panel {

namespace {

bool fillFromUrandom(unsigned char* buf, std::size_t n) {
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr) return false;
    const bool ok = std::fread(buf, 1, n, f) == n;
    std::fclose(f);
    return ok;
}

bool fillRandom(unsigned char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        // The fallback fills the buffer again from its start, so a partly filled one does no harm.
        if (r < 0) return fillFromUrandom(buf, n);  // a kernel without getrandom
        // getrandom may give fewer bytes than asked for; the next turn goes on behind those
        // already there.
        got += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

std::string makeKey() {
    unsigned char bytes[KEY_BYTES];
    if (!fillRandom(bytes, sizeof bytes)) throw std::runtime_error("no random bytes from the operating system");
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: the byte 0x3f becomes "3f", so 16 bytes make 32 characters.
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

bool keysMatch(std::string_view given, std::string_view key) {
    // A wrong length is noted rather than returned on, and the loop runs over the whole key
    // whatever was given.
    unsigned diff = given.size() == key.size() ? 0u : 1u;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(key[i]);
    }
    // Without the second test an empty key would match the empty view that stands for an absent
    // name.
    return diff == 0 && !key.empty();
}

std::string_view queryValue(std::string_view target, std::string_view name) {
    // A '?' after the fragment's '#' starts no query.
    target = target.substr(0, target.find('#'));
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // The first pair of that name wins, and its value is returned as it stands, without
        // percent-decoding.
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return {};
}

std::string_view cookieValue(std::string_view cookieHeader, std::string_view name) {
    while (!cookieHeader.empty()) {
        const auto semi = cookieHeader.find(';');
        std::string_view pair = cookieHeader.substr(0, semi);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (semi == std::string_view::npos) break;
        cookieHeader = cookieHeader.substr(semi + 1);
    }
    return {};
}

KeySource keyIn(std::string_view target, std::string_view cookieHeader, std::string_view key) {
    if (keysMatch(queryValue(target, KEY_QUERY), key)) return KeySource::Query;
    if (keysMatch(cookieValue(cookieHeader, KEY_COOKIE), key)) return KeySource::Cookie;
    return KeySource::None;
}

std::string keyCookie(std::string_view key) {
    return std::string(KEY_COOKIE) + "=" + std::string(key) + "; Path=/; HttpOnly; SameSite=Strict";
}

} // namespace panel
