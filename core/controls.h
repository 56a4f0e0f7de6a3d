// The live programs' OSC address table, on plain fields so that a companion can steer its own
// copy of the state exactly as the live programs steer theirs.
#pragma once

#include "ofxOscMessage.h"

#include <atomic>
#include <string>

struct ControlFields {
    std::atomic<float>& param1;
    std::atomic<float>& param2;
    std::atomic<float>& param3;
    std::atomic<float>& param4;
    int& mouseX;
    int& mouseY;
    std::string& mouseButtonState;
};

// Applies one message by the address table; false when its address matches no row. Missing or
// mistyped arguments still write every field of the row, with the conversion's value.
bool applyControlTable(const ControlFields& fields, const ofxOscMessage& message);
