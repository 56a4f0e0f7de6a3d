// A recall's fade: each input on a straight line from its value at the recall to the cue's.
// Plain data stepped with the caller's clock, so a test runs it without waiting.
#pragma once

#include "panel/tempo/beat_time.h"
#include "panel/base/pacing.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panel {

struct FadeLine {
    std::string input;
    float from = 0, to = 0;
};

// Runs on the io_context thread.
class Fade {
public:
    // Replaces any running fade. A zero length ends every line at the first step.
    void start(std::vector<FadeLine> lines, Clock::duration length, Clock::time_point now);
    // A length in beats: each step adds up the beats passed at the tempo it is given.
    void startBeats(std::vector<FadeLine> lines, double beats, Clock::time_point now);
    // Every fading input's value at now; a line that has run its length gives exactly its cue
    // value and leaves the fade.
    std::vector<std::pair<std::string, float>> step(Clock::time_point now, double bpm = 0);
    // The input was moved by hand: it leaves the fade where it is.
    void drop(const std::string& input);
    bool running() const { return !lines.empty(); }

private:
    std::vector<FadeLine> lines;
    Clock::duration length{};
    Clock::time_point began{};
    std::optional<tempo::BeatFade> beats;
    Clock::time_point lastStep{};
};

// A fade length in seconds from the page or the cues file, held to what the page offers; 0 for
// anything that is not a finite number.
double clampFadeSeconds(double seconds);

Clock::duration fadeLength(double seconds);

} // namespace panel
