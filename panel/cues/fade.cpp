/*
 * Moves a set of inputs along straight lines, by the clock or by beats. Starting replaces the
 * lines, and each step turns the time passed into one share, from 0 to 1, that every line uses.
 * Reaching 1 clears the lines, and having no lines is what counts as not running.
 */
#include "panel/cues/fade.h"

#include "panel/cues/cues_constants.h"

#include <algorithm>
#include <cmath>

namespace panel {

void Fade::start(std::vector<FadeLine> newLines, Clock::duration newLength, Clock::time_point now) {
    lines = std::move(newLines);
    length = std::max(newLength, Clock::duration::zero());
    began = now;
    beats.reset();
}

void Fade::startBeats(std::vector<FadeLine> newLines, double length, Clock::time_point now) {
    // Clears beats, so a length that is not above zero leaves a clock fade of zero length, over at
    // its first step.
    start(std::move(newLines), Clock::duration::zero(), now);
    if (length > 0) beats = tempo::BeatFade::inBeats(length);
    lastStep = now;
}

std::vector<std::pair<std::string, float>> Fade::step(Clock::time_point now, double bpm) {
    std::vector<std::pair<std::string, float>> values;
    values.reserve(lines.size());
    const Clock::duration elapsed = now - began;
    double share = 0;
    if (beats) {
        share = beats->advance(std::chrono::duration<double>(now - lastStep).count(), bpm);
        lastStep = now;
    } else if (elapsed < length) {
        // A now before began holds the lines at their start. 2 s into 8 s the share is 0.25: a
        // line from 0.2 to 0.6 gives 0.3.
        share = std::max(0.0, std::chrono::duration<double>(elapsed) / length);
    } else {
        share = 1;
    }
    if (share >= 1) {
        for (const FadeLine& l : lines) values.emplace_back(l.input, l.to);
        lines.clear();
        return values;
    }
    for (const FadeLine& l : lines)
        values.emplace_back(l.input, static_cast<float>(l.from + (static_cast<double>(l.to) - l.from) * share));
    return values;
}

void Fade::drop(const std::string& input) {
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const FadeLine& l) { return l.input == input; }),
                lines.end());
}

double clampFadeSeconds(double seconds) {
    // Infinity gives 0 too, not the longest fade.
    if (!std::isfinite(seconds)) return 0;
    // The page's steps, so a value read from a file shows as the page would have set it.
    return std::clamp(std::round(seconds / FADE_STEP_SECONDS) * FADE_STEP_SECONDS, 0.0, MAX_FADE_SECONDS);
}

Clock::duration fadeLength(double seconds) {
    return std::chrono::round<Clock::duration>(std::chrono::duration<double>(clampFadeSeconds(seconds)));
}

} // namespace panel
