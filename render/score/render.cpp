#include "render/score/render.h"

#include "core/controls.h"
#include "core/figure.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace {

// The live program's copy of the state the address table steers.
struct LiveState {
    std::atomic<float> param1, param2, param3, param4;
    int mouseX = 0, mouseY = 0;
    std::string mouseButton;

    explicit LiveState(const FigureStart& s) : param1(s.param1), param2(s.param2), param3(s.param3), param4(s.param4) {}
    ControlFields fields() { return {param1, param2, param3, param4, mouseX, mouseY, mouseButton}; }
};

// Sends this thread's conversion reports elsewhere while it lives.
class ConversionReportScope {
public:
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
    LiveState scratch({ZEFO50_CARRIER_HZ, DEFAULT_PARAM1, DEFAULT_PARAM2, DEFAULT_PARAM3, DEFAULT_PARAM4});
    std::vector<ofxOscConversion> conversions;
    ConversionReportScope collect([&](const ofxOscConversion& c) { conversions.push_back(c); });
    applyControlTable(scratch.fields(), message);
    return conversions;
}

bool renderScore(const FigureStart& start, std::int64_t frames, const std::vector<ScoreEvent>& score,
                 const BufferSink& take) {
    LiveState live(start);
    const ControlFields fields = live.fields();
    float phase = 0.f;
    float buffer[BUFFER_SIZE * OUTPUT_CHANNELS];
    std::size_t next = 0;
    for (std::int64_t first = 0; first < frames; first += BUFFER_SIZE) {
        auto due = [&] { return next < score.size() && callStartAtOrAfter(score[next].frame) <= first; };
        if (due()) {
            // Reported once when the score was read; not again for every render.
            ConversionReportScope quiet([](const ofxOscConversion&) {});
            for (; due(); ++next) applyControlTable(fields, score[next].message);
        }
        renderFigure(buffer, BUFFER_SIZE, OUTPUT_CHANNELS, SAMPLE_RATE, start.carrierHz, live.param1, live.param2,
                     live.param3, live.param4, phase);
        const int n = frames - first < BUFFER_SIZE ? static_cast<int>(frames - first) : BUFFER_SIZE;
        if (!take(buffer, n, first)) return false;
    }
    return true;
}
