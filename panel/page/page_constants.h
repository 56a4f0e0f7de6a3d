// The page and its key.
#pragma once

#include <cstddef>

namespace panel {

constexpr int DEFAULT_HTTP_PORT = 8080;

constexpr std::size_t KEY_BYTES = 16;  // 128 bits
constexpr const char* KEY_COOKIE = "zefo_key";
constexpr const char* KEY_QUERY = "key";

} // namespace panel
