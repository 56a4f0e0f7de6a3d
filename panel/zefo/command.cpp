/*
 * Builds the commands that move inputs, refusing names not announced and values that are NaN, and
 * clipping the rest. setCommand and xyCommand share rangeOf through clipped, so an input has the
 * same limits on its own as on the XY pad.
 */
#include "panel/zefo/command.h"

#include "core/controls.h"

#include <algorithm>
#include <cmath>

namespace panel {

namespace {

// Within the input's range, as the float that goes out; -0 becomes 0.
float clipped(const std::string& name, float value) {
    // NaN would pass through the clamp, so callers must refuse it first. Infinity is clipped to
    // the range's end.
    const InputRange range = rangeOf(name);
    return static_cast<float>(std::clamp(static_cast<double>(value), range.min, range.max)) + 0.0f;
}

} // namespace

bool announced(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool xyEnabled(const std::vector<std::string>& names) { return announced(names, XY_ACROSS) && announced(names, XY_UP); }

InputRange rangeOf(const std::string& name) {
    for (const InputRange& r : ZEFO_INPUTS)
        if (name == r.name) return r;
    // An input outside the table still gets a usable range, with an empty name and meaning.
    return {"", "", VALUE_MIN, VALUE_MAX};
}

std::optional<ClientCommand> setCommand(const std::vector<std::string>& names, const std::string& name, float value) {
    if (std::isnan(value) || !announced(names, name)) return std::nullopt;
    return ClientCommand{ClientCommand::Set, name, clipped(name, value)};
}

std::optional<ClientCommand> xyCommand(const std::vector<std::string>& names, float across, float up) {
    if (std::isnan(across) || std::isnan(up) || !announced(names, XY_ACROSS) || !announced(names, XY_UP))
        return std::nullopt;
    // The empty name and 0 fill the fields that only Set uses.
    return ClientCommand{ClientCommand::XY, "", 0, clipped(XY_ACROSS, across), clipped(XY_UP, up)};
}

std::vector<std::string> inputsOf(const std::string& control) {
    if (control == XY_PAD_ADDRESS) return {XY_ACROSS, XY_UP};
    return {control};
}

} // namespace panel
