// Captures what a piece of code writes to a standard stream.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class StreamCapture {
public:
    explicit StreamCapture(std::ostream& s) : stream(s), old(s.rdbuf(buffer.rdbuf())) {}
    ~StreamCapture() { stream.rdbuf(old); }
    std::string text() const { return buffer.str(); }
    int lines() const {
        int n = 0;
        for (char c : buffer.str()) n += c == '\n';
        return n;
    }

private:
    std::ostream& stream;
    std::ostringstream buffer;
    std::streambuf* old;
};
