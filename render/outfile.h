// An output file that appears whole or not at all: written to a temporary beside the target and
// renamed onto it at the end, so a failed or interrupted render leaves nothing behind.
#pragma once

#include <string>

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary; false with "TARGET: why" in error.
    bool open(const std::string& target, std::string& error);
    int fd() const { return descriptor; }
    const std::string& target() const { return targetPath; }
    const std::string& temporary() const { return tempPath; }

    // Closes the temporary and renames it onto the target.
    bool commit(std::string& error);
    // Closes and removes the temporary; nothing when committed or never opened.
    void discard();

private:
    std::string targetPath, tempPath;
    int descriptor = -1;
};
