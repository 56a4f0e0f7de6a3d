#include "panel/net/origin.h"

namespace panel {

bool sameOrigin(std::string_view origin, std::string_view host) {
    if (origin.empty()) return true;
    constexpr std::string_view scheme = "http://";
    return origin.size() == scheme.size() + host.size() && origin.substr(0, scheme.size()) == scheme &&
           origin.substr(scheme.size()) == host;
}

} // namespace panel
