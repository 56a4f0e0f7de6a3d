// The live programs' OSC address table, on plain fields so that a companion can steer its own
// copy of the state exactly as the live programs steer theirs.
#pragma once

#include "core/figure.h"
#include "kit/osc/ofxOscMessage.h"

#include <atomic>
#include <string>

// Where the live programs listen and announce, and the addresses they speak.
constexpr int LISTEN_PORT = 7000;
constexpr int CONTROLLER_PORT = 8000;
constexpr const char* ANNOUNCE_ADDRESS = "/zefo/out/inputs";
constexpr const char* ANNOUNCE_INPUTS = "zefo_param1,zefo_param2,zefo_param3,zefo_param4";
constexpr const char* INPUT_ADDRESS_PREFIX = "/zefo/in/";  // then an announced input's name
constexpr const char* XY_PAD_ADDRESS = "/3/xy1";           // param1 across, param3 up

struct ControlFields {
    std::atomic<float>& param1;
    std::atomic<float>& param2;
    std::atomic<float>& param3;
    std::atomic<float>& param4;
    int& mouseX;
    int& mouseY;
    std::string& mouseButtonState;
};

// A companion's own copy of the seven fields, starting where the live programs start unless told
// otherwise. The live programs keep theirs in testApp and build the view from them.
struct ControlState {
    std::atomic<float> param1{DEFAULT_PARAM1}, param2{DEFAULT_PARAM2}, param3{DEFAULT_PARAM3},
        param4{DEFAULT_PARAM4};
    int mouseX = 0, mouseY = 0;
    std::string mouseButton;

    ControlState() = default;
    ControlState(float p1, float p2, float p3, float p4) : param1(p1), param2(p2), param3(p3), param4(p4) {}
    ControlFields fields() { return {param1, param2, param3, param4, mouseX, mouseY, mouseButton}; }
};

// Applies one message by the address table; false when its address matches no row. Missing or
// mistyped arguments still write every field of the row, with the conversion's value.
bool applyControlTable(const ControlFields& fields, const ofxOscMessage& message);
