#include "tempo_desk.h"

#include "command.h"
#include "lfo_json.h"
#include "tempo_constants.h"
#include "zefo_constants.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

namespace panel {

namespace {

using nlohmann::json;

CheckedTempo tempoError(std::string why) { return {true, std::nullopt, std::move(why), ""}; }

CheckedTempo taken(TempoCommand command, std::string clipped = "") {
    return {true, std::move(command), "", std::move(clipped)};
}

} // namespace

CheckedTempo checkTempoMessage(std::string_view text, const std::vector<std::string>& names,
                               const std::map<std::string, tempo::Lfo>& lfos) {
    if (text.size() > MAX_CLIENT_MESSAGE) return {};
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    TempoCommand c;
    if (j.contains("lfo")) {
        if (!j["lfo"].is_string() || !announced(names, j["lfo"].get<std::string>()))
            return tempoError("an LFO on an input that is not announced");
        c.kind = TempoCommand::SetLfo;
        c.input = j["lfo"].get<std::string>();
        if (const auto it = lfos.find(c.input); it != lfos.end()) c.lfo = it->second;
        json fields = j;
        fields.erase("lfo");
        std::string error, clipped;
        if (!tempo::readLfo(fields, c.lfo, error, clipped)) return tempoError(error);
        return taken(std::move(c), clipped.empty() ? "" : "LFO on " + c.input + ": " + clipped);
    }
    if (j.size() != 1) return {};
    if (j.contains("tempo")) {
        const json& v = j["tempo"];
        if (!v.is_number()) return tempoError("a tempo that is not a number");
        const tempo::Clipped bpm = tempo::clipBpm(v.get<double>());
        c.bpm = bpm.value;
        std::ostringstream said;
        if (bpm.clipped) said << "tempo " << v.get<double>() << " held to " << bpm.value << " BPM";
        return taken(c, said.str());
    }
    if (j.contains("tap")) {
        if (j["tap"] != true) return tempoError("a tap that is not true");
        c.kind = TempoCommand::Tap;
        return taken(c);
    }
    if (j.contains("quantize")) {
        c.kind = TempoCommand::SetQuantize;
        if (!j["quantize"].is_string() ||
            !tempo::quantizeFromName(j["quantize"].get_ref<const std::string&>().c_str(), c.quantize))
            return tempoError("a recall start that is none of now, beat, bar");
        return taken(c);
    }
    if (j.contains("fadeUnit")) {
        c.kind = TempoCommand::SetFadeUnit;
        const json& v = j["fadeUnit"];
        if (v != "s" && v != "beats") return tempoError("a fade unit that is neither s nor beats");
        c.fadeInBeats = v == "beats";
        return taken(c);
    }
    return {};
}

std::string tempoJson(const TempoView& view, const std::map<std::string, tempo::Lfo>& lfos) {
    json j;
    j["type"] = "tempo";
    j["bpm"] = std::round(view.bpm * 100) / 100;
    j["source"] = view.source;
    j["writable"] = view.writable;
    j["link"] = view.link;
    j["peers"] = view.peers;
    j["barBeat"] = std::round(view.barBeat * 1000) / 1000;
    j["quantize"] = tempo::quantizeName(view.quantize);
    j["fadeUnit"] = view.fadeInBeats ? "beats" : "s";
    j["lfos"] = json::object();
    for (const auto& [input, lfo] : lfos) j["lfos"][input] = tempo::lfoJson(lfo);
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace panel
