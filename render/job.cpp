/*
 * Runs one render: it loads the score, opens the outputs asked for, feeds each rendered buffer to
 * them, then finishes and commits the files. Outputs holds the state shared by openOutputs,
 * takeBuffer and finishOutputs, which must run in that order. WAV, ILDA and video take samples as
 * they come, while the PNG's beam gathers on one screen and becomes a picture only at the end. A
 * false from a step may mean a failure or a stop, so the stop hook is asked which it was.
 */
#include "render/job.h"

#include "beam/beam.h"
#include "beam/glow.h"
#include "render/ilda/ildafile.h"
#include "render/outfile.h"
#include "beam/pngfile.h"
#include "render/score/render.h"
#include "render/score/score.h"
#include "render/video/video.h"
#include "render/video/videofile.h"
#include "render/wav/wavfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace {

bool stoppedBy(const JobHooks& hooks) { return hooks.stopped && hooks.stopped(); }

bool loadScore(const std::string& path, const JobHooks& hooks, std::vector<ScoreEvent>& score, std::string& error) {
    struct stat st {};
    // Opening a directory for reading can succeed, with only the reads failing, so it is refused
    // before the open.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": cannot read: " + std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    // On a stop this returns false too, perhaps with no error text; runRender then answers
    // Stopped.
    if (!readScore(in, path, score, error, hooks.stopped)) return false;
    // The live program prints the message kit's conversion reports as it takes a message; here they
    // come once, up front, with the line they belong to.
    if (!hooks.note) return true;
    constexpr std::size_t kEventsPerLook = 4096;
    for (std::size_t i = 0; i < score.size(); ++i) {
        // First polled at event 4095, then every 4096, so a long score can still be stopped.
        if (i % kEventsPerLook == kEventsPerLook - 1 && stoppedBy(hooks)) return false;
        for (const ofxOscConversion& conversion : conversionsOf(score[i].message))
            if (const std::string warning = scoreWarning(conversion); !warning.empty())
                hooks.note(path + ":" + std::to_string(score[i].line) + ": " + warning);
    }
    return true;
}

// Members are destroyed in reverse order: the picture goes before the video writer its callbacks
// use, and the writers before the files whose descriptors they were given. The callbacks hold a
// reference to this object, so it must stay where it is once openOutputs has run.
struct Outputs {
    PendingFile wavFile, pngFile, videoFile, ildaFile;
    WavWriter wav;
    IldaWriter ilda;
    VideoWriter video;
    std::optional<VideoPicture> frames;
    std::optional<BeamScreen> screen;
    BeamPoint last;
    bool started = false;
};

bool openOutputs(const RenderOptions& o, Outputs& out, std::string& error) {
    if (!o.wavPath.empty()) {
        if (!out.wavFile.open(o.wavPath, error)) return false;
        if (!out.wav.open(out.wavFile.fd(), o.wavPath, frameCount(o.seconds), error)) return false;
    }
    if (!o.pngPath.empty()) {
        if (!out.pngFile.open(o.pngPath, error)) return false;
        // A spot wide enough drawn sharp, and given its width once at the end.
        const float spot = lookSpot(o.look, o.size);
        // finishOutputs repeats this test with the same spot to decide whether to spread; the two
        // must agree, or the beam would stay sharp or be widened twice.
        out.screen = makeBeamScreen(o.size, spot >= MIN_SPREAD_SPOT ? 0.f : spot);
    }
    if (!o.videoPath.empty()) {
        if (!out.videoFile.open(o.videoPath, error)) return false;
        // The picture's bands on every core, each converted for the encoder as soon as it is drawn.
        const auto team = std::make_shared<RowTeam>(machineCores());
        if (!out.video.open(out.videoFile.temporary(), o.videoPath, videoContainerOf(o.videoPath), o.size, o.fps,
                            team->bands(), error))
            return false;
        out.frames = makeVideoPicture(o.size, o.fps, o.persistenceMs, o.graticule, videoFrameCount(o.seconds, o.fps),
                                      lookSpot(o.look, o.size), o.look.glow);
        // The picture shares ownership of the team, which would otherwise end with this block.
        out.frames->team = team;
        out.frames->band = [&out](int band, int first, int end) {
            return out.video.convertBand(band, first, end, out.frames->bgr.data());
        };
        out.frames->planes = [&out](std::uint8_t* planes[3], int strides[3]) { out.video.picturePlanes(planes, strides); };
    }
    if (!o.ildaPath.empty()) {
        if (!out.ildaFile.open(o.ildaPath, error)) return false;
        out.ilda.open(out.ildaFile.fd(), o.ildaPath, o.ilda, frameCount(o.seconds));
    }
    return true;
}

// The picture itself is not needed here: its bands go to the video through the callbacks set in
// openOutputs.
bool showFrame(Outputs& out, const VideoPicture&, std::string& error) { return out.video.endPicture(error); }

// Hands one buffer to the outputs in use; first is the index of its first sample in the whole
// render. The first write that fails ends the call, with the reason in error.
bool takeBuffer(const RenderOptions& o, Outputs& out, const float* samples, int frames, std::int64_t first,
                std::string& error) {
    if (!o.wavPath.empty() && !out.wav.write(samples, frames, error)) return false;
    if (!o.ildaPath.empty() && !out.ilda.write(samples, frames, error)) return false;
    if (out.frames) {
        if (!out.video.writeSound(samples, frames, error)) return false;
        if (!takeVideoSamples(*out.frames, samples, frames, first,
                              [&](std::int64_t, const VideoPicture& v) { return showFrame(out, v, error); }))
            return false;
    }
    if (out.screen && frames > 0) {
        const float* from = samples;
        std::size_t n = static_cast<std::size_t>(frames);
        if (!out.started) {
            // The trace starts at the first sample: nothing joins it to a point before the render.
            out.last = {samples[0], samples[1]};
            out.started = true;
            from += OUTPUT_CHANNELS;
            --n;
        }
        // last is passed by address so that the trace goes on from one buffer to the next.
        drawBeam(*out.screen, from, n, OUTPUT_CHANNELS, &out.last);
    }
    return true;
}

