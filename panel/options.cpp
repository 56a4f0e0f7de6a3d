/*
 * Turns the command line into an Options value, or into one line saying why it was refused.
 * parseOptions walks the arguments once, starting from the defaults, splits off a value given
 * after an equals sign or takes the next argument, and hands the text to a check for that option.
 * The first bad argument ends the walk, and the half-filled Options is dropped with it.
 */
#include "options.h"

#include "figure.h"
#include "panel_constants.h"

#include <boost/asio/ip/address.hpp>

#include <cmath>
#include <cstdlib>

namespace panel {

namespace {

std::optional<long> parseWhole(const std::string& text) {
    // Nine digits at most, so the largest, 999999999, fits a 32-bit long. The digit check also
    // keeps out the spaces and signs strtol would take.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::strtol(text.c_str(), nullptr, 10);
}

std::optional<int> parsePort(const std::string& text) {
    const auto n = parseWhole(text);
    if (!n || *n < 1 || *n > 65535) return std::nullopt;
    return static_cast<int>(*n);
}

// HOST[:PORT] with an IPv4 address or a name: the sender speaks IPv4 only.
bool parseTarget(const std::string& text, Options& o) {
    const auto colon = text.find(':');
    // Written before it is checked, since parseOptions drops o on failure. With no colon, npos
    // takes the whole text; with "::1" the host is empty and refused.
    o.targetHost = text.substr(0, colon);
    if (o.targetHost.empty()) return false;
    for (char c : o.targetHost) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-';
        if (!ok) return false;
    }
    // targetPort keeps what it held. A colon with nothing behind it goes on to parsePort and is
    // refused.
    if (colon == std::string::npos) return true;
    const auto port = parsePort(text.substr(colon + 1));
    if (!port) return false;
    o.targetPort = *port;
    return true;
}

bool parseCarrier(const std::string& text, Options& o) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double hz = std::strtod(text.c_str(), &end);
    // Anything left after the number, as in "50Hz", is refused, and so are inf and nan, which
    // strtod accepts. Half the sample rate itself is out too.
    if (*end != '\0' || !std::isfinite(hz) || hz <= 0 || hz >= SAMPLE_RATE / 2.0) return false;
    o.carrierHz = static_cast<float>(hz);
    return true;
}

bool isAddress(const std::string& text) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(text, ec);
    return !ec;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    Options o{DEFAULT_HTTP_PORT, DEFAULT_OSC_PORT, "", "", LISTEN_PORT, ZEFO50_CARRIER_HZ, ""};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        // Split at the first equals sign, so "--record=a=b" gives the value "a=b".
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            if (inlineValue) return {std::nullopt, "--help takes no value"};
            // The walk goes on, so a bad argument after --help still ends in an error.
            o.help = true;
            continue;
        }
        const bool known = name == "--http-port" || name == "--osc-port" || name == "--bind" || name == "--target" ||
                           name == "--carrier" || name == "--record";
        if (!known) return {std::nullopt, "unknown option " + name};
        if (!inlineValue) {
            if (i + 1 >= args.size()) return {std::nullopt, name + " needs a value"};
            // Advancing i here keeps the value from being read as an option in the next round.
            value = args[++i];
        }
        bool ok = true;
        if (name == "--http-port" || name == "--osc-port") {
            const auto port = parsePort(value);
            ok = port.has_value();
            if (ok) (name == "--http-port" ? o.httpPort : o.oscPort) = *port;
        } else if (name == "--bind") {
            ok = isAddress(value);
            o.bind = value;
        } else if (name == "--target") {
            ok = parseTarget(value, o);
        } else if (name == "--record") {
            ok = !value.empty();
            o.record = value;
        } else {
            // Only --carrier is left: a name added to known needs its own branch above, or its
            // value would be read as a carrier.
            ok = parseCarrier(value, o);
        }
        if (!ok) return {std::nullopt, "bad value for " + name + ": " + value};
    }
    return {o, ""};
}

std::string usageText() {
    return "usage: zefo-panel [--http-port 8080] [--osc-port 8000] [--bind ADDR] [--target HOST[:PORT]]\n"
           "                  [--carrier HZ] [--record FILE] [--help]\n"
           "\n"
           "A browser control panel for zefo, built from the inputs zefo announces.\n"
           "\n"
           "  --http-port PORT    serve the page on this TCP port (default 8080)\n"
           "  --osc-port PORT     listen for zefo's announcement on this UDP port (default 8000)\n"
           "  --bind ADDR         serve on this address only (default: every address)\n"
           "  --target HOST[:PORT]  send to this address only (default: the announcer, port 7000)\n"
           "  --carrier HZ        the carrier of the figure shown (default 50, as zefo50; 1000 for zefo1000)\n"
           "  --record FILE       write every message sent to zefo into FILE (a new file), as a score\n"
           "                      for zefo-render --score\n"
           "  --help              this text\n"
           "\n"
           "Prints the address to open, with its access key, and that address as a QR code.\n";
}

} // namespace panel
