/*
 * Reads a score, one timed OSC message a line, into events ready for the render loop. readScore
 * takes bounded lines from the stream buffer, parseScoreLine splits each into tokens and checks
 * them from left to right, and an event is kept only if its time is not before the last one's.
 * Times stay decimal digit strings, so comparing them is exact, and become frames by integer
 * arithmetic that rounds up. The first bad line ends the reading with its number in the error.
 */
#include "render/score/score.h"

#include "cli/excerpt.h"
#include "core/figure.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// True for an empty string, which parseScoreTime relies on to take ".5" and "5.". Signs and
// exponents fail here.
bool isDigits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// '\r' counts as a blank, so lines ending in CR LF need no special handling.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits on blanks; a token that starts with '"' runs to the closing quote. `quoted` tells which
// tokens were quoted, so that "" is an empty string and not a missing one.
bool tokenize(const std::string& text, std::vector<std::string>& tokens, std::vector<bool>& quoted, std::string& error) {
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i == text.size()) return true;
        std::string token;
        // A quote opens a string only at the start of a token; in a"b it is an ordinary character.
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash escapes only a quote or another backslash. Before anything else it
                // is kept, so "a\n" in a score holds a, a backslash and n.
                if (c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
                    token += text[i++];
                    continue;
                }
                token += c;
            }
            if (!closed) {
                error = "a quoted string has no closing quote";
                return false;
            }
            // Without this, "a"b would silently become two tokens and shift the arguments after
            // it.
            if (i < text.size() && !isBlank(text[i])) {
                error = "text straight after a closing quote";
                return false;
            }
            quoted.push_back(true);
        } else {
            while (i < text.size() && !isBlank(text[i])) token += text[i++];
            quoted.push_back(false);
        }
        // Each token adds one entry to both vectors, so the same index serves for both.
        tokens.push_back(token);
    }
}

