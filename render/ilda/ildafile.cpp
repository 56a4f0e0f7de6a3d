/*
 * Turns a render's samples into ILDA bytes and writes them to a descriptor in large chunks. After
 * open sets up the encoding, write adds encoded samples to pending and flushes once 256 KiB have
 * gathered; close adds the end and flushes the rest. A separate check warns when a carrier turn
 * gets too few points.
 */
#include "render/ilda/ildafile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace {

constexpr std::size_t kWriteBytes = 1 << 18;
// Fewer points a turn and the mirrors' inertia visibly rounds the corners and shrinks the figure.
constexpr double kPointsPerTurnForGalvanometers = 100.0;

} // namespace

void IldaWriter::open(int descriptor, const std::string& fileName, const IldaSettings& settings, std::int64_t samples) {
    fd = descriptor;
    name = fileName;
    encoding = makeIldaEncoding(settings, samples);
    pending.clear();
    // The extra 64 KiB leaves room for the call that crosses the threshold.
    pending.reserve(kWriteBytes + (1 << 16));
}

bool IldaWriter::write(const float* interleaved, int frames, std::string& error) {
    encodeIldaSamples(encoding, interleaved, frames, pending);
    return pending.size() < kWriteBytes || flush(error);
}

bool IldaWriter::flush(std::string& error) {
    const std::uint8_t* from = pending.data();
    std::size_t left = pending.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            error = name + ": cannot write: " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        from += n;
        left -= static_cast<std::size_t>(n);
    }
    pending.clear();
    return true;
}

bool IldaWriter::close(std::string& error) {
    finishIlda(encoding, pending);
    return flush(error);
}

// 30000 points a second at 50 Hz give 600 points a turn and no warning; at 1000 Hz they give 30
// and the line.
std::string ildaCarrierWarning(int pps, float carrierHz) {
    const double points = pps / static_cast<double>(carrierHz);
    if (points >= kPointsPerTurnForGalvanometers) return {};
    std::ostringstream line;
    line << "warning: at " << pps << " points a second the " << std::setprecision(9) << carrierHz
         << " Hz carrier has " << std::setprecision(4) << points
         << " points a turn: galvanometers will round the figure (about "
         << kPointsPerTurnForGalvanometers << " or more keep it)";
    return line.str();
}
