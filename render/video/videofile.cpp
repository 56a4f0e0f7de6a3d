/*
 * Encodes pictures and sound with FFmpeg's libraries and muxes them into one file. The drawing
 * side fills the picture `filling`, by convertBand or through picturePlanes, and endPicture queues
 * it; writeSound queues samples. One thread, encodeJobs, takes the jobs in order, runs the
 * encoders and returns each picture to `idle`. `lock` guards jobs, idle, failure, busy and quit,
 * and `changed` signals every change the other side waits for. open must succeed before anything
 * else, and close joins the thread before it flushes the encoders itself.
 */
#include "render/video/videofile.h"

#include "core/figure.h"
#include "beam/rows.h"
#include "render/video/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr const char* kCrf = "18";
constexpr const char* kPreset = "medium";
constexpr std::int64_t kAacBitRate = 192000;
// Sound frames a packet of float PCM carries; AAC sets its own.
constexpr int kPcmBlockFrames = 1024;
// Pictures between the drawing and the encoder: enough that neither waits for the other's
// moments of slowness, few enough to keep the memory bounded.
constexpr int kQueuedPictures = 3;
// 4:2:0 takes its chroma from two rows at a time.
constexpr int kChromaRows = 2;
// The converter's filters reach a few rows past a band's edges: each band is converted with this
// many rows more on either side, and only its own rows are kept, exactly the whole picture's.
constexpr int kBandMargin = VIDEO_BAND_ROWS;

// Rows [lo, hi) converted for the band [first, end).
void bandReach(int size, int first, int end, int& lo, int& hi) {
    // For a picture of 64 rows, band [8, 16) is converted from rows [0, 24): eight more on either
    // side, cut off at the picture's edges.
    lo = std::max(0, first - kBandMargin);
    hi = std::min(size, end + kBandMargin);
}

std::string averror(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

} // namespace

VideoContainer videoContainerOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "out.d/clip" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return VideoContainer::None;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes; hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp4") return VideoContainer::Mp4;
    if (ext == "mkv") return VideoContainer::Mkv;
    return VideoContainer::None;
}

VideoWriter::~VideoWriter() { release(); }

// Makes the thread return without taking the jobs still queued, so close waits for an empty queue
// first. Does nothing when the thread never started or is already joined, which lets both close
// and the destructor get here.
void VideoWriter::stopEncoding() {
    if (!encoder.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set under the lock, or the thread could test its condition, miss the change and then
        // sleep through the notification.
        quit = true;
    }
    changed.notify_all();
    encoder.join();
}

// The thread goes first, as it uses nearly everything freed below. The pointers are nulled and the
// lists emptied on the way, so a second call, or one after an open that failed halfway, finds
// nothing to free twice.
void VideoWriter::release() {
    stopEncoding();
    for (SwsContext*& c : toYuv) sws_freeContext(c);
    toYuv.clear();
    for (AVFrame*& f : bandScratch) av_frame_free(&f);
    bandScratch.clear();
    swr_free(&toPlanar);
    for (AVFrame*& f : pictures) av_frame_free(&f);
    pictures.clear();
    // `idle`, `jobs` and `filling` only borrow frames that `pictures` owns, so they are dropped,
    // not freed.
    idle.clear();
    jobs.clear();
    filling = nullptr;
    av_frame_free(&block);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&sound);
    if (format) {
        avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
    }
}

// The return value is false in every case, so callers can fail in one statement. The library's own
// text is added for negative codes only; 0 or the converter's 1 leaves just the words in `doing`.
bool VideoWriter::failed(const std::string& doing, int err, std::string& error) const {
    error = name + ": cannot write" + (doing.empty() ? std::string() : ": " + doing) +
            (err < 0 ? ": " + averror(err) : std::string());
    return false;
}

