// swscale's two calls that can fail in the middle of a video, made to fail on demand. This
// program's definitions stand in for the library's (the executable's symbols win), and pass
// through to it unless a test says otherwise.
#include "render/job.h"
#include "tests/render/temp_dir.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

bool failDetails = false;
bool failScale = false;
bool shortScale = false;

template <typename F> F real(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" int sws_setColorspaceDetails(SwsContext* c, const int inv_table[4], int srcRange, const int table[4],
                                        int dstRange, int brightness, int contrast, int saturation) {
    if (failDetails) return -1;
    static const auto through = real<decltype(&sws_setColorspaceDetails)>("sws_setColorspaceDetails");
    return through(c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation);
}

extern "C" int sws_scale(SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                         int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
    if (failScale) return AVERROR(EINVAL);
    static const auto through = real<decltype(&sws_scale)>("sws_scale");
    const int rows = through(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
    // Converted, but a row short of what it was given.
    return shortScale && rows > 0 ? rows - 1 : rows;
}

TEST(RenderJob, AColourConversionThatFailsEndsTheVideoWithOneLineAndNoFile) {
    const struct {
        const char* what;
        bool details, scale, fewerRows;
    } rows[] = {{"nothing fails", false, false, false},
                {"colour details", true, false, false},
                {"scaling", false, true, false},
                {"fewer rows than the picture", false, false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        RenderOptions o;
        o.seconds = 0.05;
        o.videoPath = dir.file("o.mkv");
        o.size = 32;
        // The sharp beam's pictures go through the converter; the soft look's need none.
        o.look = {0.f, 0.f};
        failDetails = r.details;
        failScale = r.scale;
        shortScale = r.fewerRows;
        std::string error;
        const JobResult result = runRender(o, {}, error);
        failDetails = failScale = shortScale = false;
        if (!r.details && !r.scale && !r.fewerRows) {
            EXPECT_EQ(result, JobResult::Done) << error;
            continue;
        }
        EXPECT_EQ(result, JobResult::Failed);
        EXPECT_EQ(error.rfind(o.videoPath + ": cannot write: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(dir.names().empty());
    }
}
