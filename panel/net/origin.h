// Whether a browser's request comes from the page's own address: a page on another site must not
// reach a socket through a visitor's browser. Tools send no Origin.
#pragma once

#include <string_view>

namespace panel {

bool sameOrigin(std::string_view origin, std::string_view host);

} // namespace panel
