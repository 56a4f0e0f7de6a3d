// libFuzzer target: what anyone on the network can hand zefo-panel as text, a viewer's WebSocket
// message, an announced name list and a request's target and cookie, with the promises that keep
// the panel from being a relay or opening without the key.
#include "panel/page/access_key.h"
#include "panel/zefo/announcement.h"
#include "panel/page/client_message.h"
#include "panel/zefo/zefo_constants.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool promise) {
    if (!promise) std::abort();
}

bool inRange(const std::string& name, float v) {
    const panel::InputRange r = panel::rangeOf(name);
    return std::isfinite(v) && v >= static_cast<float>(r.min) && v <= static_cast<float>(r.max);
}

bool nameAllowed(const std::string& name) {
    if (name.empty() || name.size() > panel::MAX_NAME_BYTES) return false;
    for (char c : name)
        if (c <= ' ' || c > '~' || std::string_view(panel::NAME_FORBIDDEN).find(c) != std::string_view::npos)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const panel::NameList list = panel::parseInputNames(text);
    if (list.error.empty()) {
        require(!list.names.empty() && list.names.size() <= panel::MAX_NAMES);
        for (const std::string& name : list.names) require(nameAllowed(name));
    } else {
        require(list.names.empty());
    }

    for (char c : panel::printable(text)) require(c >= ' ' && c <= '~');

    // The key opens only where it stands whole: in the query, before any '#', or in the cookie.
    static const std::string key = "00112233445566778899aabbccddeeff";
    const panel::KeySource source = panel::keyIn(text, text, key);
    if (source == panel::KeySource::Query) {
        const std::string_view beforeFragment = text.substr(0, text.find('#'));
        const auto q = beforeFragment.find('?');
        require(q != std::string_view::npos && beforeFragment.find("key=" + key, q) != std::string_view::npos);
    }
    if (source == panel::KeySource::Cookie) require(text.find("zefo_key=" + key) != std::string_view::npos);
    if (text.find(key) == std::string_view::npos) require(source == panel::KeySource::None);

    static const std::vector<std::string> names = {"zefo_param1", "zefo_param2", "zefo_param3", "zefo_param4"};
    for (bool xy : {false, true}) {
        const panel::Checked checked = panel::checkClientMessage(text, names, xy);
        if (!checked.command) {
            require(!checked.error.empty());
            continue;
        }
        const panel::ClientCommand& c = *checked.command;
        if (c.kind == panel::ClientCommand::Set) {
            bool known = false;
            for (const std::string& n : names) known = known || n == c.name;
            require(known && inRange(c.name, c.value));
        } else {
            require(xy && inRange(panel::XY_ACROSS, c.x) && inRange(panel::XY_UP, c.y));
        }
    }
    return 0;
}