// Sets up muxer, encoders, picture pool, converters and file in that order, and starts the thread
// last, when all it uses is ready. On failure it returns at once and leaves what it has made to
// release.
bool VideoWriter::open(const std::string& path, const std::string& fileName, VideoContainer container, int size,
                       int fps, int bands, std::string& error) {
    name = fileName;
    side = size;
    // The one error line is ours; the libraries' own chatter would bury it.
    av_log_set_level(AV_LOG_QUIET);
    const bool mp4 = container == VideoContainer::Mp4;
    int err = avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "matroska", path.c_str());
    if (err < 0 || !format) return failed("no muxer", err, error);

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    const AVCodec* audio = avcodec_find_encoder(mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
    if (!h264 || !audio) return failed(h264 ? "no sound encoder" : "no libx264 encoder", 0, error);
    videoStream = avformat_new_stream(format, nullptr);
    soundStream = avformat_new_stream(format, nullptr);
    video = avcodec_alloc_context3(h264);
    sound = avcodec_alloc_context3(audio);
    block = av_frame_alloc();
    packet = av_packet_alloc();
    if (!videoStream || !soundStream || !video || !sound || !block || !packet)
        return failed("out of memory", AVERROR(ENOMEM), error);

    video->width = video->height = size;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, fps};
    video->framerate = {fps, 1};
    video->sample_aspect_ratio = {1, 1};
    video->color_range = AVCOL_RANGE_MPEG;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->thread_count = 0;  // x264 encodes on threads of its own while the next frame is drawn
    // Some containers keep the codec headers in the file's header, not in the packets. The flag
    // must be set before avcodec_open2, which is where the encoder produces them.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* x264 = nullptr;
    av_dict_set(&x264, "crf", kCrf, 0);
    av_dict_set(&x264, "preset", kPreset, 0);
    err = avcodec_open2(video, h264, &x264);
    // Freed before the error check, as avcodec_open2 leaves the options it did not use in the
    // dictionary.
    av_dict_free(&x264);
    if (err < 0) return failed("cannot start libx264", err, error);

    sound->sample_rate = SAMPLE_RATE;
    sound->time_base = {1, SAMPLE_RATE};
    av_channel_layout_default(&sound->ch_layout, OUTPUT_CHANNELS);
    sound->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    if (mp4) sound->bit_rate = kAacBitRate;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(sound, audio, nullptr);
    if (err < 0) return failed("cannot start the sound encoder", err, error);
    // An AAC encoder dictates its block length; PCM reports 0, as it takes blocks of any length.
    blockFrames = sound->frame_size > 0 ? sound->frame_size : kPcmBlockFrames;

    if ((err = avcodec_parameters_from_context(videoStream->codecpar, video)) < 0 ||
        (err = avcodec_parameters_from_context(soundStream->codecpar, sound)) < 0)
        return failed("stream parameters", err, error);
    // Only a wish: avformat_write_header may choose another time base, which is why drain rescales
    // each packet.
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;
    soundStream->time_base = sound->time_base;

    for (int k = 0; k < kQueuedPictures; ++k) {
        AVFrame* picture = av_frame_alloc();
        if (!picture) return failed("out of memory", AVERROR(ENOMEM), error);
        // Listed before its buffer is allocated, so that release frees it if that fails.
        pictures.push_back(picture);
        picture->format = video->pix_fmt;
        picture->width = picture->height = size;
        if ((err = av_frame_get_buffer(picture, 0)) < 0) return failed("out of memory", err, error);
    }
    // A band of rows, with its margins, is a picture of its own to swscale, so the bands convert
    // at once, each into a scratch picture of its own.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // One entry per band in both lists, even for an empty band, which gets a null converter and a
    // frame without a buffer; this keeps the band number valid as the index. A converter holds
    // state of its own, so bands running at once cannot share one.
    for (int b = 0; b < std::max(bands, 1); ++b) {
        int first, end, lo, hi;
        rowBand(size, std::max(bands, 1), VIDEO_BAND_ROWS, b, first, end);
        bandReach(size, first, end, lo, hi);
        SwsContext* c = nullptr;
        AVFrame* scratch = av_frame_alloc();
        bandScratch.push_back(scratch);
        if (!scratch) return failed("out of memory", AVERROR(ENOMEM), error);
        if (end > first) {
            c = sws_getContext(size, hi - lo, AV_PIX_FMT_BGR24, size, hi - lo, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
            if (!c) return failed("no colour conversion", 0, error);
            scratch->format = AV_PIX_FMT_YUV420P;
            scratch->width = size;
            scratch->height = hi - lo;
            if ((err = av_frame_get_buffer(scratch, 0)) < 0) return failed("out of memory", err, error);
        }
        toYuv.push_back(c);
        // Full range in (1), limited range out (0), both with BT.709 coefficients, matching the
        // colour tags given to the encoder. The last three values are neutral: brightness 0,
        // contrast and saturation 1.0 in 16.16 fixed point.
        if (c && sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0)
            return failed("no colour conversion", 0, error);
    }
    bandFailed.assign(toYuv.size(), 0);
    if (mp4) {
        err = swr_alloc_set_opts2(&toPlanar, &sound->ch_layout, AV_SAMPLE_FMT_FLTP, SAMPLE_RATE, &sound->ch_layout,
                                  AV_SAMPLE_FMT_FLT, SAMPLE_RATE, 0, nullptr);
        if (err < 0 || (err = swr_init(toPlanar)) < 0) return failed("no sound conversion", err, error);
    }
    pending.reserve(2 * static_cast<std::size_t>(blockFrames + BUFFER_SIZE));

    if ((err = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return failed("", err, error);
    AVDictionary* muxer = nullptr;
    // The index at the front: the file plays while it downloads.
    if (mp4) av_dict_set(&muxer, "movflags", "+faststart", 0);
    err = avformat_write_header(format, &muxer);
    av_dict_free(&muxer);
    if (err < 0) return failed("header", err, error);
    // One picture is being filled and the rest are free; from here on each is in exactly one of
    // the states filling, queued, being encoded or idle.
    idle.assign(pictures.begin() + 1, pictures.end());
    filling = pictures.front();
    if ((err = av_frame_make_writable(filling)) < 0) return failed("out of memory", err, error);
    encoder = std::thread([this] { encodeJobs(); });
    return true;
}

// Sends one frame, or null to flush, and writes every packet the encoder then has ready. One frame
// may yield no packet or several. `packet` and `format` are shared by both codecs, so only one
// thread may be in here at a time.
bool VideoWriter::drain(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error) {
    int err = avcodec_send_frame(codec, frame);
    if (err < 0) return failed("encoding", err, error);
    while ((err = avcodec_receive_packet(codec, packet)) >= 0) {
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // av_interleaved_write_frame takes over the packet's data and leaves it blank, ready for
        // the next round.
        if ((err = av_interleaved_write_frame(format, packet)) < 0) return failed("", err, error);
    }
    // EAGAIN means the encoder wants more input, EOF that a flush is complete; both are the normal
    // end of the loop.
    return err == AVERROR(EAGAIN) || err == AVERROR_EOF || failed("encoding", err, error);
}

// Converts the band with its margins into its own scratch picture, then copies only its own rows
// to `filling`. Bands write separate rows and separate bandFailed entries, so they need no lock.
// `first` and `end` must be those open got from rowBand, since the converter was made for that
// height.
bool VideoWriter::convertBand(int band, int first, int end, const std::uint8_t* bgr) {
    const std::size_t b = static_cast<std::size_t>(band);
    int lo, hi;
    bandReach(side, first, end, lo, hi);
    const std::uint8_t* planes[1] = {bgr + static_cast<std::size_t>(lo) * 3 * static_cast<std::size_t>(side)};
    const int strides[1] = {3 * side};
    AVFrame* to = bandScratch[b];
    // The band is one slice: anything but its height is a failure, not a short frame.
    const int rows = sws_scale(toYuv[b], planes, strides, 0, hi - lo, to->data, to->linesize);
    if (rows != hi - lo) {
        bandFailed[b] = rows < 0 ? rows : 1;
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        const int down = p == 0 ? 1 : kChromaRows, width = p == 0 ? side : side / kChromaRows;
        // Row r of the picture is row r - lo / down of the scratch. For band [16, 24) of 64 rows
        // lo is 8, so luma rows 16 to 23 come from scratch rows 8 to 15, and chroma rows 8 to 11
        // from 4 to 7.
        for (int r = first / down; r < end / down; ++r)
            std::memcpy(filling->data[p] + static_cast<std::ptrdiff_t>(r) * filling->linesize[p],
                        to->data[p] + static_cast<std::ptrdiff_t>(r - lo / down) * to->linesize[p], static_cast<std::size_t>(width));
    }
    return true;
}

// The pointers hold until endPicture, which puts another picture in `filling`.
void VideoWriter::picturePlanes(std::uint8_t* planes[3], int strides[3]) {
    for (int p = 0; p < 3; ++p) {
        planes[p] = filling->data[p];
        strides[p] = filling->linesize[p];
    }
}

// Call it once no band is still converting, as it reads bandFailed and gives `filling` away. It
// hands the picture over, then waits for a free one, which is what holds the drawing back when the
// encoder is slower.
bool VideoWriter::endPicture(std::string& error) {
    for (int& f : bandFailed)
        if (f != 0) {
            const int err = f;
            f = 0;
            return failed("colour conversion", err, error);
        }
    filling->pts = nextPicture++;
    Job job;
    job.picture = filling;
    filling = nullptr;
    if (!queue(std::move(job), error)) return false;
    std::unique_lock<std::mutex> hold(lock);
    // Waiting for a failure as well lets the encoder's error reach the caller here.
    changed.wait(hold, [&] { return !idle.empty() || !failure.empty(); });
    if (!failure.empty()) {
        error = failure;
        return false;
    }
    filling = idle.back();
    idle.pop_back();
    hold.unlock();
    // The encoder may still hold a reference to this picture's buffer after the frame is back in
    // `idle`. Drawing into it would change a picture not yet encoded, so a shared buffer is
    // replaced here. This can copy a whole picture, hence outside the lock.
    const int err = av_frame_make_writable(filling);
    return err >= 0 || failed("out of memory", err, error);
}

// Doesn't wait for the encoder; after a failure it refuses the job and returns the encoder's error
// instead.
bool VideoWriter::queue(Job job, std::string& error) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        jobs.push_back(std::move(job));
    }
    changed.notify_all();
    return true;
}

