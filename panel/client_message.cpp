/*
 * Turns a viewer's text into a command, or into the reason it was dropped. Checks run from cheap
 * to specific: size, JSON syntax, shape, then name and values, and the first that fails gives the
 * reason. Only two exact shapes pass, so an object with an extra key is no command.
 */
#include "client_message.h"

#include "announcement.h"
#include "panel_constants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace panel {

namespace {

using nlohmann::json;

// A JSON number within the sliders' range, as the float that goes out; -0 becomes 0.
std::optional<float> sliderValue(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Compared as a double, before narrowing, so a number too large for a float is refused and not
    // converted.
    if (!std::isfinite(d) || d < VALUE_MIN || d > VALUE_MAX) return std::nullopt;
    return static_cast<float>(d) + 0.0f;
}

Checked dropped(std::string why) { return {std::nullopt, std::move(why)}; }

} // namespace

Checked checkClientMessage(std::string_view text, const std::vector<std::string>& names, bool xyEnabled) {
    if (text.size() > MAX_CLIENT_MESSAGE)
        return dropped("a message over " + std::to_string(MAX_CLIENT_MESSAGE) + " bytes");
    // The false turns exceptions off: bad text gives a discarded value, which the next line tests.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return dropped("malformed JSON");
    if (!j.is_object()) return dropped("not a JSON object");

    // The size test comes with the key tests: {\"set\", \"value\", \"host\"} has three keys and
    // falls through to the last line.
    if (j.size() == 2 && j.contains("set") && j.contains("value")) {
        const json& name = j["set"];
        if (!name.is_string()) return dropped("a name that is not a string");
        const auto& s = name.get_ref<const std::string&>();
        if (std::find(names.begin(), names.end(), s) == names.end())
            return dropped("unknown name \"" + printable(s) + "\"");
        const auto value = sliderValue(j["value"]);
        // The value is dumped as JSON, so one of any type can be shown, and a string or null ends
        // up here too, since sliderValue gives nothing for them.
        if (!value) return dropped("a value for " + s + " outside 0..3: " + printable(j["value"].dump(-1, ' ', false, json::error_handler_t::replace)));
        return {ClientCommand{ClientCommand::Set, s, *value}, ""};
    }
    if (j.size() == 1 && j.contains("xy")) {
        if (!xyEnabled) return dropped("the XY pad while its inputs are not announced");
        const json& xy = j["xy"];
        if (!xy.is_array() || xy.size() != 2) return dropped("an XY position that is not two numbers");
        const auto x = sliderValue(xy[0]), y = sliderValue(xy[1]);
        if (!x || !y) return dropped("an XY position outside 0..3: " + printable(xy.dump(-1, ' ', false, json::error_handler_t::replace)));
        return {ClientCommand{ClientCommand::XY, "", 0, *x, *y}, ""};
    }
    return dropped("not a command");
}

} // namespace panel
