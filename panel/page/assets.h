// The page's files, compiled into the program from panel/page/ at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace panel {

struct Asset {
    std::string_view path;  // "/panel.js"
    std::string_view contentType;
    std::string_view body;
};

// The asset served at path, or nullptr.
const Asset* findAsset(std::string_view path);

} // namespace panel
