#include "testApp.h"

bool applyControlMessage(testApp& app, const ofxOscMessage& message) {
    return applyControlTable({app.param1, app.param2, app.param3, app.param4, app.mouseX, app.mouseY,
                              app.mouseButtonState},
                             message);
}

void drainControlMessages(testApp& app, const ElapsedClock& clock) {
    while (app.receiver.hasWaitingMessages()) {
        ofxOscMessage message;
        app.receiver.getNextMessage(&message);
        if (!applyControlMessage(app, message)) appendLogLine(app, message, clock());
    }
}

ofxOscMessage inputAnnouncement() {
    ofxOscMessage m;
    m.setAddress(ANNOUNCE_ADDRESS);
    m.addStringArg(ANNOUNCE_INPUTS);
    return m;
}

void announceInputs(int& tx_timer, ofxOscSender& sender) {
    if (tx_timer > ANNOUNCE_THRESHOLD) {
        sender.sendMessage(inputAnnouncement());
        tx_timer = 0;
    }
    ++tx_timer;
}
