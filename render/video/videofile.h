// The video file through FFmpeg's libraries: H.264 (libx264, CRF 18, preset medium, yuv420p)
// with AAC at 192 kb/s in .mp4, its index at the front; in .mkv the same video with the sound
// as 32-bit float PCM, sample for sample the WAV.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class VideoContainer { None, Mp4, Mkv };
// By the file name's extension, in any case.
VideoContainer videoContainerOf(const std::string& path);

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

    // Writes to `path` (the temporary beside the target); `name` is for messages. The pictures
    // come in `bands` bands of rows (rowBand, a whole number of chroma rows each).
    bool open(const std::string& path, const std::string& name, VideoContainer container, int size, int fps,
              int bands, std::string& error);
    // A band of the next picture: rows [first, end) of size x size pixels, 3 bytes each (blue,
    // green, red), row by row from the top. Each band on any one thread, all bands at once.
    bool convertBand(int band, int first, int end, const std::uint8_t* bgr);
    // Or the next picture's planes (Y, Cb, Cr, 4:2:0) to draw straight into.
    void picturePlanes(std::uint8_t* planes[3], int strides[3]);
    // The picture whose bands are all converted goes to the encoder, which works on a few of them
    // on a thread of its own; waits while as many as it holds are waiting.
    bool endPicture(std::string& error);
    // Interleaved stereo at SAMPLE_RATE, after the pictures before it.
    bool writeSound(const float* samples, int frames, std::string& error);
    // Drains the encoders and completes the file.
    bool close(std::string& error);

private:
    struct Job {
        AVFrame* picture = nullptr;  // else sound
        std::vector<float> sound;
    };
    bool queue(Job job, std::string& error);
    void encodeJobs();
    bool encodeSound(const std::vector<float>& samples, std::string& error);
    void stopEncoding();
    bool sendSound(int frames, std::string& error);
    bool drain(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error);
    bool failed(const std::string& doing, int err, std::string& error) const;
    void release();

    std::string name;
    int side = 0;
    AVFormatContext* format = nullptr;
    AVCodecContext *video = nullptr, *sound = nullptr;
    AVStream *videoStream = nullptr, *soundStream = nullptr;
    AVFrame* block = nullptr;
    AVPacket* packet = nullptr;
    std::vector<SwsContext*> toYuv;     // a band each
    std::vector<AVFrame*> bandScratch;  // what each converts, its margins and all
    std::vector<int> bandFailed;  // 0, else the converter's error, or 1 for a short picture
    SwrContext* toPlanar = nullptr;  // AAC takes planar floats
    std::int64_t nextPicture = 0, nextSample = 0;
    int blockFrames = 0;
    std::vector<float> pending;  // samples gathered to a whole block for the sound encoder

    // Between the drawing and the encoder's thread.
    std::vector<AVFrame*> pictures;  // all of them, free, filling or queued
    std::vector<AVFrame*> idle;
    AVFrame* filling = nullptr;
    std::deque<Job> jobs;
    std::mutex lock;
    std::condition_variable changed;
    std::string failure;  // the encoder's first error; it takes no more work after it
    bool busy = false, quit = false;
    std::thread encoder;
};
