#include "outfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string failure(const std::string& path, const std::string& doing, int err) {
    return path + ": " + doing + ": " + std::strerror(err);
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

bool PendingFile::open(const std::string& target, std::string& error) {
    discard();
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = failure(target, "cannot write", EISDIR);
        return false;
    }
    // Beside the target, so the final rename stays within one file system.
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "." + base + ".partial-XXXXXX";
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
    if (rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        error = failure(targetPath, "cannot write", errno);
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
