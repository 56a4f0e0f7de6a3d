#include "cues_file.h"

#include "cues_constants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace panel {

namespace {

std::string failed(const std::string& path, const std::string& why) { return path + ": " + why; }

std::string errnoText() { return std::strerror(errno); }

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string defaultCuesPath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        return "";
    }
    return (base / CUES_FILE_DIR / CUES_FILE_NAME).string();
}

std::optional<CueBook> loadCueBook(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return CueBook{};
        error = failed(path, "cannot read it: " + errnoText());
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = failed(path, "cannot read it: " + errnoText());
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > MAX_CUES_FILE_BYTES) {
            ::close(fd);
            error = failed(path, "larger than " + std::to_string(MAX_CUES_FILE_BYTES) + " bytes");
            return std::nullopt;
        }
    }
    ::close(fd);
    std::string why;
    auto book = parseCueBook(text, why);
    if (!book) error = failed(path, why);
    return book;
}

bool writeCueBook(const std::string& path, const CueBook& book, std::string& error) {
    std::error_code ec;
    // Through a link to the file it names, so the link a person made stays a link.
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec)))
        target = std::filesystem::weakly_canonical(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = failed(path, "cannot find the file it names: " + ec.message());
        return false;
    }
    ec.clear();
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            error = failed(path, "cannot make its folder: " + ec.message());
            return false;
        }
    }
    // Beside the file, so the rename stays on one file system and is atomic.
    const std::string file = target.string();
    const std::string temp = file + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failed(temp, "cannot write it: " + errnoText());
        return false;
    }
    // A file the person made private stays private.
    if (struct stat old; ::stat(file.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    const bool written = writeAll(fd, cueBookJson(book)) && ::fsync(fd) == 0;
    const std::string why = errnoText();
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        error = failed(path, "cannot write it: " + (written ? errnoText() : why));
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace panel
