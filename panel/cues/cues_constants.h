// Cues and their fades, as the page offers them; a file or a viewer may hold no more.
#pragma once

#include <chrono>
#include <cstddef>

namespace panel {

constexpr double MAX_FADE_SECONDS = 30;
constexpr double FADE_STEP_SECONDS = 0.1;
constexpr std::size_t MAX_CUES = 128;
constexpr std::size_t MAX_CUE_NAME_BYTES = 64;
constexpr std::size_t MAX_CUES_FILE_BYTES = 4u << 20;
constexpr const char* CUES_FILE_DIR = "zefo";
constexpr const char* CUES_FILE_NAME = "cues.json";
// Renaming cues as fast as a viewer may send still writes the file at most this often.
constexpr std::chrono::milliseconds CUES_WRITE_GAP{200};
constexpr std::chrono::seconds CUES_RETRY_EVERY{1};  // a write that failed, while one is pending

} // namespace panel
