// The cues file: read once at start, written whole on every change beside the file and renamed
// onto it, so a crash leaves either the old file or the new one, never half of one.
#pragma once

#include "cue_book.h"

#include <optional>
#include <string>

namespace panel {

// $XDG_CONFIG_HOME/zefo/cues.json, else ~/.config/zefo/cues.json; empty when neither is known.
std::string defaultCuesPath();

// An empty book when the file does not exist; else its cues, or empty with error set to one
// line naming the file and what is wrong.
std::optional<CueBook> loadCueBook(const std::string& path, std::string& error);

// Makes the folder when it is missing. On failure error names the file and why; the old file
// is then untouched.
bool writeCueBook(const std::string& path, const CueBook& book, std::string& error);

} // namespace panel
