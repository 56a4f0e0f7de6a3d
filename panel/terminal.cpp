/*
 * Finds an address the page can be opened at and draws text as a QR code for a terminal. The list
 * from interfaces feeds addressToOpen, whose result is ready for pageUrl; qrRows encodes a text
 * and hands its modules to drawModules. Failures come back as empty lists, not exceptions.
 */
#include "terminal.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <qrencode.h>

#include <boost/asio/ip/address.hpp>

namespace panel {

namespace {

constexpr int QUIET_ZONE = 4;  // modules of light margin a reader needs

} // namespace

std::vector<Interface> interfaces() {
    std::vector<Interface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface may have no address at all, so the null test precedes the family's.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        found.push_back({a->ifa_name, text, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return found;
}

std::string addressToOpen(const std::string& bind, const std::vector<Interface>& found) {
    if (!bind.empty()) {
        boost::system::error_code ec;
        const auto a = boost::asio::ip::make_address(bind, ec);
        // A wildcard address, or text that is no address, falls through to the interfaces. IPv6
        // gets brackets so its colons are not taken for the port's.
        if (!ec && !a.is_unspecified()) return a.is_v6() ? "[" + bind + "]" : bind;
    }
    for (const Interface& i : found)
        if (i.up && !i.loopback) return i.ipv4;
    return "127.0.0.1";
}

// Both parts go in unescaped, so the key must already suit a URL query.
std::string pageUrl(const std::string& address, int port, const std::string& key) {
    return "http://" + address + ":" + std::to_string(port) + "/?key=" + key;
}

// Each text line holds two module rows as half blocks. Light modules are drawn and dark ones left
// as background, which suits light text on a dark terminal. dark must be square.
std::vector<std::string> drawModules(const std::vector<std::vector<bool>>& dark) {
    const int size = static_cast<int>(dark.size());
    const int span = size + 2 * QUIET_ZONE;
    auto light = [&](int row, int col) {
        const int r = row - QUIET_ZONE, c = col - QUIET_ZONE;
        // The bounds are tested first, so the margin never indexes dark.
        return r < 0 || c < 0 || r >= size || c >= size || !dark[r][c];
    };
    std::vector<std::string> rows;
    for (int row = 0; row < span; row += 2) {
        std::string line;
        for (int col = 0; col < span; ++col) {
            // An odd span leaves the last line without a lower row: 21 modules span 29, giving 15
            // lines.
            const bool top = light(row, col), bottom = row + 1 < span ? light(row + 1, col) : false;
            line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> qrRows(const std::string& text) {
    // Version 0 picks the smallest code that fits; the final 1 keeps letter case.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr) return {};
    std::vector<std::vector<bool>> dark(code->width, std::vector<bool>(code->width));
    // Only the lowest bit says dark; the others describe the module's role.
    for (int r = 0; r < code->width; ++r)
        for (int c = 0; c < code->width; ++c) dark[r][c] = (code->data[r * code->width + c] & 1) != 0;
    QRcode_free(code);
    return drawModules(dark);
}

} // namespace panel
