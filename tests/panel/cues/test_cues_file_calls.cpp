// The cues file's system calls, watched and made to fail on demand: this program's definitions
// stand in for the C library's (the executable's symbols win) and pass through to it.
#include "panel/cues/cue_book.h"
#include "panel/cues/cues_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> calls;  // "fsync <path>" and "rename <from>"
int failFsync = 0, failRename = 0;  // an errno to fail with, or 0

template <typename F> F real(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

std::string pathOf(int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/zefo-cues-calls-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

panel::CueBook bookOf(int cues) {
    panel::CueBook book;
    for (int i = 0; i < cues; ++i) panel::saveCue(book, {{"zefo_param1", 0.5f}});
    return book;
}

} // namespace

extern "C" int fsync(int fd) {
    calls.push_back("fsync " + pathOf(fd));
    if (failFsync) return errno = failFsync, -1;
    static const auto through = real<int (*)(int)>("fsync");
    return through(fd);
}

extern "C" int rename(const char* from, const char* to) {
    calls.push_back("rename " + std::string(from));
    if (failRename) return errno = failRename, -1;
    static const auto through = real<int (*)(const char*, const char*)>("rename");
    return through(from, to);
}

// The new text reaches the disk before it takes the file's name, under a name no other writer
// uses, so neither a crash nor a second writer leaves a file half of one and half of another.
TEST(CuesFileCalls, TheNewTextIsOnDiskBeforeItsRenameUnderANameOfItsOwn) {
    TempDir dir;
    const std::string path = (dir.path / "cues.json").string();
    std::vector<std::string> temps;
    for (int i = 0; i < 2; ++i) {
        calls.clear();
        std::string error;
        ASSERT_TRUE(panel::writeCueBook(path, bookOf(i + 1), error)) << error;
        ASSERT_GE(calls.size(), 2u);
        const std::string temp = calls[0].substr(calls[0].find(' ') + 1);
        EXPECT_EQ(calls[0], "fsync " + temp);
        EXPECT_EQ(calls[1], "rename " + temp);
        EXPECT_EQ(temp.rfind(path + ".", 0), 0u) << temp;
        EXPECT_NE(temp, path + ".new");
        temps.push_back(temp);
    }
    EXPECT_NE(temps[0], temps[1]);
}

TEST(CuesFileCalls, AFullDiskLeavesTheOldFileAndNoTemporaryOne) {
    TempDir dir;
    const std::string path = (dir.path / "cues.json").string();
    std::string error;
    ASSERT_TRUE(panel::writeCueBook(path, bookOf(1), error));
    const std::string before = slurp(path);
    for (int* fail : {&failFsync, &failRename}) {
        *fail = ENOSPC;
        EXPECT_FALSE(panel::writeCueBook(path, bookOf(3), error));
        *fail = 0;
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_EQ(slurp(path), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    }
}

// One panel a file: a second is refused in one line until the first lets go.
TEST(CuesFileCalls, ASecondLockOnOneFileIsRefused) {
    TempDir dir;
    const std::string path = (dir.path / "show" / "cues.json").string();
    std::string error;
    const int first = panel::lockCuesFile(path, error);
    ASSERT_GE(first, 0) << error;
    EXPECT_EQ(panel::lockCuesFile(path, error), -1);
    EXPECT_EQ(error, path + ": another zefo-panel is using it; give this one --cues FILE");
    ::close(first);
    const int again = panel::lockCuesFile(path, error);
    EXPECT_GE(again, 0) << error;
    ::close(again);
}
