// The cues file: read at start and again whenever someone else changed it, written whole on
// every change beside the file and renamed onto it, so a crash leaves either the old file or the
// new one, never half of one. One panel at a time: a lock beside it says which.
#pragma once

#include "panel/cues/cue_book.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace panel {

// $XDG_CONFIG_HOME/zefo/cues.json, else ~/.config/zefo/cues.json; empty when neither is known.
std::string defaultCuesPath();

// What tells one version of the file on disk from another: a hand edit or another writer changes
// at least one of them. The text's hash too: an edit in place of the same size may keep the
// modification time, which the file system takes at a coarse tick (or to the second).
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::size_t text = 0;
    bool operator==(const FileStamp& o) const;
};
FileStamp stampOf(const std::string& path);

// Takes the lock beside the file (its name with ".lock"), held until the descriptor is closed or
// the process ends; -1 with error one line when another panel holds it or it cannot be made.
int lockCuesFile(const std::string& path, std::string& error);

// An empty book when the file does not exist; else its cues, or empty with error set to one
// line naming the file and what is wrong.
std::optional<CueBook> loadCueBook(const std::string& path, std::string& error);

// Makes the folder when it is missing. On failure error names the file and why; the old file
// is then untouched.
bool writeCueBook(const std::string& path, const CueBook& book, std::string& error);

} // namespace panel
