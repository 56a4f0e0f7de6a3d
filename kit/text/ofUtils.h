// Number texts, the elapsed-time clock and small helpers.
#pragma once

#include <cstdint>
#include <string>

// Plain decimal, "-" for negatives.
std::string ofToString(int value);
// printf's %g at precision 6 in the classic locale, whatever the user's locale.
std::string ofToString(float value);
std::string ofToString(double value);
// Fixed notation with the given precision; an integer has no fraction to show.
std::string ofToString(int value, int precision);

// Smallest power of two at or above a (1 for a <= 1).
int ofNextPow2(int a);

// Whole milliseconds since the last reset (the runner resets it just before setup).
uint64_t ofGetElapsedTimeMillis();
// The same reading in seconds.
float ofGetElapsedTimef();
void ofResetElapsedTimeCounter();
