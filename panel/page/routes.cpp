#include "panel/page/routes.h"

#include "panel/page/access_key.h"
#include "panel/page/assets.h"
#include "panel/net/origin.h"

namespace panel {

const Header SECURITY_HEADERS[6] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    // The first load's address holds the key.
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
    {"X-Frame-Options", "DENY"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

namespace {

constexpr std::string_view TEXT = "text/plain; charset=utf-8";

Reply plain(int status, std::string_view text) { return {status, std::string(TEXT), text, "", false, false}; }

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

} // namespace

Reply route(const Request& request, std::string_view key) {
    const KeySource source = keyIn(request.target, request.cookie, key);
    if (source == KeySource::None) return plain(403, "403 forbidden: open the address zefo-panel printed, with its key\n");
    // A page on another site must not steer zefo through a viewer's browser.
    if (!sameOrigin(request.origin, request.host)) return plain(403, "403 forbidden: another origin\n");

    const std::string_view path = pathOf(request.target);
    Reply reply;
    reply.keyShown = true;
    if (request.upgrade) {
        if (path != WEBSOCKET_PATH) return plain(404, "404 not found\n");
        reply.acceptWebSocket = true;
        return reply;
    }
    if (request.method != "GET" && request.method != "HEAD") return plain(405, "405 method not allowed\n");
    const Asset* asset = findAsset(path == "/" ? "/index.html" : path);
    if (asset == nullptr) return plain(404, "404 not found\n");
    reply.contentType = std::string(asset->contentType);
    reply.body = asset->body;
    if (source == KeySource::Query) reply.setCookie = keyCookie(key);
    return reply;
}

} // namespace panel
