// An output file that appears whole or not at all: written to a temporary beside the target and
// renamed onto it at the end, so a failed or interrupted render leaves nothing behind. A symlink
// is followed: the file it points to is replaced and the link stays.
#pragma once

#include <string>

// The path a symlink chain ends at (target itself when no link); false with errno in err.
bool followLinks(const std::string& target, std::string& place, int& err);
// The file writing to target replaces, links followed and made absolute: two names for one
// output give the same text.
std::string outputPlace(const std::string& target);

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary; false with "TARGET: why" in error, also when the target is there and
    // is not a regular file.
    bool open(const std::string& target, std::string& error);
    int fd() const { return descriptor; }
    const std::string& target() const { return targetPath; }
    const std::string& temporary() const { return tempPath; }

    // Closes the temporary and renames it onto the target.
    bool commit(std::string& error);
    // Closes and removes the temporary; nothing when committed or never opened.
    void discard();

private:
    std::string targetPath, placePath, tempPath;
    int descriptor = -1;
};