// "a, b and c"
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// Finishes every output before committing any, so a failure or a stop up to that point puts no
// file in place.
JobResult finishOutputs(const RenderOptions& o, Outputs& out, const JobHooks& hooks, std::string& error) {
    // Asked at the moment of failure: a step cut short by a stop also returns false, and counts as
    // Stopped.
    auto failed = [&] { return stoppedBy(hooks) ? JobResult::Stopped : JobResult::Failed; };
    if (!o.wavPath.empty() && !out.wav.close(error)) return failed();
    if (!o.ildaPath.empty() && !out.ilda.close(error)) return failed();
    if (out.screen) {
        if (stoppedBy(hooks)) return JobResult::Stopped;
        std::vector<std::uint8_t> rgb;
        {
            const float spot = lookSpot(o.look, o.size);
            if (spot >= MIN_SPREAD_SPOT) spreadSharpBeam(*out.screen, spot);
            BeamGlow glow = makeBeamGlow(o.size, out.screen->spot, o.look.glow);
            glowInPlace(*out.screen, glow);
        }
        if (stoppedBy(hooks)) return JobResult::Stopped;
        const float exposure = beamAutoExposure(*out.screen, hooks.stopped);
        if (stoppedBy(hooks) || !beamToRgb(*out.screen, exposure, o.graticule, rgb, hooks.stopped))
            return JobResult::Stopped;
        // The RGB copy is all the PNG needs, so the screen's memory is released before writing.
        out.screen.reset();
        if (!writePng(out.pngFile.fd(), o.pngPath, rgb, o.size, error, hooks.stopped)) return failed();
    }
    if (out.frames) {
        if (stoppedBy(hooks)) return JobResult::Stopped;
        // Frames still due are shown here, with a stop checked before each one, as the buffer loop
        // no longer polls.
        const bool shown = finishVideoFrames(*out.frames, [&](std::int64_t, const VideoPicture& v) {
            return !stoppedBy(hooks) && showFrame(out, v, error);
        });
        out.frames.reset();
        if (!shown || !out.video.close(error)) return failed();
    }
    // The last look at the stop hook. From here files are put in place, so a Stopped result, which
    // main reports as nothing written, would no longer hold.
    if (stoppedBy(hooks)) return JobResult::Stopped;
    // One by one; an output once in place stays, whatever happens to the next.
    std::vector<PendingFile*> files;
    for (PendingFile* f : {&out.wavFile, &out.pngFile, &out.videoFile, &out.ildaFile})
        if (!f->target().empty()) files.push_back(f);
    std::vector<std::string> written, notWritten;
    for (PendingFile* f : files) {
        // After one failure the rest are only listed, not committed. If a.wav is in place and
        // a.png fails, error ends "; a.wav was written, a.png and a.mp4 were not".
        if (notWritten.empty()) {
            if (hooks.committing) hooks.committing(f->target());
            if (f->commit(error)) {
                written.push_back(f->target());
                continue;
            }
        }
        notWritten.push_back(f->target());
    }
    if (notWritten.empty()) return JobResult::Done;
    if (!written.empty())
        error += "; " + listed(written) + (written.size() == 1 ? " was" : " were") + " written, " + listed(notWritten) +
                 (notWritten.size() == 1 ? " was" : " were") + " not";
    return JobResult::Failed;
}

} // namespace

// The score is read and the output names compared before openOutputs, so an error in either comes
// before any output is opened. out is local, so an early return also ends its pending files.
JobResult runRender(const RenderOptions& o, const JobHooks& hooks, std::string& error) {
    std::vector<ScoreEvent> score;
    if (!o.scorePath.empty() && !loadScore(o.scorePath, hooks, score, error))
        return stoppedBy(hooks) ? JobResult::Stopped : JobResult::Failed;

    // Only on the file system do "./a", "d/../a" and a link to a show themselves as a.
    if (std::string same = sameOutputs(o, outputPlace); !same.empty()) {
        error = same;
        return JobResult::Usage;
    }
    Outputs out;
    if (!openOutputs(o, out, error)) return JobResult::Failed;
    if (!o.ildaPath.empty() && hooks.note)
        if (const std::string warning = ildaCarrierWarning(o.ilda.pps, o.carrierHz); !warning.empty()) hooks.note(warning);

    const std::int64_t frames = frameCount(o.seconds);
    // Tells the two reasons for a false from renderScore apart: set when the callback saw a stop,
    // clear when an output failed.
    bool stopped = false;
    const bool whole = renderScore({o.carrierHz, o.param1, o.param2, o.param3, o.param4}, frames, score,
                                   [&](const float* samples, int n, std::int64_t first) {
                                       if (stoppedBy(hooks)) {
                                           stopped = true;
                                           return false;
                                       }
                                       if (!takeBuffer(o, out, samples, n, first, error)) return false;
                                       if (hooks.progress) hooks.progress(first + n, frames);
                                       return true;
                                   });
    if (stopped) return JobResult::Stopped;
    if (!whole) return JobResult::Failed;
    // A stop asked for while the picture is made still leaves nothing behind.
    return finishOutputs(o, out, hooks, error);
}
