#include "testApp.h"

#include <cstring>

namespace {

struct AddressRow {
    const char* address;
    void (*apply)(testApp& app, const ofxOscMessage& m);
};

void setFloat(std::atomic<float>& field, float value) { field.store(value, std::memory_order_relaxed); }

// Missing or mistyped arguments still write every field of the row, with the conversion's value.
const AddressRow kAddressTable[] = {
    {"/mouse/position", [](testApp& app, const ofxOscMessage& m) {
         app.mouseX = m.getArgAsInt32(0);
         app.mouseY = m.getArgAsInt32(1);
     }},
    {"/mouse/button", [](testApp& app, const ofxOscMessage& m) { app.mouseButtonState = m.getArgAsString(0); }},
    {"/zefo/in/zefo_param1", [](testApp& app, const ofxOscMessage& m) { setFloat(app.param1, m.getArgAsFloat(0)); }},
    {"/zefo/in/zefo_param2", [](testApp& app, const ofxOscMessage& m) { setFloat(app.param2, m.getArgAsFloat(0)); }},
    {"/zefo/in/zefo_param3", [](testApp& app, const ofxOscMessage& m) { setFloat(app.param3, m.getArgAsFloat(0)); }},
    {"/zefo/in/zefo_param4", [](testApp& app, const ofxOscMessage& m) { setFloat(app.param4, m.getArgAsFloat(0)); }},
    {"/3/xy1", [](testApp& app, const ofxOscMessage& m) {
         setFloat(app.param1, m.getArgAsFloat(0));
         setFloat(app.param3, m.getArgAsFloat(1));
     }},
    {"/zefo", [](testApp& app, const ofxOscMessage& m) {
         setFloat(app.param1, m.getArgAsFloat(0));
         setFloat(app.param2, m.getArgAsFloat(1));
     }},
};

} // namespace

bool applyControlMessage(testApp& app, const ofxOscMessage& message) {
    const std::string address = message.getAddress();
    for (const AddressRow& row : kAddressTable) {
        if (address == row.address) {
            row.apply(app, message);
            return true;
        }
    }
    return false;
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
