// The video file through FFmpeg's libraries: H.264 (libx264, CRF 18, preset medium, yuv420p)
// with AAC at 192 kb/s in .mp4, its index at the front; in .mkv the same video with the sound
// as 32-bit float PCM, sample for sample the WAV.
#pragma once

#include "options.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

class VideoWriter {
public:
    VideoWriter() = default;
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Writes to `path` (the temporary beside the target); `name` is for messages.
    bool open(const std::string& path, const std::string& name, VideoContainer container, int size, int fps,
              std::string& error);
    // size x size pixels, 3 bytes each (blue, green, red), row by row from the top: frame after frame.
    bool writeFrame(const std::uint8_t* bgr, std::string& error);
    // Interleaved stereo at SAMPLE_RATE.
    bool writeSound(const float* samples, int frames, std::string& error);
    // Drains the encoders and completes the file.
    bool close(std::string& error);

private:
    bool sendSound(int frames, std::string& error);
    bool drain(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error);
    bool failed(const std::string& doing, int err, std::string& error) const;
    void release();

    std::string name;
    int side = 0;
    AVFormatContext* format = nullptr;
    AVCodecContext *video = nullptr, *sound = nullptr;
    AVStream *videoStream = nullptr, *soundStream = nullptr;
    AVFrame *picture = nullptr, *block = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* toYuv = nullptr;
    SwrContext* toPlanar = nullptr;  // AAC takes planar floats
    std::int64_t nextPicture = 0, nextSample = 0;
    int blockFrames = 0;
    std::vector<float> pending;  // samples gathered to a whole block for the sound encoder
};