// The encoder's thread: the pictures and the sound in the order they came, and every packet
// into the file, so the muxer is only ever on this thread.
void VideoWriter::encodeJobs() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [&] { return quit || !jobs.empty(); });
        if (quit) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // After a failure jobs are still taken and their pictures returned, but nothing more is
        // encoded.
        const bool going = failure.empty();
        // While a job runs the queue may be empty though its work isn't done; `busy` tells close
        // to go on waiting.
        busy = true;
        hold.unlock();
        std::string error;
        const bool ok = !going || (job.picture ? drain(video, videoStream, job.picture, error) : encodeSound(job.sound, error));
        hold.lock();
        busy = false;
        if (!ok && failure.empty()) failure = error;
        if (job.picture) idle.push_back(job.picture);
        changed.notify_all();
    }
}

// Encodes the first `frames` stereo frames of `pending` and removes them. Only close passes fewer
// than blockFrames, for the last block.
bool VideoWriter::sendSound(int frames, std::string& error) {
    // The unref at the end resets these fields, and av_frame_get_buffer needs them to size the
    // buffer, so they are set for every block.
    block->nb_samples = frames;
    block->format = sound->sample_fmt;
    block->sample_rate = SAMPLE_RATE;
    int err = av_channel_layout_copy(&block->ch_layout, &sound->ch_layout);
    if (err >= 0) err = av_frame_get_buffer(block, 0);
    if (err < 0) return failed("out of memory", err, error);
    if (toPlanar) {
        const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(pending.data())};
        // Both sides have the same rate, so this only splits the interleaved samples into planes.
        err = swr_convert(toPlanar, block->data, frames, in, frames);
        if (err < 0) return failed("sound conversion", err, error);
    } else {
        std::memcpy(block->data[0], pending.data(), static_cast<std::size_t>(frames) * 2 * sizeof(float));
    }
    pending.erase(pending.begin(), pending.begin() + 2 * static_cast<std::ptrdiff_t>(frames));
    // Counted in samples, matching the encoder's time base of 1/SAMPLE_RATE.
    block->pts = nextSample;
    nextSample += frames;
    const bool ok = drain(sound, soundStream, block, error);
    av_frame_unref(block);
    return ok;
}

