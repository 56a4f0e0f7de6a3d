#include "panel/zefo/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace panel {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

template <typename T> std::string shortest(T value) {
    char buf[48];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

} // namespace

std::string scoreLine(std::chrono::milliseconds at, const ofxOscMessage& message) {
    const long long ms = at.count() < 0 ? 0 : at.count();
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%03lld", ms / 1000, ms % 1000);
    std::string types, args;
    for (int i = 0; i < message.getNumArgs(); ++i) {
        switch (message.getArgType(i)) {
        case OFXOSC_TYPE_INT32: types += 'i'; args += " " + shortest(message.getArgAsInt32(i)); break;
        case OFXOSC_TYPE_FLOAT: types += 'f'; args += " " + shortest(message.getArgAsFloat(i)); break;
        case OFXOSC_TYPE_STRING: types += 's'; args += " " + quoted(message.getArgAsString(i)); break;
        default: break;
        }
    }
    return std::string(time) + " " + message.getAddress() + (types.empty() ? "" : " " + types) + args + "\n";
}

Recorder::Opened Recorder::open(const std::string& name, std::string& error) {
    path = name;
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return Opened::Ok;
    const int reason = errno;
    error = name + ": " + std::strerror(reason);
    return reason == EEXIST ? Opened::Exists : Opened::Failed;
}

Recorder::~Recorder() {
    if (fd < 0) return;
    ::close(fd);
    // zefo never came: an empty file would only stand in the way of the next try.
    if (!begun) ::unlink(path.c_str());
}

void Recorder::begin(std::chrono::steady_clock::time_point now, const std::vector<ofxOscMessage>& current) {
    if (fd < 0 || begun) return;
    begun = true;
    start = now;
    for (const ofxOscMessage& m : current) write(scoreLine(std::chrono::milliseconds(0), m));
}

void Recorder::sent(std::chrono::steady_clock::time_point now, const ofxOscMessage& message) {
    if (fd < 0 || !begun) return;
    write(scoreLine(std::chrono::duration_cast<std::chrono::milliseconds>(now - start), message));
}

void Recorder::write(const std::string& line) {
    std::size_t done = 0;
    ssize_t n = 0;
    // A short write (a file size limit reached mid-line) is retried so the next one says why.
    while (done < line.size()) {
        n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == line.size()) {
        written += static_cast<long long>(done);
        return;
    }
    // A full disk, say: keep the lines written whole, say so once, and go on steering.
    const int reason = n < 0 ? errno : ENOSPC;
    if (ftruncate(fd, static_cast<off_t>(written)) != 0) {
        // Nothing better to do: the reader stops at the cut line with its line number.
    }
    std::cerr << "zefo-panel: stopped recording to " << path << ": " << std::strerror(reason) << std::endl;
    ::close(fd);
    fd = -1;
}

} // namespace panel
