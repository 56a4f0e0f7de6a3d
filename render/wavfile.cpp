/*
 * Writes interleaved float frames to a WAV through libsndfile, each buffer handed straight to the
 * library. One handle runs through it all: open must succeed before write or close.
 */
#include "wavfile.h"

#include "figure.h"

#include <sndfile.h>

WavWriter::~WavWriter() {
    if (file) sf_close(file);
}

bool WavWriter::open(int fd, const std::string& fileName, std::string& error) {
    name = fileName;
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = OUTPUT_CHANNELS;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // SF_FALSE keeps sf_close from closing the caller's descriptor.
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        error = name + ": cannot write: " + sf_strerror(nullptr);
        return false;
    }
    // Only the samples: no peak chunk to keep up to date.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool WavWriter::write(const float* interleaved, int frames, std::string& error) {
    if (sf_writef_float(file, interleaved, frames) != frames) {
        error = name + ": cannot write: " + sf_strerror(file);
        return false;
    }
    return true;
}

bool WavWriter::close(std::string& error) {
    SNDFILE* f = file;
    // Cleared first, so the destructor cannot close the handle again.
    file = nullptr;
    sf_write_sync(f);
    // Read before sf_close, which frees the handle.
    const int err = sf_error(f);
    if (sf_close(f) != 0 || err != SF_ERR_NO_ERROR) {
        error = name + ": cannot write: " + sf_error_number(err);
        return false;
    }
    return true;
}
