/*
 * Decides each reply from the request's text and the key. route tests in a fixed order: key,
 * origin, upgrade, method, path; without the key a caller gets the same 403 for every path and
 * cannot learn which exist. Bodies are views of fixed texts, of the assets or of the string
 * lookJson keeps, so a Reply owns no body.
 */
#include "panel/page/routes.h"

#include "panel/page/access_key.h"
#include "panel/page/assets.h"
#include "panel/net/origin.h"

#include "beam/beam.h"
#include "beam/glow.h"
#include "beam/phosphor.h"
#include "beam/spot.h"

#include <nlohmann/json.hpp>

namespace panel {

// The size stands here and in the header and must change in both. With fewer entries the rest
// would hold null pointers, which pageRoutes would still walk over. script-src 'self' also blocks
// inline scripts, so the page's code has to come from its own files.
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

// Keeps a view of text without copying it, so text must outlive the reply; the callers here pass
// literals.
Reply plain(int status, std::string_view text) { return {status, std::string(TEXT), text, "", false, false}; }

// "/panel.js?v=1" gives "/panel.js"; with neither mark the search yields npos and the whole target
// stays.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

} // namespace

std::string_view lookJson() {
    // Built on the first call; later calls return a view of the same string, which stays valid
    // because it is static.
    static const std::string body = [] {
        nlohmann::json j;
        j["green"] = {BEAM_GREEN[0], BEAM_GREEN[1], BEAM_GREEN[2]};
        j["gamma"] = BEAM_DISPLAY_GAMMA;
        j["coreWhite"] = BEAM_CORE_WHITE;
        j["exposedShare"] = BEAM_EXPOSED_SHARE;
        j["lightAtShare"] = BEAM_LIGHT_AT_SHARE;
        j["spotPerPixel"] = BEAM_SPOT_PER_PIXEL;
        j["minSpot"] = MIN_BEAM_SPOT;
        j["maxSpot"] = MAX_BEAM_SPOT;
        j["minSpreadSpot"] = MIN_SPREAD_SPOT;
        j["spotReach"] = kSpotReach;
        j["glow"] = DEFAULT_BEAM_GLOW;
        j["haloSpots"] = BEAM_HALO_SPOTS;
        j["haloReducedSigmas"] = BEAM_HALO_REDUCED_SIGMAS;
        j["haloMaxFactor"] = BEAM_HALO_MAX_FACTOR;
        j["haloTapReach"] = BEAM_HALO_TAP_REACH;
        // The video's phosphor: a changed figure fades in over the old one as it does there.
        j["persistenceSeconds"] =
            makePersistence(static_cast<float>(DEFAULT_PERSISTENCE_MS) / 1000.f, 1.f, DEFAULT_BEAM_GLOW).timeConstant;
        return j.dump();
    }();
    return body;
}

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
        // The status is still the default 200, which pageRoutes also takes as leave to keep the
        // connection.
        return reply;
    }
    if (request.method != "GET" && request.method != "HEAD") return plain(405, "405 method not allowed\n");
    if (path == LOOK_PATH) {
        reply.contentType = "application/json";
        reply.body = lookJson();
        return reply;
    }
    const Asset* asset = findAsset(path == "/" ? "/index.html" : path);
    if (asset == nullptr) return plain(404, "404 not found\n");
    reply.contentType = std::string(asset->contentType);
    reply.body = asset->body;
    // keyIn looks at the query first, so a request with the key in both places gets the cookie
    // again. One that had it in the cookie alone needs no new one.
    if (source == KeySource::Query) reply.setCookie = keyCookie(key);
    return reply;
}

} // namespace panel