bool parseInt32(const std::string& s, std::int32_t& value) {
    // strtoll would skip leading blanks by itself, so they are refused first.
    if (s.empty() || isBlank(s[0])) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // Text with no digits leaves end at its start, so the first test catches it as well as "12x".
    // 2147483648 fits a long long and is caught by the limits; ERANGE covers what even that cannot
    // hold.
    if (*end != '\0' || errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// Straight to float, so no double rounding on the way; inf and nan are floats a sender can send.
bool parseFloat(const std::string& s, float& value) {
    if (s.empty() || isBlank(s[0])) return false;
    char* end = nullptr;
    // errno is not looked at: a number too large for a float, such as 1e99, becomes infinity and
    // is accepted.
    value = std::strtof(s.c_str(), &end);
    return *end == '\0';
}

std::string shown(const std::string& token) { return quotedExcerpt(token); }

// Shows the normal form, not the text typed: "007.50" appears as 7.5 and "0.0" as 0.
std::string timeText(const ScoreTime& t) {
    return excerpt((t.whole.empty() ? "0" : t.whole) + (t.fraction.empty() ? "" : "." + t.fraction));
}

} // namespace

// Brings a time to one normal form, with no zeros at the front of the whole part or the end of the
// fraction: "007.50" becomes "7" and "5", and zero becomes two empty strings. compareScoreTimes
// depends on it. A lone "." is refused, and so is "1.2.3", whose fraction would contain a dot.
bool parseScoreTime(const std::string& text, ScoreTime& time) {
    const std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return false;
    if (!isDigits(whole) || !isDigits(fraction)) return false;
    whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    time = {whole, fraction};
    return true;
}

int compareScoreTimes(const ScoreTime& a, const ScoreTime& b) {
    // With no leading zeros, the longer whole part is the larger number, and strings of equal
    // length compare as numbers do.
    if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
    if (const int c = a.whole.compare(b.whole)) return c < 0 ? -1 : 1;
    const std::size_t n = std::max(a.fraction.size(), b.fraction.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter fraction is read as if padded with zeros, so .5 against .25 is settled by
        // the first digit.
        const char x = i < a.fraction.size() ? a.fraction[i] : '0';
        const char y = i < b.fraction.size() ? b.fraction[i] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::int64_t firstFrameAtOrAfter(const ScoreTime& time) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // One second below the limit, which leaves room for the fraction's frames and the rounding up
    // added at the end. Checking after each digit also keeps the multiplication by ten from
    // overflowing; a later time gives the largest frame number.
    constexpr std::int64_t kMaxWhole = kMax / SAMPLE_RATE - 1;
    std::int64_t whole = 0;
    for (char c : time.whole) {
        whole = whole * 10 + (c - '0');
        if (whole > kMaxWhole) return kMax;
    }
    // SAMPLE_RATE x 0.fraction by long multiplication from the last digit: what carries out of
    // the units is the whole frames, and any digit left behind means a part frame.
    std::int64_t carry = 0;
    bool partFrame = false;
    // At 48000 frames a second, 0.25 goes: 5 x 48000 = 240000, carry 24000; 2 x 48000 + 24000 =
    // 120000, carry 12000, and no digit left behind. 0.00001 is 0.48 of a frame: the carry ends at
    // 0 but digits were left, so the result is frame 1.
    for (auto c = time.fraction.rbegin(); c != time.fraction.rend(); ++c) {
        const std::int64_t x = (*c - '0') * static_cast<std::int64_t>(SAMPLE_RATE) + carry;
        partFrame = partFrame || x % 10 != 0;
        carry = x / 10;
    }
    return whole * SAMPLE_RATE + carry + (partFrame ? 1 : 0);
}

std::int64_t callStartAtOrAfter(std::int64_t frame) {
    if (frame <= 0) return 0;
    // Divides before rounding up, since adding to a frame near the largest value would overflow.
    // With 512-frame calls, 512 stays 512 and 513 becomes 1024. Results that do not fit become the
    // largest value, a call no render reaches.
    const std::int64_t calls = frame / BUFFER_SIZE + (frame % BUFFER_SIZE != 0 ? 1 : 0);
    return calls > std::numeric_limits<std::int64_t>::max() / BUFFER_SIZE ? std::numeric_limits<std::int64_t>::max()
                                                                          : calls * BUFFER_SIZE;
}

// When it returns false, or sets skip, the event is not to be used; it may be partly filled.
bool parseScoreLine(const std::string& text, ScoreEvent& event, bool& skip, std::string& error) {
    std::vector<std::string> tokens;
    std::vector<bool> quoted;
    skip = false;
    const std::size_t first = text.find_first_not_of(" \t\r\v\f");
    // '#' starts a comment only as the first character that is not a blank. Past this point the
    // line has some text, so a successful tokenize gives at least one token and index 0 exists.
    if (first == std::string::npos || text[first] == '#') {
        skip = true;
        return true;
    }
    if (!tokenize(text, tokens, quoted, error)) return false;

    if (quoted[0] || !parseScoreTime(tokens[0], event.time)) {
        error = "bad time " + shown(tokens[0]) + ": seconds as a plain decimal number expected";
        return false;
    }
    event.frame = firstFrameAtOrAfter(event.time);
    if (tokens.size() < 2) {
        error = "no OSC address after the time";
        return false;
    }
    const std::string& address = tokens[1];
    if (quoted[1] || address.empty() || address[0] != '/') {
        error = "bad OSC address " + shown(address) + ": it must start with '/'";
        return false;
    }
    ofxOscMessage message;
    message.setAddress(address);
    // The tokens are time, address, types, then arguments. With no types the message simply has no
    // arguments.
    const std::string types = tokens.size() > 2 ? tokens[2] : std::string();
    if (tokens.size() > 2 && (quoted[2] || types.empty())) {
        error = "bad types " + shown(types) + ": i, f and s expected";
        return false;
    }
    for (char t : types)
        if (t != 'i' && t != 'f' && t != 's') {
            error = "bad type " + shown(std::string(1, t)) + " in " + shown(types) + ": i, f and s expected";
            return false;
        }
    // Compared before the arguments are read, so that k + 3 below stays within the tokens.
    const std::size_t given = tokens.size() > 3 ? tokens.size() - 3 : 0;
    if (given != types.size()) {
        error = "types " + shown(types) + " take " + std::to_string(types.size()) + " argument" +
                (types.size() == 1 ? "" : "s") + ", found " + std::to_string(given);
        return false;
    }
    for (std::size_t k = 0; k < types.size(); ++k) {
        const std::string& arg = tokens[k + 3];
        const std::string which = "argument " + std::to_string(k + 1) + " " + shown(arg);
        switch (types[k]) {
        case 'i': {
            std::int32_t v = 0;
            // A quoted number is text and is refused for i and f alike.
            if (quoted[k + 3] || !parseInt32(arg, v)) {
                error = which + " is not a 32-bit int";
                return false;
            }
            message.addIntArg(v);
            break;
        }
        case 'f': {
            float v = 0.f;
            if (quoted[k + 3] || !parseFloat(arg, v)) {
                error = which + " is not a float";
                return false;
            }
            message.addFloatArg(v);
            break;
        }
        // Only 's' gets here, as other letters were refused above. Quotes are optional: 5 and "5"
        // give the same string, while an empty one must be written "".
        default: message.addStringArg(arg); break;
        }
    }
    event.message = message;
    return true;
}

namespace {

enum class LineRead { Line, End, TooLong, Stopped };

// getline with a bound, so a file without line ends cannot take all memory, and a stop request
// looked at every so often, so a huge file cannot hold a stop up.
LineRead readLine(std::streambuf& in, std::string& text, const std::function<bool()>& stopped, std::size_t& read) {
    constexpr std::size_t kStopEvery = 1 << 16;
    text.clear();
    for (std::size_t n = 0;; ++n) {
        // The count is the caller's and runs on across lines, so a file of many short lines is
        // also checked every 65536 reads. An empty stopped function means there is nothing to ask.
        if (++read % kStopEvery == 0 && stopped && stopped()) return LineRead::Stopped;
        const int c = in.sbumpc();
        // A last line without a line end still counts as a line; End means that nothing came
        // before the end of the input.
        if (c == std::char_traits<char>::eof()) return n == 0 ? LineRead::End : LineRead::Line;
        if (c == '\n') return LineRead::Line;
        // Tested after the line end, so a line of exactly the maximum length is still accepted.
        if (text.size() == MAX_SCORE_LINE_BYTES) return LineRead::TooLong;
        text += static_cast<char>(c);
    }
}

} // namespace

bool readScore(std::istream& in, const std::string& name, std::vector<ScoreEvent>& events, std::string& error,
               const std::function<bool()>& stopped) {
    std::string text;
    std::streambuf* buffer = in.rdbuf();
    std::size_t read = 0;
    for (int line = 1;; ++line) {
        // A stream without a buffer reads as an empty score.
        const LineRead got = buffer ? readLine(*buffer, text, stopped, read) : LineRead::End;
        if (got == LineRead::End) break;
        if (got == LineRead::Stopped) {
            error = name + ":" + std::to_string(line) + ": stopped";
            return false;
        }
        if (got == LineRead::TooLong) {
            error = name + ":" + std::to_string(line) + ": line longer than " + std::to_string(MAX_SCORE_LINE_BYTES) +
                    " bytes";
            return false;
        }
        ScoreEvent event;
        bool skip = false;
        std::string what;
        if (!parseScoreLine(text, event, skip, what)) {
            error = name + ":" + std::to_string(line) + ": " + what;
            return false;
        }
        // Skipped lines still advance the line number, so errors match what an editor shows.
        if (skip) continue;
        // Equal times are allowed and keep the file's order. The exact times are compared, not the
        // frames: 0.5000002 followed by 0.5000001 is refused although both fall on frame 24001 at
        // 48000 a second.
        if (!events.empty() && compareScoreTimes(event.time, events.back().time) < 0) {
            error = name + ":" + std::to_string(line) + ": time " + timeText(event.time) + " goes back: line " +
                    std::to_string(events.back().line) + " is at " + timeText(events.back().time);
            return false;
        }
        event.line = line;
        events.push_back(std::move(event));
    }
    return true;
}

std::string scoreWarning(const ofxOscConversion& c) {
    // What is neither int nor float is called a string, which fits a score, where i, f and s are
    // the only types.
    const auto a = [](ofxOscArgType type) {
        return type == OFXOSC_TYPE_INT32 ? "an int" : type == OFXOSC_TYPE_FLOAT ? "a float" : "a string";
    };
    const std::string nth = "argument " + std::to_string(c.index + 1);
    switch (c.kind) {
    case ofxOscConversion::Converted:
        return "warning: " + nth + " is " + a(c.from) + " where " + a(c.to) + " is expected; zefo converts it";
    case ofxOscConversion::NotConvertible: {
        const std::string taken = c.to == OFXOSC_TYPE_STRING ? "empty text" : "0";
        // This source type marks an argument the message does not have, so there is no type to
        // name.
        if (c.from == OFXOSC_TYPE_INDEXOUTOFBOUNDS) return "warning: " + nth + " is missing; zefo takes " + taken;
        return "warning: " + nth + " is " + a(c.from) + " where " + a(c.to) + " is expected; zefo takes " + taken;
    }
    case ofxOscConversion::OutOfBounds:
        break;
    }
    // The report after says the same in the words above.
    return "";
}
