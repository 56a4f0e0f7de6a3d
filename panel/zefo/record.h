// zefo-panel --record: every control message sent to zefo, written down as a score that
// zefo-render reads, so a performance steered from a phone can be rendered afterwards.
#pragma once

#include "kit/osc/ofxOscMessage.h"

#include <chrono>
#include <string>
#include <vector>

namespace panel {

// One score line: the time in seconds with its milliseconds, then the message as oscsend takes
// it; floats in their shortest form, so they read back as the very float that was sent.
std::string scoreLine(std::chrono::milliseconds at, const ofxOscMessage& message);

// Owns the file; every line goes out with one write (a short one's rest with another), so the
// file holds whole lines up to the last one even when the program is killed. Runs on the
// io_context thread only.
class Recorder {
public:
    enum class Opened { Ok, Exists, Failed };

    // Creates the file, never replacing one; `error` says why not. Removed again at the end when
    // zefo was never heard.
    Opened open(const std::string& path, std::string& error);
    ~Recorder();

    // Time 0: the current values of the announced inputs.
    void begin(std::chrono::steady_clock::time_point now, const std::vector<ofxOscMessage>& current);
    void sent(std::chrono::steady_clock::time_point now, const ofxOscMessage& message);

private:
    void write(const std::string& line);

    std::string path;
    int fd = -1;
    long long written = 0;  // bytes of whole lines, where a failed write is cut back to
    bool begun = false;
    std::chrono::steady_clock::time_point start;
};

} // namespace panel
