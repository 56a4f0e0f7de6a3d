/*
 * Applies waiting OSC messages to the app's parameters and pointer, logs those that match nothing,
 * and announces the inputs at intervals.
 */
#include "src/testApp.h"

bool applyControlMessage(testApp& app, const ofxOscMessage& message) {
    return applyControlTable({app.param1, app.param2, app.param3, app.param4, app.mouseX, app.mouseY,
                              app.mouseButtonState},
                             message);
}

std::size_t drainControlMessages(testApp& app, const ElapsedClock& clock) {
    // One lock a frame however many arrived; the vector keeps its room from frame to frame.
    std::vector<ofxOscMessage>& messages = app.frameMessages;
    messages.clear();
    const std::size_t count = app.receiver.takeWaitingMessages(messages);
    for (const ofxOscMessage& message : messages)
        if (!applyControlMessage(app, message)) appendLogLine(app, message, clock());
    messages.clear();
    return count;
}

ofxOscMessage inputAnnouncement() {
    ofxOscMessage m;
    m.setAddress(ANNOUNCE_ADDRESS);
    m.addStringArg(ANNOUNCE_INPUTS);
    return m;
}

// Starting from 0, the first announcement goes out on call 102. The increment after the reset
// leaves 1, so later ones follow every 101 calls.
void announceInputs(int& tx_timer, ofxOscSender& sender) {
    if (tx_timer > ANNOUNCE_THRESHOLD) {
        sender.sendMessage(inputAnnouncement());
        tx_timer = 0;
    }
    ++tx_timer;
}
