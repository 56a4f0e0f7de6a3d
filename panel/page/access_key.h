// The access key: every request must carry it, in the query of the first load or in the cookie
// set then.
#pragma once

#include <string>
#include <string_view>

namespace panel {

// KEY_BYTES from the operating system's random source, as hex. Throws std::runtime_error when
// the source fails: a guessable key is worse than none.
std::string makeKey();

// Takes as long for every wrong key of the same length, so timing tells nothing of the key.
bool keysMatch(std::string_view given, std::string_view key);

// The value of name in a request target's query ("/?a=1&key=..."), empty when absent.
std::string_view queryValue(std::string_view target, std::string_view name);
// The value of name in a Cookie header ("a=1; zefo_key=..."), empty when absent.
std::string_view cookieValue(std::string_view cookieHeader, std::string_view name);

enum class KeySource { None, Query, Cookie };
// Where a request carries the right key, if anywhere.
KeySource keyIn(std::string_view target, std::string_view cookieHeader, std::string_view key);

// The Set-Cookie value that keeps the key for later requests.
std::string keyCookie(std::string_view key);

} // namespace panel
