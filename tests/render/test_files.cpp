/*
 * Checks what a render leaves on disk: single output files, the WAV and PNG writers that fill
 * them, and whole jobs with several outputs. The path is the same throughout: PendingFile opens a
 * temporary, a writer fills it through fd() and finishes, and commit puts it at the target.
 * Without a commit the new bytes vanish and an old file stays. Listing the test's folder
 * afterwards shows whether a temporary was left behind, and failures must give an error that
 * begins with the path or paths concerned.
 */
#include "render/job.h"
#include "render/outfile.h"
#include "beam/pngfile.h"
#include "render/score/render.h"
#include "render/wav/wavfile.h"

#include "core/figure.h"
#include "tests/render/file_limit.h"
#include "tests/render/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A private directory, removed with what is in it.
std::string contents(const std::string& path) {
    // A file that can't be opened reads as an empty string, so a comparison with the expected text
    // fails instead of the read.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes straight to the descriptor, so nothing is left in a buffer when the file is committed. A
// short write counts as failure, and so does -1, as the comparison is signed.
bool writeText(PendingFile& f, const std::string& text) {
    return ::write(f.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace

TEST(PendingFile, AppearsOnlyWhenCommitted) {
    TempDir dir;
    const std::string target = dir.file("out.txt");
    std::string error;
    {
        PendingFile f;
        ASSERT_TRUE(f.open(target, error)) << error;
        ASSERT_TRUE(writeText(f, "hello"));
        // Beside the target, not on it.
        EXPECT_EQ(f.temporary().rfind(dir.path + "/", 0), 0u);
        // The one name is the temporary's. Lying in the target's own folder keeps it on the same
        // file system, which a rename onto the target needs.
        EXPECT_EQ(dir.names().size(), 1u);
        EXPECT_NE(access(target.c_str(), F_OK), 0);
        ASSERT_TRUE(f.commit(error)) << error;
    }
    EXPECT_EQ(contents(target), "hello");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file must have mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // as any new file, not the temporary's 0600
}

TEST(PendingFile, DiscardedOrAbandonedLeavesNothingAndKeepsAnOldFile) {
    TempDir dir;
    const std::string target = dir.file("out.txt");
    std::ofstream(target) << "old";
    std::string error;
    {
        // Each block ends the life of its PendingFile, so the destructor has run before the folder
        // is listed. The first drops the file by discard, the second by the destructor alone.
        PendingFile f;
        ASSERT_TRUE(f.open(target, error));
        writeText(f, "new");
        f.discard();
    }
    {
        PendingFile f;
        ASSERT_TRUE(f.open(target, error));
        writeText(f, "new");
    }  // never committed
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});
    // The old text also shows that open neither emptied nor moved the target.
    EXPECT_EQ(contents(target), "old");
}

TEST(PendingFile, ANameAsLongAsTheFolderAllowsIsWritten) {
    TempDir dir;
    const long longest = pathconf(dir.path.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when it has no limit to tell. More than 20 also keeps the shortest length
    // below, longest - 15, above zero.
    ASSERT_GT(longest, 20);
    // A temporary named after the target with something added would be too long here, though the
    // target itself fits. With a limit of 255 the lengths are 240, 254 and 255.
    for (const long length : {longest - 15, longest - 1, longest}) {
        const std::string name(static_cast<std::size_t>(length), 'a');
        std::string error;
        PendingFile f;
        ASSERT_TRUE(f.open(dir.file(name), error)) << length << ": " << error;
        ASSERT_TRUE(writeText(f, "x"));
        ASSERT_TRUE(f.commit(error)) << length << ": " << error;
        EXPECT_EQ(contents(dir.file(name)), "x");
        EXPECT_EQ(dir.names(), std::vector<std::string>{name});
        // Cleared so that the next round again finds exactly one name in the folder.
        std::remove(dir.file(name).c_str());
    }
}

TEST(PendingFile, UnwritablePlacesAreErrorsNamingThePath) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    // These must already fail in open, so that a long render isn't done for a place that can't
    // take its result. /proc/version is a file, so a path that goes through it isn't a directory.
    const struct {
        std::string target;
        const char* why;
    } rows[] = {
        {dir.file("missing/out.wav"), "No such file or directory"},
        {dir.file("sub"), "Is a directory"},
        {dir.file("sub/"), "Is a directory"},
        {"/proc/version/x.wav", "Not a directory"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        PendingFile f;
        std::string error;
        EXPECT_FALSE(f.open(r.target, error));
        EXPECT_EQ(error, r.target + ": cannot write: " + r.why);
    }
    // Works only if sub is empty, so the check below also shows that no temporary was left inside
    // it.
    rmdir(dir.file("sub").c_str());
    EXPECT_TRUE(dir.names().empty());
}

// A FIFO or a socket would only be replaced by a plain file: refused before anything is written.
TEST(PendingFile, AnOutputThatIsNoRegularFileIsRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and the copy stops one byte short of the end, so the path is always
    // terminated.
    std::strncpy(address.sun_path, dir.file("sock").c_str(), sizeof address.sun_path - 1);
    // Binding is what makes the socket appear in the folder; nothing needs to listen on it.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The link's target is read from the link's own folder. Refusing this one shows that the kind
    // of file is checked behind the link.
    ASSERT_EQ(symlink("fifo", dir.file("to-fifo").c_str()), 0);
    for (const char* name : {"fifo", "sock", "to-fifo"}) {
        SCOPED_TRACE(name);
        PendingFile f;
        std::string error;
        EXPECT_FALSE(f.open(dir.file(name), error));
        EXPECT_EQ(error, dir.file(name) + ": cannot write: not a regular file");
    }
    // One that turns into a FIFO while the render runs is not replaced either.
    PendingFile f;
    std::string error;
    ASSERT_TRUE(f.open(dir.file("late"), error)) << error;
    // Nothing was there at open, so that check passed. Only a second look in commit can notice the
    // FIFO, which a rename would replace without complaint.
    ASSERT_EQ(mkfifo(dir.file("late").c_str(), 0644), 0);
    EXPECT_FALSE(f.commit(error));
    EXPECT_EQ(error, dir.file("late") + ": cannot write: not a regular file");
    // Closing a bound socket doesn't remove its name, so sock is still expected in the list below.
    close(sock);
    struct stat st {};
    for (const char* name : {"fifo", "late"}) EXPECT_TRUE(stat(dir.file(name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    auto names = dir.names();
    std::sort(names.begin(), names.end());
    // f is still alive here, so the failed commit itself must have removed the temporary, not the
    // destructor.
    EXPECT_EQ(names, (std::vector<std::string>{"fifo", "late", "sock", "to-fifo"}));
}

// A device node is written to in place of a file, never replaced by one: refused, and left as it was.
TEST(PendingFile, AnOutputThatIsADeviceIsRefused) {
    TempDir dir;
    if (mknod(dir.file("char").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
        mknod(dir.file("block").c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs root): " << std::strerror(errno);
    for (const char* name : {"char", "block"}) {
        SCOPED_TRACE(name);
        PendingFile f;
        std::string error;
        EXPECT_FALSE(f.open(dir.file(name), error));
        EXPECT_EQ(error, dir.file(name) + ": cannot write: not a regular file");
    }
    // The error alone wouldn't show that the nodes were left alone, so their kind is looked up
    // again.
    struct stat st {};
    EXPECT_TRUE(stat(dir.file("char").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_TRUE(stat(dir.file("block").c_str(), &st) == 0 && S_ISBLK(st.st_mode));
    auto names = dir.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"block", "char"}));
}

// A symlink stays; the file it points to, or would point to, is the one replaced.
TEST(PendingFile, ASymlinkIsFollowed) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    std::ofstream(dir.file("sub/real")) << "old";
    // The rows build on each other: chain points to the link rel that the first row made, so rel
    // must come before it. A null `to` stands for the full path, known only once the folder
    // exists.
    const struct {
        const char *link, *to, *replaced;
    } rows[] = {
        {"rel", "sub/real", "sub/real"},
        {"abs", nullptr, "sub/real"},    // an absolute link, to sub/real
        {"chain", "rel", "sub/real"},
        {"dangling", "sub/new", "sub/new"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link);
        const std::string to = r.to ? r.to : dir.file("sub/real");
        ASSERT_EQ(symlink(to.c_str(), dir.file(r.link).c_str()), 0);
        PendingFile f;
        std::string error;
        ASSERT_TRUE(f.open(dir.file(r.link), error)) << error;
        // The temporary lies beside the real file and not beside the link, as the rename must
        // happen in the folder of the file it replaces.
        EXPECT_EQ(f.temporary().rfind(dir.file("sub/"), 0), 0u);
        // The link's name is the content, so each row can tell its own write from the earlier ones
        // to the same sub/real.
        ASSERT_TRUE(writeText(f, r.link));
        ASSERT_TRUE(f.commit(error)) << error;
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(lstat(dir.file(r.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(contents(dir.file(r.replaced)), r.link);
        EXPECT_EQ(outputPlace(dir.file(r.link)), outputPlace(dir.file(r.replaced)));
    }
    // A link to itself can never be resolved. Following it must end with the system's error and
    // not go round for ever.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    PendingFile f;
    std::string error;
    EXPECT_FALSE(f.open(dir.file("loop"), error));
    EXPECT_EQ(error, dir.file("loop") + ": cannot write: " + std::strerror(ELOOP));
    // TempDir clears one level only, so what lies in sub is removed here.
    for (const char* name : {"sub/real", "sub/new"}) std::remove(dir.file(name).c_str());
    rmdir(dir.file("sub").c_str());
}

TEST(WavFile, FloatStereoAtTheSampleRateSampleForSample) {
    TempDir dir;
    const std::string path = dir.file("a.wav");
    // Values a float WAV must carry unchanged, not clipped to full scale.
    std::vector<float> samples = {0.f, -0.f, 1.f, -1.f, 3.5f, -1e-30f, std::numeric_limits<float>::denorm_min(), 0.123456789f};
    for (int i = 0; i < 3000; ++i) samples.push_back(std::sin(0.01f * static_cast<float>(i)));
    // Two samples make a frame: 8 + 3000 samples are 1504 frames, written below as 700, 700 and
    // 104.
    const int frames = static_cast<int>(samples.size() / 2);
    std::string error;
    {
        PendingFile f;
        ASSERT_TRUE(f.open(path, error));
        WavWriter w;
        ASSERT_TRUE(w.open(f.fd(), path, frames, error)) << error;
        // Odd buffer sizes, as the last buffer of a render is.
        for (int first = 0; first < frames; first += 700)
            ASSERT_TRUE(w.write(samples.data() + 2 * first, std::min(700, frames - first), error)) << error;
        // The writer finishes before the commit, so the file is whole by the time it takes the
        // target's name.
        ASSERT_TRUE(w.close(error)) << error;
        ASSERT_TRUE(f.commit(error)) << error;
    }
    // libsndfile wants the format field to be 0 when it opens a file for reading, hence the empty
    // braces.
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, SAMPLE_RATE);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> back(samples.size());
    EXPECT_EQ(sf_readf_float(in, back.data(), frames), frames);
    sf_close(in);
    // Compares bytes because == takes -0 and 0 for equal, and a lost sign would go unnoticed.
    EXPECT_EQ(std::memcmp(back.data(), samples.data(), samples.size() * sizeof(float)), 0);
}

TEST(WavFile, AFullDiskIsAnError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Each write to this device fails as if the disk were full.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    WavWriter w;
    std::string error;
    // Buffering decides whether the failure shows in open, in a write or only in close. The first
    // one ends the chain, and its error is the one checked.
    bool ok = w.open(fd, "full.wav", 64 * BUFFER_SIZE, error);
    std::vector<float> buffer(2 * BUFFER_SIZE, 0.25f);
    for (int i = 0; ok && i < 64; ++i) ok = w.write(buffer.data(), BUFFER_SIZE, error);
    if (ok) ok = w.close(error);
    close(fd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("full.wav: cannot write", 0), 0u) << error;
}

TEST(PngFile, RgbRowsFromTheTop) {
    TempDir dir;
    const std::string path = dir.file("a.png");
    const int size = 37;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
    // A row is 37 * 3 = 111 bytes, so i / 111 is the row number. Each row starts 10 higher than
    // the one above, modulo 256 (777 + 1 = 778), so no two of the 37 rows are alike and a flipped
    // or shifted picture can't pass. An odd row length also shows up padding between rows.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 111);
    std::string error;
    {
        PendingFile f;
        ASSERT_TRUE(f.open(path, error));
        ASSERT_TRUE(writePng(f.fd(), path, rgb, size, error)) << error;
        ASSERT_TRUE(f.commit(error)) << error;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, static_cast<png_uint_32>(size));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(size));
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, from the top, which is the layout of rgb.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(back, rgb);
}

TEST(PngFile, WriteErrorsAreReported) {
    std::vector<std::uint8_t> rgb(64 * 64 * 3, 200);
    std::string error;
    EXPECT_FALSE(writePng(-1, "bad.png", rgb, 64, error));
    EXPECT_EQ(error, "bad.png: cannot write: Bad file descriptor");
    // The buffer is for 64 by 64 pixels and doesn't match a size of 63. Only the start of the
    // error is compared, as the reason given may be the size or the descriptor.
    EXPECT_FALSE(writePng(-1, "bad.png", rgb, 63, error));
    EXPECT_EQ(error.rfind("bad.png: cannot write", 0), 0u);
}

namespace {

// Writes `frames` frames of a ramp through WavWriter with a data limit of `limit` bytes.
bool writeRamp(const std::string& path, int frames, std::int64_t announced, std::int64_t limit, std::string& error) {
    // f is declared before w so that w is destroyed first, while the descriptor it writes to is
    // still open. A return before the commit leaves the file to f's destructor, which drops it.
    // `announced` is the length told to open and may differ from the frames written.
    PendingFile f;
    WavWriter w;
    if (!f.open(path, error) || !w.open(f.fd(), path, announced, error, limit)) return false;
    std::vector<float> buffer(2 * static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) * 0.001f;
    for (int first = 0; first < frames; first += BUFFER_SIZE)
        if (!w.write(buffer.data() + 2 * first, std::min(BUFFER_SIZE, frames - first), error)) return false;
    // The order matters: a file whose writer failed to close must not reach the target.
    return w.close(error) && f.commit(error);
}

} // namespace

// RF64 once the samples pass what a plain WAV's 32-bit sizes hold: here with a small limit in
// place of 4 GiB. Any reader sees the whole length either way.
TEST(WavFile, PastThePlainLimitItIsRf64) {
    TempDir dir;
    // A frame is two floats, 8 bytes, so 20000 frames are exactly 160000 bytes. The limit itself
    // still fits a plain WAV; 20001 frames don't.
    const struct {
        int frames;
        std::int64_t limit;
        int format;
    } rows[] = {
        {20000, 160000, SF_FORMAT_WAV},   // exactly at the limit
        {20001, 160000, SF_FORMAT_RF64},  // a frame past it
        {50000, 8000, SF_FORMAT_RF64},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.frames);
        const std::string path = dir.file("a.wav");
        std::string error;
        ASSERT_TRUE(writeRamp(path, r.frames, r.frames, r.limit, error)) << error;
        SF_INFO info{};
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, r.format | SF_FORMAT_FLOAT);
        EXPECT_EQ(info.frames, r.frames);
        // Room for one frame more than expected: asking for that many and getting r.frames shows
        // that the data ends there.
        std::vector<float> back(2 * static_cast<std::size_t>(r.frames) + 2);
        EXPECT_EQ(sf_readf_float(in, back.data(), r.frames + 1), r.frames);
        sf_close(in);
        // The last sample is worked out just as writeRamp does it, so the floats can be compared
        // exactly.
        EXPECT_EQ(back[2 * static_cast<std::size_t>(r.frames) - 1], static_cast<float>(2 * r.frames - 1) * 0.001f);
    }
    // More than was announced cannot wrap a plain WAV's sizes: an error, not a file that lies.
    std::string error;
    // 20000 announced frames fit the limit, so the file is begun as a plain WAV. The 40000 that
    // follow are 320000 bytes, which its sizes must not be made to hold.
    EXPECT_FALSE(writeRamp(dir.file("b.wav"), 40000, 20000, 160000, error));
    EXPECT_EQ(error, dir.file("b.wav") + ": cannot write: too long for a WAV file");
}

// The system's reason, as for every other file, not libsndfile's wording of it: here a file
// size limit stands in for a full disk.
TEST(WavFile, AFailedWriteGivesThePlainReason) {
    TempDir dir;
    std::string error;
    bool written = false;
    {
        FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.set);
        // 48000 frames are 384000 bytes, well past the 65536 allowed. The writer's own limit of 1
        // << 30 is far away, so the failure can only come from the system.
        written = writeRamp(dir.file("a.wav"), 48000, 48000, 1 << 30, error);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, dir.file("a.wav") + ": cannot write: " + std::strerror(EFBIG));
    EXPECT_TRUE(dir.names().empty());
}

TEST(PngFile, EndsWithItsEndChunk) {
    TempDir dir;
    const std::string path = dir.file("a.png");
    std::vector<std::uint8_t> rgb(20 * 20 * 3, 77);
    std::string error;
    PendingFile f;
    ASSERT_TRUE(f.open(path, error));
    ASSERT_TRUE(writePng(f.fd(), path, rgb, 20, error)) << error;
    ASSERT_TRUE(f.commit(error)) << error;
    const std::string bytes = contents(path);
    // The length is given because the text begins with zero bytes; without it the string would end
    // at the first and be empty.
    const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    // Keeps the subtraction below from wrapping round on a file that is too short.
    ASSERT_GT(bytes.size(), iend.size());
    EXPECT_EQ(bytes.substr(bytes.size() - iend.size()), iend);
}

namespace {

// A small, quick job with all three outputs: 0.05 seconds are 2400 frames at 48000 a second.
RenderOptions jobIn(const TempDir& dir) {
    RenderOptions o;
    o.seconds = 0.05;
    o.wavPath = dir.file("o.wav");
    o.pngPath = dir.file("o.png");
    o.videoPath = dir.file("o.mkv");
    o.size = 32;
    return o;
}

} // namespace

// Once the samples are all rendered, a stop while the picture and the video's last frames are
// made still leaves nothing.
TEST(RenderJob, AStopDuringThePictureLeavesNothing) {
    TempDir dir;
    bool rendered = false;
    JobHooks hooks;
    hooks.progress = [&](std::int64_t done, std::int64_t total) { rendered = done == total; };
    // Says no until the last sample is reported, so the stop can't come from the sample loop and
    // must be noticed in a later step.
    hooks.stopped = [&] { return rendered; };
    std::string error;
    EXPECT_EQ(runRender(jobIn(dir), hooks, error), JobResult::Stopped) << error;
    EXPECT_TRUE(rendered);
    EXPECT_TRUE(dir.names().empty());
}

// With the WAV alone nothing after the last buffer looks at a stop but the job itself: one that
// comes then still leaves nothing.
TEST(RenderJob, AStopAfterTheLastBufferOfAWavAloneLeavesNothing) {
    TempDir dir;
    RenderOptions o;
    o.seconds = 0.05;
    o.wavPath = dir.file("o.wav");
    bool rendered = false;
    JobHooks hooks;
    hooks.progress = [&](std::int64_t done, std::int64_t total) { rendered = done == total; };
    hooks.stopped = [&] { return rendered; };
    std::string error;
    // The samples are complete here, yet the result has to be Stopped and not Done: the job must
    // ask once more before it commits.
    EXPECT_EQ(runRender(o, hooks, error), JobResult::Stopped) << error;
    EXPECT_TRUE(rendered);
    EXPECT_TRUE(dir.names().empty());
}

// A big picture's conversion looks at a stop too: one asked for after the first look of the
// picture step is seen before any of the PNG is written.
TEST(RenderJob, AStopDuringTheConversionIsSeenBeforeThePngIsWritten) {
    TempDir dir;
    RenderOptions o;
    o.seconds = 0.05;
    o.pngPath = dir.file("o.png");
    o.size = 2048;
    bool rendered = false;
    int looks = 0;
    // Stays -1 if the second look never comes or finds anything but one file, so the check for 0
    // can't pass by accident.
    long pngBytes = -1;
    JobHooks hooks;
    hooks.progress = [&](std::int64_t done, std::int64_t total) { rendered = done == total; };
    hooks.stopped = [&] {
        // Looks are counted only once the samples are done, since || skips the count before that.
        // The first one after that is answered no, the second and later ones yes.
        if (!rendered || ++looks < 2) return false;
        if (looks == 2) {
            // With the PNG as the only output, the one name is its temporary. Its size at this
            // moment tells whether any of the picture was written.
            const std::vector<std::string> names = dir.names();
            struct stat st {};
            if (names.size() == 1 && stat(dir.file(names[0]).c_str(), &st) == 0) pngBytes = st.st_size;
        }
        return true;
    };
    std::string error;
    EXPECT_EQ(runRender(o, hooks, error), JobResult::Stopped) << error;
    EXPECT_EQ(pngBytes, 0);
    EXPECT_TRUE(dir.names().empty());
}

// An output cannot be put in place after others are: those stay, and the error says so.
TEST(RenderJob, AnOutputInPlaceIsNeverRemoved) {
    const struct {
        const char* failing;
        std::vector<std::string> left;
        const char* says;
    } rows[] = {
        {"o.png", {"o.wav"}, "o.wav was written, o.png and o.mkv were not"},
        {"o.mkv", {"o.png", "o.wav"}, "o.wav and o.png were written, o.mkv was not"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.failing);
        TempDir dir;
        const RenderOptions o = jobIn(dir);
        // An old file at the WAV's place: reading it as a WAV further down shows that the new one
        // did replace it.
        std::ofstream(o.wavPath) << "old";
        std::vector<std::string> committed;
        JobHooks hooks;
        hooks.committing = [&](const std::string& target) {
            committed.push_back(target);
            // A directory where it goes: the rename onto it fails.
            if (target == dir.file(r.failing)) mkdir(target.c_str(), 0755);
        };
        std::string error;
        EXPECT_EQ(runRender(o, hooks, error), JobResult::Failed);
        // Takes away the directory the hook put in the way, so the list below holds only what the
        // job left.
        rmdir(dir.file(r.failing).c_str());
        // The failing output must be the last one tried: nothing after it may be put in place.
        EXPECT_EQ(committed.back(), dir.file(r.failing));
        EXPECT_EQ(error.rfind(dir.file(r.failing) + ": cannot write: Is a directory; ", 0), 0u) << error;
        std::string says = r.says;
        // The rows use short names because the folder is known only now. Each name occurs once in
        // the sentence, so replacing the first match is enough.
        for (const char* name : {"o.wav", "o.png", "o.mkv"})
            says.replace(says.find(name), std::strlen(name), dir.file(name));
        EXPECT_EQ(error.substr(error.find("; ") + 2), says);
        auto names = dir.names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, r.left);
        SF_INFO info{};
        SNDFILE* in = sf_open(o.wavPath.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, frameCount(o.seconds));
        sf_close(in);
    }
}

// Two names for one file are the usage error equal names are, found before anything is written.
TEST(RenderJob, TwoNamesForOneOutputAreAUsageError) {
    TempDir dir;
    mkdir(dir.file("d").c_str(), 0755);
    // The link points to a file that doesn't exist yet, so the names must be compared by where
    // they lead and not by looking up an existing file.
    ASSERT_EQ(symlink("o.wav", dir.file("link").c_str()), 0);
    RenderOptions o;
    o.seconds = 0.01;
    o.size = 16;
    const struct {
        std::string wav, png;
    } rows[] = {
        {dir.file("o.wav"), dir.path + "/./o.wav"},
        {dir.file("o.wav"), dir.file("d/../o.wav")},
        {dir.file("o.wav"), dir.file("link")},
        {dir.file("link"), dir.path + "//o.wav"},
        {"o.wav", "./o.wav"},  // relative, neither there yet
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.png);
        o.wavPath = r.wav;
        o.pngPath = r.png;
        std::string error;
        // The check must come before any output is opened; the last row would otherwise leave a
        // file in the current folder.
        EXPECT_EQ(runRender(o, {}, error), JobResult::Usage);
        EXPECT_EQ(error, "--wav and --png name the same file '" + r.wav + "'");
    }
    // The link stays apart from a file it does not point to.
    o.wavPath = dir.file("link");
    o.pngPath = dir.file("o.png");
    std::string error;
    EXPECT_EQ(runRender(o, {}, error), JobResult::Done) << error;
    // Removed by name, so the empty list below shows that the refused jobs and the good one left
    // nothing else.
    for (const char* name : {"o.wav", "o.png", "link"}) std::remove(dir.file(name).c_str());
    rmdir(dir.file("d").c_str());
    EXPECT_TRUE(dir.names().empty());
}

namespace {

// 64-bit FNV-1a: each byte is mixed in by xor, then multiplied, with overflow wrapping as unsigned
// arithmetic does. The cast matters where char is signed: a byte above 0x7f would otherwise spread
// ones over the upper bits and change the sum.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return h;
}

} // namespace

