/*
 * Turns a viewer's text into a command or a reason for dropping it. readViewerMessage first tries
 * the text as a move through checkClientMessage and offers it to the page's other parts when that
 * yields no command; if they do not know it either, the first reason stands. Unknown names and
 * refused values pass through printable before they enter a reason.
 */
#include "panel/page/client_message.h"

#include "panel/base/base_constants.h"
#include "panel/zefo/announcement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace panel {

namespace {

using nlohmann::json;

// A JSON number within the input's range, as the float that goes out; -0 becomes 0.
std::optional<float> sliderValue(const json& v, const InputRange& range) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Compared as a double, before narrowing: with a maximum of 1.5, 1.5000000001 is refused
    // although its float would be exactly 1.5.
    if (!std::isfinite(d) || d < range.min || d > range.max) return std::nullopt;
    return static_cast<float>(d) + 0.0f;
}

std::string limits(const InputRange& range) {
    const auto text = [](double d) {
        char buf[32];
        // to_chars writes no terminating zero, so the string ends at the pointer it returns. It
        // picks the shortest form: 0.1 to 3.0 reads "0.1..3".
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
    };
    return text(range.min) + ".." + text(range.max);
}

std::string shown(const json& v) { return printable(v.dump(-1, ' ', false, json::error_handler_t::replace)); }

Checked dropped(std::string why) { return {std::nullopt, std::move(why)}; }

} // namespace

Checked checkClientMessage(std::string_view text, const std::vector<std::string>& names, bool xyEnabled) {
    if (text.size() > MAX_CLIENT_MESSAGE)
        return dropped("a message over " + std::to_string(MAX_CLIENT_MESSAGE) + " bytes");
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
    // next.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return dropped("malformed JSON");
    if (!j.is_object()) return dropped("not a JSON object");

    // The exact size matters: a third member beside "set" and "value" makes the message "not a
    // command".
    if (j.size() == 2 && j.contains("set") && j.contains("value")) {
        const json& name = j["set"];
        if (!name.is_string()) return dropped("a name that is not a string");
        const auto& s = name.get_ref<const std::string&>();
        if (!announced(names, s))
            return dropped("unknown name \"" + printable(s) + "\"");
        const InputRange range = rangeOf(s);
        const auto value = sliderValue(j["value"], range);
        if (!value) return dropped("a value for " + s + " outside " + limits(range) + ": " + shown(j["value"]));
        return {ClientCommand{ClientCommand::Set, s, *value}, ""};
    }
    if (j.size() == 1 && j.contains("xy")) {
        if (!xyEnabled) return dropped("the XY pad while its inputs are not announced");
        const json& xy = j["xy"];
        if (!xy.is_array() || xy.size() != 2) return dropped("an XY position that is not two numbers");
        const InputRange across = rangeOf(XY_ACROSS), up = rangeOf(XY_UP);
        // Both coordinates are checked before a command is made, so one bad number drops the whole
        // move.
        const auto x = sliderValue(xy[0], across), y = sliderValue(xy[1], up);
        if (!x || !y)
            return dropped("an XY position outside " + limits(across) + " by " + limits(up) + ": " + shown(xy));
        return {ClientCommand{ClientCommand::XY, "", 0, *x, *y}, ""};
    }
    return dropped("not a command");
}

Checked readViewerMessage(std::string_view text, const std::vector<std::string>& names,
                          const std::function<std::optional<std::string>(std::string_view)>& byParts) {
    Checked checked = checkClientMessage(text, names, xyEnabled(names));
    if (checked.command) return checked;
    if (auto byPart = byParts(text)) return {std::nullopt, std::move(*byPart)};
    return checked;
}

} // namespace panel
