/*
 * Encodes a square RGB picture through libpng into an open descriptor. libpng hands its output to
 * writeBytes, and an error there or inside libpng goes through errorExit, which keeps the message
 * and jumps back to the setjmp in writePng. That branch frees both structs and builds the caller's
 * one line.
 */
#include "beam/pngfile.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

struct PngSink {
    int fd;
    int err = 0;
};

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // One write may take only part of the data: of 8192 bytes, 5000 taken leave 3192 for the next
    // turn. An interrupted call is simply repeated.
    while (length > 0) {
        const ssize_t n = ::write(sink->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in and sink.err is still nonzero for
            // the message.
            sink->err = n < 0 ? errno : EIO;
            png_error(png, "write failed");
        }
        data += n;
        length -= static_cast<png_size_t>(n);
    }
}

void flushNothing(png_structp) {}

// libpng's own messages would be a second line; the caller writes the one line.
void quietWarning(png_structp, png_const_charp) {}
void errorExit(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    // libpng's error handler must not return, so control leaves by the jump.
    png_longjmp(png, 1);
}

} // namespace

bool writePng(int fd, const std::string& name, const std::vector<std::uint8_t>& rgb, int size, std::string& error,
              const std::function<bool()>& stopped) {
    if (size <= 0 || rgb.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 3) {
        error = name + ": cannot write: picture of the wrong size";
        return false;
    }
    std::string pngMessage;
    PngSink sink{fd};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngMessage, errorExit, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        error = name + ": cannot write: out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = name + ": cannot write: " + (sink.err ? std::strerror(sink.err) : pngMessage);
        return false;
    }
    png_set_write_fn(png, &sink, writeBytes, flushNothing);
    const auto side = static_cast<png_uint_32>(size);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    constexpr int kRowsPerLook = 64;
    for (int row = 0; row < size; ++row) {
        // Asked before rows 63, 127 and so on; a picture under 64 rows never asks.
        if (row % kRowsPerLook == kRowsPerLook - 1 && stopped && stopped()) {
            png_destroy_write_struct(&png, &info);
            error = name + ": stopped";
            return false;
        }
        png_write_row(png, rgb.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(size) * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
