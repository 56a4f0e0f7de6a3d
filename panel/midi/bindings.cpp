/*
 * Keeps the list of controllers bound to inputs and answers lookups in both directions: from an
 * input to its binding, and from a controller to its inputs. The list is a plain vector searched
 * from front to back, and binding through bind() is what keeps each input to one entry.
 */
#include "panel/midi/bindings.h"

#include <algorithm>

namespace panel {

void bind(Bindings& bindings, Binding binding) {
    // The binding was taken by value, so its input name stays valid while the old entry is erased.
    forget(bindings, binding.input);
    bindings.push_back(std::move(binding));
}

bool forget(Bindings& bindings, const std::string& input) {
    const auto before = bindings.size();
    bindings.erase(
        std::remove_if(bindings.begin(), bindings.end(), [&](const Binding& b) { return b.input == input; }),
        bindings.end());
    return bindings.size() != before;
}

// The pointer is into the vector, so a later bind or forget can leave it dangling; null when the
// input has no binding.
const Binding* bindingOf(const Bindings& bindings, const std::string& input) {
    for (const Binding& b : bindings)
        if (b.input == input) return &b;
    return nullptr;
}

std::string bindingText(const Binding& b) {
    return "CC " + std::to_string(b.controller) + " ch " + std::to_string(b.channel) + " \u00b7 " + b.port;
}

// One controller may move several inputs, returned in the order they were bound.
std::vector<std::string> boundInputs(const Bindings& bindings, const std::string& port, int channel, int controller) {
    std::vector<std::string> inputs;
    for (const Binding& b : bindings)
        if (b.port == port && b.channel == channel && b.controller == controller) inputs.push_back(b.input);
    return inputs;
}

bool programCounts(const std::optional<ProgramSource>& chosen, const std::string& port, int channel) {
    return !chosen || (chosen->port == port && chosen->channel == channel);
}

std::string programText(const ProgramSource& s) { return "ch " + std::to_string(s.channel) + " \u00b7 " + s.port; }

} // namespace panel
