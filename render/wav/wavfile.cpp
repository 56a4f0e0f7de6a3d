#include "render/wav/wavfile.h"

#include "core/figure.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>

namespace {

// Frames gathered before a write: fewer system calls, and memory still flat for any length.
constexpr std::size_t kWriteFrames = 16384;
constexpr std::int64_t kFrameBytes = OUTPUT_CHANNELS * sizeof(float);

// The system's reason when libsndfile met a system error (its own wording wraps it), else its text.
std::string reason(int sfError, int err, const char* sfText) {
    return sfError == SF_ERR_SYSTEM && err != 0 ? std::strerror(err) : sfText;
}

} // namespace

WavWriter::~WavWriter() {
    if (file) sf_close(file);
}

bool WavWriter::open(int fd, const std::string& fileName, std::int64_t frames, std::string& error,
                     std::int64_t dataLimit) {
    name = fileName;
    const bool rf64 = frames > dataLimit / kFrameBytes;
    room = rf64 ? -1 : dataLimit;
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = OUTPUT_CHANNELS;
    info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        error = name + ": cannot write: " + sf_strerror(nullptr);
        return false;
    }
    // Only the samples: no peak chunk to keep up to date.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    pending.reserve((kWriteFrames + BUFFER_SIZE) * OUTPUT_CHANNELS);
    return true;
}

bool WavWriter::write(const float* interleaved, int frames, std::string& error) {
    pending.insert(pending.end(), interleaved, interleaved + static_cast<std::ptrdiff_t>(frames) * OUTPUT_CHANNELS);
    return pending.size() < kWriteFrames * OUTPUT_CHANNELS || flush(error);
}

bool WavWriter::flush(std::string& error) {
    const auto frames = static_cast<sf_count_t>(pending.size() / OUTPUT_CHANNELS);
    // More than was announced at open must not wrap a plain WAV's sizes.
    if (room >= 0 && (room -= frames * kFrameBytes) < 0) {
        pending.clear();
        error = name + ": cannot write: too long for a WAV file";
        return false;
    }
    errno = 0;
    const bool ok = sf_writef_float(file, pending.data(), frames) == frames;
    const int err = errno;
    pending.clear();
    if (!ok) error = name + ": cannot write: " + reason(sf_error(file), err, sf_strerror(file));
    return ok;
}

bool WavWriter::close(std::string& error) {
    if (!pending.empty() && !flush(error)) {
        sf_close(file);
        file = nullptr;
        return false;
    }
    SNDFILE* f = file;
    file = nullptr;
    errno = 0;
    sf_write_sync(f);
    int err = sf_error(f);
    int systemErr = errno;
    if (err == SF_ERR_NO_ERROR) {
        // Closing writes the header: a full disk may show only here.
        errno = 0;
        err = sf_close(f);
        systemErr = errno;
    } else {
        sf_close(f);
    }
    if (err != SF_ERR_NO_ERROR) {
        error = name + ": cannot write: " + reason(err, systemErr, sf_error_number(err));
        return false;
    }
    return true;
}
