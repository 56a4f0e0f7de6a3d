// Every HTTP request and WebSocket upgrade without the key is refused; with it, the page.
#include "panel/page/assets.h"
#include "panel/page/routes.h"

#include "beam/beam.h"
#include "beam/glow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using panel::Request;

namespace {

// Sends requests through panel::route and checks the status, cookie, body and flags of each reply.
// Requests are built as Req values and passed on as views, always with the same key. The tests go
// from no key, to the first load that trades the query key for a cookie, to what a valid key still
// does not open: other origins, other methods and unknown paths. The last two read the served
// page, its script and the security headers directly, without a request.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kCookie = "zefo_key=" + kKey;
const std::string kQuery = "?key=" + kKey;

// Owns its texts: a Request only views them.
struct Req {
    std::string method, target, cookie, host, origin;
    bool upgrade;
    // The views point into this Req, so it must outlive the call that uses them. A temporary, as
    // in get("/").view() passed to route, lives until the end of the full expression, which covers
    // the call.
    Request view() const { return {method, target, cookie, host, origin, upgrade}; }
};

Req get(const std::string& target, const std::string& cookie = "") {
    return {"GET", target, cookie, "127.0.0.1:8080", "", false};
}

} // namespace

TEST(Routes, WithoutTheKeyEverythingIsRefused) {
    // As long as the real key, so the refusal has to come from its content and not its length.
    const std::string wrong = "zefo_key=" + std::string(32, '0');
    const Req cases[] = {
        get("/"),
        get("/index.html"),
        get("/panel.js"),
        get("/panel.css"),
        get("/look.json"),
        get("/no-such-file"),
        get("/", wrong),
        get("/?key=" + std::string(32, '0')),
        {"POST", "/", "", "127.0.0.1:8080", "", false},
        {"GET", "/ws", "", "127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"GET", "/ws", wrong, "127.0.0.1:8080", "http://127.0.0.1:8080", true},
    };
    for (const Req& r : cases) {
        const auto reply = panel::route(r.view(), kKey);
        // The missing file and the POST also give 403, not the 404 and 405 they get with a key, so
        // a caller without it cannot learn which paths or methods exist.
        EXPECT_EQ(reply.status, 403) << r.target;
        EXPECT_FALSE(reply.acceptWebSocket) << r.target;
        EXPECT_EQ(reply.setCookie, "") << r.target;
        EXPECT_EQ(reply.body.find(kKey), std::string_view::npos);
        EXPECT_FALSE(reply.keyShown) << r.target;
    }
}

TEST(Routes, TheFirstLoadSetsTheCookieAndLaterOnesNeedOnlyIt) {
    const auto first = panel::route(get("/" + kQuery).view(), kKey);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.contentType, "text/html; charset=utf-8");
    EXPECT_NE(first.setCookie.find(kCookie), std::string::npos);

    for (const char* path : {"/", "/panel.js", "/panel.css"}) {
        const auto later = panel::route(get(path, kCookie).view(), kKey);
        EXPECT_EQ(later.status, 200) << path;
        // A key that came by cookie is not set again; only the load with the key in its query sets
        // it.
        EXPECT_EQ(later.setCookie, "") << path;
        EXPECT_FALSE(later.body.empty()) << path;
    }
}

// The page draws the figure in the beam's look: its numbers are the beam's own, behind the key.
TEST(Routes, TheBeamsLookIsServedFromTheBeamsNumbers) {
    const auto reply = panel::route(get(std::string(panel::LOOK_PATH), kCookie).view(), kKey);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    const auto look = nlohmann::json::parse(reply.body);
    // These comparisons are exact, so the JSON must carry enough digits for each float to read
    // back unchanged.
    EXPECT_EQ(look.at("green"), nlohmann::json(std::vector<float>(BEAM_GREEN, BEAM_GREEN + 3)));
    EXPECT_EQ(look.at("glow").get<float>(), DEFAULT_BEAM_GLOW);
    EXPECT_EQ(look.at("spotPerPixel").get<float>(), BEAM_SPOT_PER_PIXEL);
    EXPECT_GT(look.at("persistenceSeconds").get<float>(), 0.f);
}

