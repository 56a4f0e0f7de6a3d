#include "render/outfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr const char* kPartial = ".partial-XXXXXX";

std::string failure(const std::string& path, const std::string& doing, int err) {
    return path + ": " + doing + ": " + std::strerror(err);
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A device, FIFO or socket would be replaced by a plain file, not written to: refused, as a
// directory is.
bool refusedPlace(const std::string& target, const std::string& place, std::string& error) {
    struct stat st {};
    if (stat(place.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) error = failure(target, "cannot write", EISDIR);
    else if (!S_ISREG(st.st_mode)) error = target + ": cannot write: not a regular file";
    else return false;
    return true;
}

} // namespace

bool followLinks(const std::string& target, std::string& place, int& err) {
    namespace fs = std::filesystem;
    // As many as the kernel follows in one path.
    constexpr int kMaxLinks = 40;
    fs::path p = target;
    for (int i = 0; i <= kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) {
            place = p.string();
            return true;
        }
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) {
            err = ec.value();
            return false;
        }
        p = p.parent_path() / to;
    }
    err = ELOOP;
    return false;
}

std::string outputPlace(const std::string& target) {
    std::string place;
    int err = 0;
    if (!followLinks(target, place, err)) place = target;
    // Absolute first: a relative name whose first part is not there would stay as it is.
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(place, ec), ec);
    return ec ? place : canonical.string();
}

bool PendingFile::open(const std::string& target, std::string& error) {
    discard();
    std::string place;
    int err = 0;
    if (!followLinks(target, place, err)) {
        error = failure(target, "cannot write", err);
        return false;
    }
    if (refusedPlace(target, place, error)) return false;
    // Beside the file replaced, so the final rename stays within one file system.
    const std::size_t slash = place.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : place.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? place : place.substr(slash + 1);
    // A name near the folder's longest would make the temporary's too long: only its start is kept.
    const long longest = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const std::size_t room = std::strlen(".") + std::strlen(kPartial);
    if (longest > 0 && base.size() + room > static_cast<std::size_t>(longest))
        base.resize(static_cast<std::size_t>(longest) > room ? static_cast<std::size_t>(longest) - room : 0);
    std::string pattern = dir + "." + base + kPartial;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = failure(target, "cannot write", errno);
        return false;
    }
    // mkstemp makes it private; the finished file gets what any new file would.
    fchmod(fd, 0666 & ~currentUmask());
    targetPath = target;
    placePath = place;
    tempPath = name.data();
    descriptor = fd;
    return true;
}

bool PendingFile::commit(std::string& error) {
    if (descriptor < 0) {
        error = targetPath + ": nothing to write";
        return false;
    }
    const int fd = descriptor;
    descriptor = -1;
    if (close(fd) != 0) {
        error = failure(targetPath, "cannot write", errno);
        unlink(tempPath.c_str());
        tempPath.clear();
        return false;
    }
    // Whatever appeared there while the render ran is checked again.
    const bool refused = refusedPlace(targetPath, placePath, error);
    if (refused || rename(tempPath.c_str(), placePath.c_str()) != 0) {
        if (!refused) error = failure(targetPath, "cannot write", errno);
        unlink(tempPath.c_str());
        tempPath.clear();
        return false;
    }
    tempPath.clear();
    return true;
}

void PendingFile::discard() {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
    if (!tempPath.empty()) unlink(tempPath.c_str());
    tempPath.clear();
}
