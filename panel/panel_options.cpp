/*
 * Turns the command line into Options or a message saying what is wrong, and builds the help text.
 * parseOptions walks the words from left to right: help and version are settled first, then
 * --listen and the plain switches, then the options that need a value. Each value goes through its
 * own check, and the first bad word ends the walk with no Options at all. Success comes with an
 * empty message.
 */
#include "panel/panel_options.h"

#include "cli/cli.h"
#include "core/figure.h"
#include "panel/oscquery/oscquery_constants.h"
#include "panel/page/page_constants.h"
#include "panel/zefo/zefo_constants.h"

#include <boost/asio/ip/address.hpp>

#include <cmath>
#include <cstdlib>

namespace panel {

namespace {

// lowest is there for --oscquery-port, where 0 is allowed and means none; the other ports start at
// 1.
std::optional<int> parsePort(const std::string& text, long lowest = 1) {
    long n = 0;
    if (!cli::parseWhole(text, lowest, 65535, n)) return std::nullopt;
    return static_cast<int>(n);
}

// HOST[:PORT] with an IPv4 address or a name: the sender speaks IPv4 only.
bool parseTarget(const std::string& text, Options& o) {
    // "studio:9000" gives the host studio and port 9000. The cut is at the first colon, so "::1"
    // leaves an empty host and is refused.
    const auto colon = text.find(':');
    o.targetHost = text.substr(0, colon);
    if (o.targetHost.empty()) return false;
    // Checks the characters alone; the name is not looked up, so a host that does not exist is no
    // usage error here.
    for (char c : o.targetHost) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-';
        if (!ok) return false;
    }
    // Without a colon the port keeps its earlier value, which parseOptions starts at LISTEN_PORT.
    if (colon == std::string::npos) return true;
    const auto port = parsePort(text.substr(colon + 1));
    if (!port) return false;
    o.targetPort = *port;
    return true;
}

bool parseCarrier(const std::string& text, Options& o) {
    double hz = 0;
    // NaN is neither below nor above a bound and would slip through both comparisons, hence
    // isfinite. Half the sample rate is the limit of what samples can carry and is itself refused.
    if (!cli::parseDouble(text, hz) || !std::isfinite(hz) || hz <= 0 || hz >= SAMPLE_RATE / 2.0) return false;
    o.carrierHz = static_cast<float>(hz);
    return true;
}

bool isAddress(const std::string& text) {
    boost::system::error_code ec;
    // The overload with an error code reports bad text instead of throwing. It resolves no names,
    // so "localhost" is refused.
    boost::asio::ip::make_address(text, ec);
    return !ec;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    // These values are matched by position, so a new order in Options must be followed here.
    Options o{DEFAULT_HTTP_PORT, DEFAULT_OSC_PORT, "", "", LISTEN_PORT, ZEFO50_CARRIER_HZ, "", ""};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        // Words that begin with "--" are split, at their first '=': "--record=a=b" gives the name
        // --record and the value "a=b".
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (const cli::Asked asked = cli::asked(name); asked != cli::Asked::Nothing) {
            if (inlineValue) return {std::nullopt, name + " takes no value"};
            (asked == cli::Asked::Help ? o.help : o.version) = true;
            // Returns at once: the words after it go unread, while a bad word before it has
            // already ended the walk.
            return {o, ""};
        }
        // The device is optional: the next word is it unless it is an option.
        if (name == "--listen") {
            o.listen = true;
            if (inlineValue && value.empty()) return {std::nullopt, "bad value for --listen: it names no device"};
            // In "--listen --midi" the device stays empty and --midi is read on the next turn. A
            // device whose name begins with a dash must be joined on, as in "--listen=-name".
            if (!inlineValue && i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) value = args[++i];
            o.listenDevice = value;
            continue;
        }
        if (name == "--midi" || name == "--link" || name == "--oscquery-read-only") {
            if (inlineValue) return {std::nullopt, name + " takes no value"};
            (name == "--midi" ? o.midi : name == "--link" ? o.link : o.oscqueryReadOnly) = true;
            continue;
        }
        // An option with a value needs its name here and a branch below; with the name alone it
        // would fall through to the last branch and be read as a carrier.
        const bool known = name == "--http-port" || name == "--osc-port" || name == "--bind" || name == "--target" ||
                           name == "--carrier" || name == "--record" || name == "--cues" ||
                           name == "--oscquery-port";
        if (!known) return {std::nullopt, cli::unknownArgument(name)};
        if (!inlineValue) {
            if (i + 1 >= args.size()) return {std::nullopt, name + " needs a value"};
            // Unlike --listen, this takes the next word even when it begins with a dash.
            value = args[++i];
        }
        bool ok = true;
        if (name == "--http-port" || name == "--osc-port") {
            const auto port = parsePort(value);
            ok = port.has_value();
            if (ok) (name == "--http-port" ? o.httpPort : o.oscPort) = *port;
        } else if (name == "--oscquery-port") {
            const auto port = parsePort(value, 0);
            ok = port.has_value();
            if (ok) o.oscqueryPort = *port;
        } else if (name == "--bind") {
            ok = isAddress(value);
            // Stored before ok is looked at, as in other branches; on a bad value the return below
            // gives up o, so nothing half filled gets out.
            o.bind = value;
        } else if (name == "--target") {
            ok = parseTarget(value, o);
        } else if (name == "--record") {
            ok = !value.empty();
            o.record = value;
        } else if (name == "--cues") {
            ok = !value.empty();
            o.cues = value;
        } else {
            ok = parseCarrier(value, o);
        }
        if (!ok) return {std::nullopt, "bad value for " + name + ": " + value};
    }
    return {o, ""};
}

