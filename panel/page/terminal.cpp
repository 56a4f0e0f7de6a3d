/*
 * Finds the address to print at start and draws text as a QR code. interfaces lists the machine's
 * IPv4 addresses, addressToOpen picks among them in the order found, and reachNote repeats that
 * choice to see whether loopback was all that was left. qrRows has libqrencode lay out the
 * modules, and drawModules turns them into lines of half blocks.
 */
#include "panel/page/terminal.h"

#include "panel/page/page_constants.h"
#include "panel/zefo/zefo_constants.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <qrencode.h>

#include <boost/asio/ip/address.hpp>

#include <optional>

namespace panel {

namespace {

constexpr int QUIET_ZONE = 4;  // modules of light margin a reader needs
constexpr const char* WHITE_ON_BLACK = "\x1b[38;5;231;48;5;16m";
constexpr const char* RESET = "\x1b[0m";

// --bind's address, unless it is empty or every address.
std::optional<boost::asio::ip::address> givenAddress(const std::string& bind) {
    if (bind.empty()) return std::nullopt;
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(bind, ec);
    if (ec || a.is_unspecified()) return std::nullopt;
    return a;
}

} // namespace

std::vector<Interface> interfaces() {
    std::vector<Interface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An entry may have no address at all, so the null test must come before the family is
        // read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        // Name and address are copied into strings here, so they outlast freeifaddrs below.
        found.push_back({a->ifa_name, text, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return found;
}

std::string addressToOpen(const std::string& bind, const std::vector<Interface>& found) {
    // An IPv6 address gets brackets so that its colons stay apart from the port's: "::1" becomes
    // "[::1]".
    if (const auto a = givenAddress(bind)) return a->is_v6() ? "[" + bind + "]" : bind;
    for (const Interface& i : found)
        if (i.up && !i.loopback) return i.ipv4;
    return LOOPBACK;
}

std::string pageUrl(const std::string& address, int port, const std::string& key) {
    return "http://" + address + ":" + std::to_string(port) + "/?key=" + key;
}

std::string reachNote(const std::string& bind, const std::vector<Interface>& found) {
    if (givenAddress(bind) || addressToOpen(bind, found) != LOOPBACK) return "";
    return "zefo-panel: no LAN address found, so other devices cannot open this; "
           "once the network is up, start again or give one with --bind ADDR";
}

std::vector<std::string> drawModules(const std::vector<std::vector<bool>>& dark, bool colour) {
    const int size = static_cast<int>(dark.size());
    // A code of 21 modules spans 29 rows and so takes 15 lines, the last of which holds a single
    // module row.
    const int span = size + 2 * QUIET_ZONE;
    // Places outside the matrix read as light, which is what draws the quiet zone. The bounds are
    // tested before dark is indexed, and each row of dark must be as long as dark has rows.
    auto light = [&](int row, int col) {
        const int r = row - QUIET_ZONE, c = col - QUIET_ZONE;
        return r < 0 || c < 0 || r >= size || c >= size || !dark[r][c];
    };
    std::vector<std::string> rows;
    for (int row = 0; row < span; row += 2) {
        std::string line = colour ? WHITE_ON_BLACK : "";
        for (int col = 0; col < span; ++col) {
            // Past the last row: the terminal's own background when plain, quiet zone in colour.
            const bool top = light(row, col), bottom = row + 1 < span ? light(row + 1, col) : colour;
            line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        if (colour) line += RESET;
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> qrRows(const std::string& text, bool colour) {
    // Version 0 lets the library choose the size, and level L, the lowest error correction, keeps
    // it small. The final 1 keeps the case of letters: the key's hex is lowercase and keysMatch
    // compares exact bytes.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr) return {};
    std::vector<std::vector<bool>> dark(code->width, std::vector<bool>(code->width));
    // The library stores one byte per module, row after row; its lowest bit says dark, and the
    // other bits are masked off.
    for (int r = 0; r < code->width; ++r)
        for (int c = 0; c < code->width; ++c) dark[r][c] = (code->data[r * code->width + c] & 1) != 0;
    QRcode_free(code);
    return drawModules(dark, colour);
}

} // namespace panel
