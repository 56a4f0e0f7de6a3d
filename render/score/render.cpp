/*
 * Plays a score through the figure one buffer at a time, passing each buffer to a sink. Controls
 * and phase are local to renderScore, so renders share no state through them. conversionsOf
 * applies a message to throwaway controls to collect the reports that renderScore silences; both
 * swap this thread's report function for the life of a scope object.
 */
#include "render/score/render.h"

#include "core/controls.h"
#include "core/figure.h"

#include <cmath>
#include <utility>

namespace {

// Sends this thread's conversion reports elsewhere while it lives.
class ConversionReportScope {
public:
    // Setting a report returns the one before it, which the destructor puts back, so scopes can
    // nest and an early return restores it too.
    explicit ConversionReportScope(ofxOscConversionReport report) : saved(ofxOscSetConversionReport(std::move(report))) {}
    ~ConversionReportScope() { ofxOscSetConversionReport(std::move(saved)); }
    ConversionReportScope(const ConversionReportScope&) = delete;
    ConversionReportScope& operator=(const ConversionReportScope&) = delete;

private:
    ofxOscConversionReport saved;
};

} // namespace

std::int64_t frameCount(double seconds) { return std::llround(seconds * SAMPLE_RATE); }

std::vector<ofxOscConversion> conversionsOf(const ofxOscMessage& message) {
    ControlState scratch;
    std::vector<ofxOscConversion> conversions;
    ConversionReportScope collect([&](const ofxOscConversion& c) { conversions.push_back(c); });
    applyControlTable(scratch.fields(), message);
    return conversions;
}

bool renderScore(const FigureStart& start, std::int64_t frames, const std::vector<ScoreEvent>& score,
                 const BufferSink& take) {
    ControlState live(start.param1, start.param2, start.param3, start.param4);
    const ControlFields fields = live.fields();
    // Kept outside the loop so that each call goes on from where the last one ended.
    float phase = 0.f;
    float buffer[BUFFER_SIZE * OUTPUT_CHANNELS];
    std::size_t next = 0;
    for (std::int64_t first = 0; first < frames; first += BUFFER_SIZE) {
        // Relies on the score being in time order: the first event not yet due stops the search.
        // With 512-frame calls, an event at frame 513 waits for the call starting at 1024.
        auto due = [&] { return next < score.size() && callStartAtOrAfter(score[next].frame) <= first; };
        if (due()) {
            // Reported once when the score was read; not again for every render.
            ConversionReportScope quiet([](const ofxOscConversion&) {});
            for (; due(); ++next) applyControlTable(fields, score[next].message);
        }
        renderFigure(buffer, BUFFER_SIZE, OUTPUT_CHANNELS, SAMPLE_RATE, start.carrierHz, live.param1, live.param2,
                     live.param3, live.param4, phase);
        // A whole buffer is rendered even at the end; only the count passed on is cut. For 48000
        // frames the last call starts at 47616 and hands over 384.
        const int n = frames - first < BUFFER_SIZE ? static_cast<int>(frames - first) : BUFFER_SIZE;
        if (!take(buffer, n, first)) return false;
    }
    return true;
}
