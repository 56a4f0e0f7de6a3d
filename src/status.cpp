/*
 * Keeps a ring of timed text lines and draws it below the heading. Appending fills the current
 * slot, sets its expiry and moves on. Expiry blanks slots without moving the index, and drawing
 * goes by slot, not by age.
 */
#include "src/testApp.h"

std::string formatLogLine(const ofxOscMessage& message) {
    std::string line = message.getAddress() + ": ";
    for (int i = 0; i < message.getNumArgs(); ++i) {
        line += message.getArgTypeName(i);
        line += ":";
        switch (message.getArgType(i)) {
        case OFXOSC_TYPE_INT32: line += ofToString(message.getArgAsInt32(i)); break;
        case OFXOSC_TYPE_FLOAT: line += ofToString(message.getArgAsFloat(i)); break;
        case OFXOSC_TYPE_STRING: line += message.getArgAsString(i); break;
        default: line += "unknown"; break;
        }
    }
    return line;
}

// A blanked slot keeps its old timer, so later calls blank it again, harmlessly, until a new line
// resets it.
void expireLogLines(testApp& app, const ElapsedClock& clock) {
    for (int i = 0; i < NUM_MSG_STRINGS; ++i)
        if (clock() > app.msgTimers[i]) app.msgStrings[i] = "";
}

void appendLogLine(testApp& app, const ofxOscMessage& message, float now) {
    app.msgStrings[app.currentMsgString] = formatLogLine(message);
    app.msgTimers[app.currentMsgString] = now + MSG_LIFETIME;
    // After slot 19 comes slot 0. Once the ring is full, blanking that next slot drops the oldest
    // line, so at most 19 show.
    app.currentMsgString = (app.currentMsgString + 1) % NUM_MSG_STRINGS;
    // The slot after the newest line stays empty, marking where the ring wraps.
    app.msgStrings[app.currentMsgString] = "";
}

void testApp::draw() {
    ofDrawBitmapString(LISTENING_TEXT + ofToString(LISTEN_PORT), HEADING_X, HEADING_Y);
    ofDrawBitmapString("mouse: " + ofToString(mouseX, MOUSE_TEXT_PRECISION) + " " +
                           ofToString(mouseY, MOUSE_TEXT_PRECISION),
                       MOUSE_X, MOUSE_Y);
    ofDrawBitmapString(mouseButtonState, BUTTON_X, BUTTON_Y);
    for (int i = 0; i < NUM_MSG_STRINGS; ++i)
        ofDrawBitmapString(msgStrings[i], LOG_X, LOG_Y + LOG_ROW_STEP * static_cast<float>(i));
}
