/*
 * Routes an OSC message to the control fields by looking its address up in a table, whose matching
 * row reads the arguments and stores them.
 */
#include "core/controls.h"

namespace {

struct AddressRow {
    const char* address;
    void (*apply)(const ControlFields& f, const ofxOscMessage& m);
};

// Relaxed order makes each store atomic but promises no order between fields.
void setFloat(std::atomic<float>& field, float value) { field.store(value, std::memory_order_relaxed); }

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// AddressRow.
const AddressRow kAddressTable[] = {
    {"/mouse/position", [](const ControlFields& f, const ofxOscMessage& m) {
         f.mouseX = m.getArgAsInt32(0);
         f.mouseY = m.getArgAsInt32(1);
     }},
    {"/mouse/button", [](const ControlFields& f, const ofxOscMessage& m) { f.mouseButtonState = m.getArgAsString(0); }},
    {"/zefo/in/zefo_param1", [](const ControlFields& f, const ofxOscMessage& m) { setFloat(f.param1, m.getArgAsFloat(0)); }},
    {"/zefo/in/zefo_param2", [](const ControlFields& f, const ofxOscMessage& m) { setFloat(f.param2, m.getArgAsFloat(0)); }},
    {"/zefo/in/zefo_param3", [](const ControlFields& f, const ofxOscMessage& m) { setFloat(f.param3, m.getArgAsFloat(0)); }},
    {"/zefo/in/zefo_param4", [](const ControlFields& f, const ofxOscMessage& m) { setFloat(f.param4, m.getArgAsFloat(0)); }},
    {XY_PAD_ADDRESS, [](const ControlFields& f, const ofxOscMessage& m) {
         // Two separate stores: a reader on another thread may see the new param1 with the old
         // param3.
         setFloat(f.param1, m.getArgAsFloat(0));
         setFloat(f.param3, m.getArgAsFloat(1));
     }},
    {"/zefo", [](const ControlFields& f, const ofxOscMessage& m) {
         setFloat(f.param1, m.getArgAsFloat(0));
         setFloat(f.param2, m.getArgAsFloat(1));
     }},
};

} // namespace

bool applyControlTable(const ControlFields& fields, const ofxOscMessage& message) {
    const std::string address = message.getAddress();
    for (const AddressRow& row : kAddressTable) {
        // Compares the whole text, so "/zefo" does not catch "/zefo/in/zefo_param1".
        if (address == row.address) {
            row.apply(fields, message);
            return true;
        }
    }
    // An unlisted address leaves every field as it was.
    return false;
}
