// A score: timed control messages, one a line, as one would give them to oscsend after the time:
//
//     0.5 /zefo/in/zefo_param1 f 0.6
//     0.75 /zefo ff 1.5 0.3
//     1.1 /mouse/button s "left down"
//
// Blank lines and lines whose first non-blank character is '#' are skipped. The time is a plain
// decimal number of seconds and never goes back. Types are i, f and s; a string may be quoted to
// hold blanks (\" and \\ inside quotes).
#pragma once

#include "kit/osc/ofxOscMessage.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

// A time as written, kept exact so the time rule and the ordering never meet a rounding.
struct ScoreTime {
    std::string whole;     // digits, no leading zeros ("" for zero)
    std::string fraction;  // digits, no trailing zeros
};

struct ScoreEvent {
    int line = 0;  // 1-based, in the score file
    ScoreTime time;
    std::int64_t frame = 0;  // the first frame index at or after the time
    ofxOscMessage message;
};

// Parses "digits[.digits]" (either part may be empty, not both); false for anything else.
bool parseScoreTime(const std::string& text, ScoreTime& time);
// -1, 0, 1 as a is before, at or after b.
int compareScoreTimes(const ScoreTime& a, const ScoreTime& b);
// ceil(time x SAMPLE_RATE), exactly; saturates for times past any render.
std::int64_t firstFrameAtOrAfter(const ScoreTime& time);
// The first frame of the first audio call that starts at or after `frame`: where a message takes
// effect, as the live program takes messages between calls.
std::int64_t callStartAtOrAfter(std::int64_t frame);

// One line. Returns false with `error` (no location) when malformed; true with `skip` set for a
// blank or comment line.
bool parseScoreLine(const std::string& text, ScoreEvent& event, bool& skip, std::string& error);

// Longer lines are an error: a file with no line ends (/dev/zero) must not take all memory.
constexpr std::size_t MAX_SCORE_LINE_BYTES = 64 * 1024;

// The whole score. On failure `error` is "NAME:LINE: what" and events holds what came before.
// `stopped` is asked every so often while reading; when it says yes, reading ends there.
bool readScore(std::istream& in, const std::string& name, std::vector<ScoreEvent>& events, std::string& error,
               const std::function<bool()>& stopped = {});

// A conversion report of the message kit in zefo-render's words; "" for one that only repeats
// the next report.
std::string scoreWarning(const ofxOscConversion& conversion);
