// Tap tempo, recalls on the beat or the bar, fades in beats, and which source leads the tempo.
#include "panel/tempo/beat_time.h"
#include "panel/tempo/tempo_constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks the tempo arithmetic: taps into beats per minute, a recall's start rounded up to a beat
// or bar, fades measured in beats or seconds, and the choice of tempo source with its label. Times
// are plain numbers passed in, so nothing waits on a real clock. TapTempo and BeatFade keep state
// between calls, so each case starts from its own fresh object and feeds it in time order; the
// other functions depend only on their arguments.
TEST(BeatTime, TapTempoAveragesTheLastTapsAndAPauseStartsAgain) {
    struct Case {
        std::vector<double> taps;
        double bpm;  // after the last; 0 for none yet
    };
    // The tempo is 60 over the mean gap: taps at 1, 1.45, 2.05 and 2.5 span 1.5 s in three gaps,
    // so 0.5 s and 120. In the nine-tap row the whole run would average 0.55 s, about 109; 100
    // comes from the last gaps of 0.6 s alone. Taps 0.01 s apart would mean 6000 and are held to
    // MAX_BPM.
    const Case cases[] = {
        {{1}, 0},
        {{1, 1.5}, 120},
        {{1, 1.5, 2.0, 2.5}, 120},
        {{1, 1.45, 2.05, 2.5}, 120},                   // uneven taps, averaged
        {{1, 1.5, 2, 2.5, 3, 3.6, 4.2, 4.8, 5.4}, 100},  // only the last taps count
        {{1, 1.5, 2, 6}, 0},                           // a pause: counting again
        {{1, 1.5, 2, 6, 6.4}, 150},
        {{1, 1.01}, tempo::MAX_BPM},                  // held to the range
    };
    for (const auto& c : cases) {
        tempo::TapTempo tap;
        std::optional<double> bpm;
        for (double t : c.taps) bpm = tap.tap(t);
        SCOPED_TRACE(std::to_string(c.taps.size()) + " taps ending " + std::to_string(c.taps.back()));
        if (c.bpm == 0) {
            EXPECT_FALSE(bpm);
        } else {
            ASSERT_TRUE(bpm);
            EXPECT_NEAR(*bpm, c.bpm, 1e-9);
        }
    }
}

