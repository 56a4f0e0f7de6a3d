/*
 * Keeps the cue book on disk: finds its path, locks it against a second panel, loads it, writes it
 * and stamps it so that edits made elsewhere can be noticed. A write goes to a temporary file, is
 * synced and then renamed over the old one, so a reader sees either the old text or the new.
 * Locking and writing both go through fileNamed, which follows a link and makes the folder.
 * Failures come back as a line in error that begins with a path.
 */
#include "panel/cues/cues_file.h"

#include "panel/cues/cues_constants.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace panel {

namespace {

std::string failed(const std::string& path, const std::string& why) { return path + ": " + why; }

// To be called before anything else that may set errno, such as close.
std::string errnoText() { return std::strerror(errno); }

// write may take only part of the text, so each turn goes on from done. A signal's interruption is
// tried again; a return of 0 counts as failure, as the loop might otherwise never end.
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

// The file a path names, through a link a person made, so the link stays a link.
std::optional<std::filesystem::path> fileNamed(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec)))
        target = std::filesystem::weakly_canonical(target, ec);
    // A file that is not there yet is no error, since the first write makes it.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = failed(path, "cannot find the file it names: " + ec.message());
        return std::nullopt;
    }
    ec.clear();
    // A bare "cues.json" has no parent path and needs no folder made.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            error = failed(path, "cannot make its folder: " + ec.message());
            return std::nullopt;
        }
    }
    return target;
}

} // namespace

// The hash of the text catches an edit that leaves size and time as they were. Two stamps of a
// missing file are equal.
bool FileStamp::operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec && text == o.text;
}

FileStamp stampOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    FileStamp stamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, 0};
    // Read only when it is a size the panel reads at all; a larger one is told apart by its size.
    if (st.st_size > static_cast<off_t>(MAX_CUES_FILE_BYTES)) return stamp;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // std::hash is only sure to give the same result within one run, so stamps are for comparing
    // in memory and not for keeping.
    stamp.text = std::hash<std::string>{}(text.str());
    return stamp;
}

// The caller owns the descriptor returned and holds the lock for as long as it stays open; -1
// means no lock, with error set.
int lockCuesFile(const std::string& path, std::string& error) {
    const auto target = fileNamed(path, error);
    if (!target) return -1;
    // A file of its own, because each write replaces the cues file by a rename, and a lock on that
    // would stay with the replaced one.
    const std::string lock = target->string() + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failed(lock, "cannot make it: " + errnoText());
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before the close below, which could change it.
        error = errno == EWOULDBLOCK ? failed(path, "another zefo-panel is using it; give this one --cues FILE")
                                     : failed(lock, "cannot lock it: " + errnoText());
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string defaultCuesPath() {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is passed over for HOME: with HOME at /home/me the path is
    // /home/me/.config/zefo/cues.json. With neither usable the result is empty.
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
        // No file means an empty book, as on a first start. Other failures give none, so the
        // caller can tell them from a book without cues.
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
        // Tested while reading, so a huge file is given up at most one buffer past the limit;
        // exactly 4194304 bytes still pass.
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

// On failure the old file is left as it was, except when only the sync of the folder fails, which
// is not reported.
bool writeCueBook(const std::string& path, const CueBook& book, std::string& error) {
    const auto target = fileNamed(path, error);
    if (!target) return false;
    // Beside the file, so the rename stays on one file system and is atomic; a name of this
    // writer's own, so no other writer's text mixes with it.
    const std::string file = target->string();
    std::string temp = file + ".XXXXXX";
    // Replaces the six X's in temp with the name chosen, which the rename and the unlink below
    // then use.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failed(file + ".new", "cannot write it: " + errnoText());
        return false;
    }
    // A file the person made private stays private; mkstemp's own is private to all.
    struct stat old;
    ::fchmod(fd, ::stat(file.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
    // The text must be on the disk before the rename; otherwise a crash could leave the cues
    // file's name on a partly written file.
    const bool written = writeAll(fd, cueBookJson(book)) && ::fsync(fd) == 0;
    // Saved before close can change errno. It is used only when the writing failed; a failed
    // rename reads errno afresh.
    const std::string why = errnoText();
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        error = failed(path, "cannot write it: " + (written ? errnoText() : why));
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const std::string dir = target->has_parent_path() ? target->parent_path().string() : ".";
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace panel