TEST(Routes, TheKeyOpensOnlyThePageAndItsSocket) {
    const struct {
        Req request;
        int status;
        bool websocket;
    } cases[] = {
        {{"GET", "/ws", kCookie, "127.0.0.1:8080", "http://127.0.0.1:8080", true}, 200, true},
        {{"GET", "/ws" + kQuery, "", "127.0.0.1:8080", "", true}, 200, true},
        {{"GET", "/ws", kCookie, "127.0.0.1:8080", "http://evil.example", true}, 403, false},
        {{"GET", "/ws", kCookie, "127.0.0.1:8080", "http://127.0.0.1:8080.evil.example", true}, 403, false},
        {{"GET", "/ws", kCookie, "127.0.0.1:8080", "null", true}, 403, false},
        // A plain request from another site's page is refused as its upgrade is.
        {{"GET", "/", kCookie, "127.0.0.1:8080", "http://evil.example", false}, 403, false},
        {{"GET", "/" + kQuery, "", "127.0.0.1:8080", "http://evil.example", false}, 403, false},
        {{"HEAD", "/panel.js", kCookie, "127.0.0.1:8080", "http://127.0.0.1:8080.evil.example", false}, 403, false},
        {{"GET", "/", kCookie, "127.0.0.1:8080", "http://127.0.0.1:8080", false}, 200, false},
        {{"GET", "/", kCookie, "127.0.0.1:8080", "", true}, 404, false},
        {{"GET", "/ws", kCookie, "127.0.0.1:8080", "", false}, 404, false},
        {{"POST", "/", kCookie, "127.0.0.1:8080", "", false}, 405, false},
        {{"HEAD", "/", kCookie, "127.0.0.1:8080", "", false}, 200, false},
        {{"GET", "/../etc/passwd", kCookie, "127.0.0.1:8080", "", false}, 404, false},
        {{"GET", "/panel.js/", kCookie, "127.0.0.1:8080", "", false}, 404, false},
    };
    for (const auto& c : cases) {
        const auto reply = panel::route(c.request.view(), kKey);
        EXPECT_EQ(reply.status, c.status) << c.request.method << " " << c.request.target << " " << c.request.origin;
        EXPECT_EQ(reply.acceptWebSocket, c.websocket) << c.request.target;
        if (c.status == 200) {
            EXPECT_TRUE(reply.keyShown) << c.request.target;
        }
        // Even a right key in the query earns no cookie when the origin is foreign. For 404 and
        // 405, keyShown and the cookie are left open here.
        if (c.status == 403) {
            EXPECT_EQ(reply.setCookie, "") << c.request.target;
            EXPECT_FALSE(reply.keyShown) << c.request.target << " " << c.request.origin;
        }
    }
}

TEST(Routes, ThePageLoadsNoScriptButItsOwnFile) {
    const std::string_view html = panel::findAsset("/index.html")->body;
    EXPECT_NE(html.find("<script src=\"/panel.js\""), std::string_view::npos);
    EXPECT_EQ(html.find("<script>"), std::string_view::npos);
    // Searches for the bare letters, so any absolute address fails, and so would an http-equiv
    // attribute or the word in plain text.
    EXPECT_EQ(html.find("http"), std::string_view::npos) << "nothing loads from elsewhere";
    // The page's script writes names as text only.
    const std::string_view js = panel::findAsset("/panel.js")->body;
    // A plain text search of the script: one of these names in a comment fails as well.
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
        EXPECT_EQ(js.find(sink), std::string_view::npos) << sink;
}

TEST(Routes, EveryReplyKeepsTheKeyToThisOrigin) {
    std::map<std::string, std::string> headers;
    // Indexing the map gives an empty string for an absent header, so a missing one fails its
    // check below. Names must match in exact case.
    for (const auto& h : panel::SECURITY_HEADERS) headers[h.name] = h.value;
    EXPECT_EQ(headers["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
    EXPECT_NE(headers["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);
    EXPECT_NE(headers["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string::npos);
}