std::string usageText() {
    // The default ports come from the constants, but the ranges, the 24000 and the default carrier
    // are plain text: change them together with parsePort, parseCarrier and the values
    // parseOptions starts from.
    return cli::helpText(
        {"zefo-panel", "[OPTION]...", "A browser control panel for zefo, built from the inputs zefo announces.",
         {{"--http-port PORT", "serve the page on this TCP port, 1 to 65535 (default " +
                                   std::to_string(DEFAULT_HTTP_PORT) + ")"},
          {"--osc-port PORT", "listen for zefo's announcement on this UDP port, 1 to 65535 (default " +
                                  std::to_string(DEFAULT_OSC_PORT) + ")"},
          {"--bind ADDR", "serve on this IPv4 or IPv6 address only (default: every address)"},
          {"--target HOST[:PORT]",
           "send only to this IPv4 host, port 1 to 65535 (default: the announcer, " + std::to_string(LISTEN_PORT) +
               ")"},
          {"--carrier HZ", "carrier of the figure shown, above 0, below 24000 (default 50, as zefo50)"},
          {"--record FILE", "write every message sent to zefo into a new FILE, as a score (default none)"},
          {"--cues FILE", "cues and MIDI bindings (default $XDG_CONFIG_HOME/zefo/cues.json)"},
          {"--midi", "open every MIDI input (ALSA and JACK) for learn and Program Change"},
          {"--link", "join an Ableton Link session on the LAN: follow its tempo, beat and bar of 4"},
          {"--listen [DEVICE]",
           "hear DEVICE: a number, a name or jack:PORT (default: the system input)"},
          {"--oscquery-port PORT",
           "serve OSCQuery tools on this TCP and UDP port, 0 for none (default " +
               std::to_string(DEFAULT_OSCQUERY_PORT) + ")"},
          {"--oscquery-read-only",
           "OSCQuery tools read and follow only: no input, tempo or LFO is written"}},
         "Prints the address to open, with its access key, and that address as a QR code.\n"
         "Exit status: 0 ended by Ctrl-C or SIGTERM, 1 a port, the target or the cues file cannot be used,\n"
         "2 bad usage.\n"});
}

} // namespace panel
