// One render from options to finished files: the score read, the outputs opened beside their
// targets, the render loop, the picture, and the files put in place only if all of it worked.
#pragma once

#include "render/render_options.h"

#include <cstdint>
#include <functional>
#include <string>

constexpr int STATUS_FILES = 1;  // a file could not be read or written
constexpr int STATUS_USAGE = 2;

struct JobHooks {
    std::function<bool()> stopped;                                     // polled between buffers
    std::function<void(std::int64_t done, std::int64_t total)> progress;  // frames, after each buffer
    std::function<void(const std::string& line)> note;                  // warnings that are not errors
    std::function<void(const std::string& target)> committing;          // before an output is put in place
};

enum class JobResult { Done, Failed, Stopped, Usage };

// On Failed, error is one line naming the file (and line) and what is wrong, and when some
// outputs were put in place before another failed, which were written and which not: an output
// once in place is never removed again. Usage when two outputs turn out to be one file (a link
// to the other, "./a" and "a"), with the line the option parser gives for equal names.
JobResult runRender(const RenderOptions& options, const JobHooks& hooks, std::string& error);
