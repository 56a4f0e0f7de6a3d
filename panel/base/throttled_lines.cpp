/*
 * Prints the first of a run of like events at once and gathers the rest into one later line. note
 * asks the throttle; when it says no, a single timer wait is armed, and its handler prints the
 * count with the latest detail.
 */
#include "panel/base/throttled_lines.h"

#include "panel/base/base_constants.h"

#include <iostream>

namespace panel {

void warn(const std::string& line) { std::cerr << "zefo-panel: " << line << std::endl; }

ThrottledLines::ThrottledLines(boost::asio::io_context& io, std::ostream& out, Line one, Summary many)
    : throttle(REFUSAL_LINE_EVERY), timer(io), out(out), one(std::move(one)), many(std::move(many)) {}

void ThrottledLines::note(const std::string& detail) {
    last = detail;
    if (throttle.offer(Clock::now())) {
        print(one(detail));
        return;
    }
    // One wait serves all events counted until it fires; later ones only raise the count and
    // replace last.
    if (armed) return;
    armed = true;
    timer.expires_at(*throttle.nextDue());
    timer.async_wait([this](boost::system::error_code ec) {
        armed = false;
        if (ec) return;
        const std::size_t n = throttle.takeCount(Clock::now());
        // A lone counted event gets the ordinary line, as \"1 more\" would say less.
        if (n == 1) print(one(last));
        if (n > 1) print(many(n, last));
    });
}

void ThrottledLines::print(const std::string& line) { out << "zefo-panel: " << line << std::endl; }

ThrottledLines refusalLog(boost::asio::io_context& io, const std::string& one, const std::string& many) {
    return ThrottledLines(
        io, std::cerr, [one](const std::string& detail) { return "refused " + one + " " + detail; },
        [many](std::size_t n, const std::string& last) {
            // \"the last second\" holds while REFUSAL_LINE_EVERY is one second.
            return "refused " + std::to_string(n) + " more " + many + " in the last second; the last " + last;
        });
}

} // namespace panel
