/*
 * Turns numbers into text, rounds sizes up to a power of two and tells the time since a resettable
 * start point.
 */
#include "kit/text/ofUtils.h"

#include <chrono>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

template <typename T> std::string classicText(T value, int precision = -1) {
    std::ostringstream out;
    // Keeps the decimal point a dot and the digits ungrouped, whatever the global locale is.
    out.imbue(std::locale::classic());
    if (precision >= 0) out << std::fixed << std::setprecision(precision);
    out << value;
    return out.str();
}

using Clock = std::chrono::steady_clock;
Clock::time_point clockStart = Clock::now();

} // namespace

std::string ofToString(int value) { return classicText(value); }
std::string ofToString(float value) { return classicText(value); }
std::string ofToString(double value) { return classicText(value); }
std::string ofToString(int value, int precision) { return classicText(value, precision); }

// 500 gives 512 and 512 stays; zero or less gives 1. Stopping at 2^30 keeps the shift from
// overflowing int.
int ofNextPow2(int a) {
    int p = 1;
    while (p < a && p < (1 << 30)) p <<= 1;
    return p;
}

uint64_t ofGetElapsedTimeMillis() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clockStart).count());
}

// Moves in whole milliseconds: 1234.9 ms gives 1.234.
float ofGetElapsedTimef() { return static_cast<float>(ofGetElapsedTimeMillis()) / 1000.0f; }

void ofResetElapsedTimeCounter() { clockStart = Clock::now(); }