bool VideoWriter::writeSound(const float* samples, int frames, std::string& error) {
    Job job;
    // The job owns a copy, so the caller may reuse its buffer at once.
    job.sound.assign(samples, samples + 2 * static_cast<std::ptrdiff_t>(frames));
    return queue(std::move(job), error);
}

// Sends whole blocks and keeps the rest for the next call: with blocks of 1024, 2500 gathered
// frames give two blocks and leave 452. `pending` belongs to the encoder's thread until close has
// joined it.
bool VideoWriter::encodeSound(const std::vector<float>& samples, std::string& error) {
    pending.insert(pending.end(), samples.begin(), samples.end());
    while (pending.size() >= 2 * static_cast<std::size_t>(blockFrames))
        if (!sendSound(blockFrames, error)) return false;
    return true;
}

// The order matters: let the queue run dry, join the thread, send the last short block, flush both
// encoders, then write the trailer. After the join this thread may use the encoders and the muxer
// itself. On failure the resources stay until the destructor.
bool VideoWriter::close(std::string& error) {
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return (jobs.empty() && !busy) || !failure.empty(); });
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    }
    stopEncoding();
    if (!pending.empty() && !sendSound(static_cast<int>(pending.size() / 2), error)) return false;
    if (!drain(video, videoStream, nullptr, error) || !drain(sound, soundStream, nullptr, error)) return false;
    int err = av_write_trailer(format);
    if (err < 0) return failed("", err, error);
    // Closed here, not left to release, because the last buffered bytes are written now and
    // release ignores the result.
    err = avio_closep(&format->pb);
    if (err < 0) return failed("", err, error);
    release();
    return true;
}