// With --beam 0 --glow 0 the picture is byte for byte the one zefo-render made before the beam
// had a spot and a glow: the checksums are of those files.
TEST(RenderJob, TheSharpBeamWithoutAGlowMakesTheSamePngAsBefore) {
    const struct {
        const char* args;
        std::uint64_t checksum;
    } cases[] = {
        {"--size 64", 0x8c61df7e487ece98u},
        {"--size 64 --graticule", 0x81b20b5ea4daaaddu},
        {"--size 48 --seconds 0.3 --param1 0.4", 0x09dcb10a73842ee8u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        // The options go through parseCommand as a user would type them, so the parser's defaults
        // are part of what the checksums hold fixed.
        std::vector<std::string> args{"--beam", "0", "--glow", "0", "--png", dir.file("o.png")};
        std::istringstream words(c.args);
        // Splits at blanks, so an argument in the table can't contain one.
        for (std::string w; words >> w;) args.push_back(w);
        const ParsedCommand command = parseCommand(args);
        ASSERT_EQ(command.action, Action::Render) << command.error;
        std::string error;
        ASSERT_EQ(runRender(command.options, {}, error), JobResult::Done) << error;
        // The sum covers the whole file and not just the pixels, so a change in how the PNG is
        // compressed fails here too, even if the picture is the same.
        EXPECT_EQ(fnv1a(contents(dir.file("o.png"))), c.checksum);
    }
}