TEST(BeatTime, ARecallStartsOnTheNextBeatOrBar) {
    struct Case {
        tempo::Quantize q;
        double beat, start;
    };
    // The start is rounded up, never back, and a beat already on the grid stays put: 5 gives 5 and
    // 8 gives 8. A bar is four beats, so 5.3 goes to 8. Negative beats also go up, -3 to 0.
    const Case cases[] = {
        {tempo::Quantize::Now, 5.3, 5.3}, {tempo::Quantize::Beat, 5.3, 6},   {tempo::Quantize::Beat, 5, 5},
        {tempo::Quantize::Beat, 0.01, 1}, {tempo::Quantize::Beat, -0.5, 0},  {tempo::Quantize::Bar, 5.3, 8},
        {tempo::Quantize::Bar, 0.1, 4},   {tempo::Quantize::Bar, 8, 8},      {tempo::Quantize::Bar, 7.99, 8},
        {tempo::Quantize::Bar, -3, 0},    {tempo::Quantize::Bar, 1e6 + 1, 1e6 + 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tempo::quantizedStart(c.beat, c.q), c.start) << tempo::quantizeName(c.q) << " at " << c.beat;

    for (tempo::Quantize q : {tempo::Quantize::Now, tempo::Quantize::Beat, tempo::Quantize::Bar}) {
        tempo::Quantize read = tempo::Quantize::Now;
        ASSERT_TRUE(tempo::quantizeFromName(tempo::quantizeName(q), read));
        EXPECT_EQ(read, q);
    }
    // Starts as Bar so that a failed read which reset the output to Now would show.
    tempo::Quantize kept = tempo::Quantize::Bar;
    EXPECT_FALSE(tempo::quantizeFromName("bars", kept));
    EXPECT_EQ(kept, tempo::Quantize::Bar);
}

TEST(BeatTime, AFadeInBeatsFollowsTheTempoAsItRuns) {
    struct Step {
        double seconds, bpm;
    };
    struct Case {
        tempo::BeatFade fade;
        std::vector<Step> steps;  // each run in sixtieths of a second
        double progress;
    };
    // Each step adds seconds * bpm / 60 beats, so a quarter second at 240 completes a one-beat
    // fade. A fade of zero length is complete before any step, with no division of zero by zero
    // showing through.
    const Case cases[] = {
        {tempo::BeatFade::inBeats(4), {{1, 120}}, 0.5},
        {tempo::BeatFade::inBeats(4), {{2, 120}}, 1},
        {tempo::BeatFade::inBeats(8), {{1, 120}, {3, 60}}, 0.625},  // 2 beats then 3
        {tempo::BeatFade::inBeats(8), {{1, 120}, {6, 60}}, 1},
        {tempo::BeatFade::inBeats(8), {{1, 120}, {5.5, 60}}, (2 + 5.5) / 8},
        {tempo::BeatFade::inBeats(1), {{0.25, 240}}, 1},
        {tempo::BeatFade::inSeconds(2), {{1, 120}, {0.5, 30}}, 0.75},  // seconds: the tempo is no matter
        {tempo::BeatFade::inSeconds(0), {}, 1},
        {tempo::BeatFade::inBeats(0), {}, 1},
    };
    for (const auto& c : cases) {
        tempo::BeatFade fade = c.fade;
        double before = fade.progress();
        for (const auto& s : c.steps) {
            // The added half rounds to the nearest whole step; a bare cast would lose one if the
            // product fell just under a whole number.
            const int n = static_cast<int>(s.seconds * 60 + 0.5);
            for (int i = 0; i < n; ++i) {
                const double p = fade.advance(1.0 / 60, s.bpm);
                ASSERT_GE(p, before);
                before = p;
            }
        }
        EXPECT_NEAR(fade.progress(), c.progress, 1e-9);
        // A sixtieth is not exact in binary, so the summed steps can be slightly off the full
        // length. Progress is allowed 1e-9 for that, but done() must still be true for every fade
        // expected to finish.
        EXPECT_EQ(fade.done(), c.progress >= 1);
    }
}

TEST(BeatTime, LinkLeadsThenAPulsingClockThenThePage) {
    struct Case {
        tempo::SourceState state;
        tempo::Source source;
        const char* label;
        bool writable;
    };
    // The first flag alone settles on Link; without it, the second picks the MIDI clock, and
    // otherwise the page leads. The third and fourth change no source in these rows: they only add
    // the stopped note to the label, and not under Link.
    const Case cases[] = {
        {{false, false, false, false}, tempo::Source::Page, "page", true},
        {{false, true, false, false}, tempo::Source::MidiClock, "MIDI clock", false},
        {{false, true, false, true}, tempo::Source::MidiClock, "MIDI clock (clock stopped)", false},
        {{false, false, true, false}, tempo::Source::Page, "page (clock stopped)", true},
        {{true, true, false, false}, tempo::Source::Link, "Link", true},
        {{true, true, false, true}, tempo::Source::Link, "Link", true},
        {{true, false, true, false}, tempo::Source::Link, "Link", true},
        {{true, false, false, false}, tempo::Source::Link, "Link", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tempo::tempoSource(c.state), c.source) << c.label;
        EXPECT_STREQ(tempo::sourceLabel(c.state), c.label);
        // Takes the source and not the state, so a stopped MIDI clock that still leads keeps the
        // tempo read-only.
        EXPECT_EQ(tempo::tempoWritable(c.source), c.writable) << c.label;
    }
}

TEST(BeatTime, BeatsAndSecondsAtATempo) {
    EXPECT_DOUBLE_EQ(tempo::beatsIn(1, 120), 2);
    EXPECT_DOUBLE_EQ(tempo::secondsFor(2, 120), 1);
    // There and back at one tempo must return the same time; DOUBLE_EQ leaves room for the
    // rounding of the two steps.
    EXPECT_DOUBLE_EQ(tempo::secondsFor(tempo::beatsIn(3.7, 128), 128), 3.7);
}
