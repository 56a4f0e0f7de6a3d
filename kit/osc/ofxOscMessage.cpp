/*
 * Stores a message's arguments with their kinds and reads them back as the kind the caller asks
 * for. Each value getter looks up the kind through getArgType, which does the bounds check through
 * argAt, then returns the value as stored, converts it, or falls back to a zero or empty value.
 * Anything but an exact match goes through report, which calls the current thread's conversion
 * report or writes a line to std::cerr.
 */
#include "kit/osc/ofxOscMessage.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace {

const char* typeName(ofxOscArgType type) {
    switch (type) {
    case OFXOSC_TYPE_INT32: return "int32";
    case OFXOSC_TYPE_FLOAT: return "float";
    case OFXOSC_TYPE_STRING: return "string";
    case OFXOSC_TYPE_INDEXOUTOFBOUNDS: return "INDEX OUT OF BOUNDS";
    default: return "none";
    }
}

// One per thread, so a report set on one thread does not see readings made on another, and no lock
// is needed.
thread_local ofxOscConversionReport conversionReport;

void report(ofxOscConversion::Kind kind, const char* asking, int index, ofxOscArgType from, ofxOscArgType to,
            int numArgs) {
    const ofxOscConversion conversion{kind, asking, index, from, to, numArgs};
    if (conversionReport)
        conversionReport(conversion);
    else
        std::cerr << ofxOscConversionLine(conversion) << std::endl;
}

// Truncation toward zero; a value beyond int32 saturates and NaN gives 0 rather than being
// undefined.
int32_t truncateToInt32(float value) {
    // NaN has to be caught first: it compares false with both limits and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value)) return 0;
    // The bound is 2^31 because float cannot hold 2147483647 exactly. -2^31 does fit int32, so the
    // lower test is strict and lets it through to the cast.
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Formats twice, first only to measure. The measured length leaves out the terminating zero, so
// the second call is given size() + 1 and puts that zero in the string's own terminator position.
template <typename... T> std::string printed(const char* format, T... values) {
    const int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

} // namespace

ofxOscConversionReport ofxOscSetConversionReport(ofxOscConversionReport next) {
    // The old report is handed back so that a caller can install its own for a while and then
    // restore it.
    ofxOscConversionReport previous = std::move(conversionReport);
    conversionReport = std::move(next);
    return previous;
}

std::string ofxOscConversionLine(const ofxOscConversion& c) {
    const std::string asking = c.asking;
    switch (c.kind) {
    case ofxOscConversion::Converted:
        return "[warning] ofxOscMessage: " + asking + ": converting " + typeName(c.from) + " argument " +
               std::to_string(c.index) + " to " + typeName(c.to);
    case ofxOscConversion::NotConvertible:
        return "[error] ofxOscMessage: " + asking + ": argument " + std::to_string(c.index) + " is a " +
               typeName(c.from) + ", not convertible";
    case ofxOscConversion::OutOfBounds:
        break;
    }
    return "[error] ofxOscMessage: " + asking + ": index " + std::to_string(c.index) + " out of bounds (" +
           std::to_string(c.numArgs) + " arguments)";
}

void ofxOscMessage::clear() {
    address.clear();
    // This keeps the vector's capacity, so a cleared message can still have a large
    // memoryFootprint.
    args.clear();
    remoteHost.clear();
    remotePort = 0;
}

void ofxOscMessage::setRemoteEndpoint(const std::string& host, int port) {
    remoteHost = host;
    remotePort = port;
}

void ofxOscMessage::addIntArg(int32_t value) { args.push_back({OFXOSC_TYPE_INT32, value, 0.f, {}}); }
void ofxOscMessage::addFloatArg(float value) { args.push_back({OFXOSC_TYPE_FLOAT, 0, value, {}}); }
void ofxOscMessage::addStringArg(const std::string& value) {
    args.push_back({OFXOSC_TYPE_STRING, 0, 0.f, value});
}

// Counts capacity, not length, since that is what is allocated. ofxOscReceiver adds this figure
// when it queues a message and subtracts it again on taking one, so the result must not change
// when a message is moved.
std::size_t ofxOscMessage::memoryFootprint() const {
    std::size_t bytes = sizeof(*this) + address.capacity() + remoteHost.capacity() + args.capacity() * sizeof(Arg);
    for (const Arg& arg : args) bytes += arg.s.capacity();
    return bytes;
}

// The pointer leads into args, so adding an argument or clearing the message can invalidate it.
const ofxOscMessage::Arg* ofxOscMessage::argAt(int index, const char* asking) const {
    if (index >= 0 && index < getNumArgs()) return &args[static_cast<size_t>(index)];
    report(ofxOscConversion::OutOfBounds, asking, index, OFXOSC_TYPE_INDEXOUTOFBOUNDS, OFXOSC_TYPE_NONE, getNumArgs());
    return nullptr;
}

ofxOscArgType ofxOscMessage::getArgType(int index) const {
    const Arg* arg = argAt(index, "getArgType");
    return arg ? arg->type : OFXOSC_TYPE_INDEXOUTOFBOUNDS;
}

std::string ofxOscMessage::getArgTypeName(int index) const { return typeName(getArgType(index)); }

int32_t ofxOscMessage::getArgAsInt32(int index) const {
    // This call also guards the indexing below: a bad index yields INDEXOUTOFBOUNDS and lands in
    // the default case. Asking for index 5 of 2 arguments thus makes two reports, OutOfBounds
    // naming getArgType and then NotConvertible naming getArgAsInt32, and returns 0.
    const ofxOscArgType type = getArgType(index);
    switch (type) {
    case OFXOSC_TYPE_INT32: return args[static_cast<size_t>(index)].i;
    case OFXOSC_TYPE_FLOAT:
        report(ofxOscConversion::Converted, "getArgAsInt32", index, type, OFXOSC_TYPE_INT32, getNumArgs());
        return truncateToInt32(args[static_cast<size_t>(index)].f);
    // Text is not parsed, so the string "12" gives 0 as well.
    default: report(ofxOscConversion::NotConvertible, "getArgAsInt32", index, type, OFXOSC_TYPE_INT32, getNumArgs()); return 0;
    }
}

float ofxOscMessage::getArgAsFloat(int index) const {
    const ofxOscArgType type = getArgType(index);
    switch (type) {
    case OFXOSC_TYPE_FLOAT: return args[static_cast<size_t>(index)].f;
    case OFXOSC_TYPE_INT32:
        report(ofxOscConversion::Converted, "getArgAsFloat", index, type, OFXOSC_TYPE_FLOAT, getNumArgs());
        // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
        return static_cast<float>(args[static_cast<size_t>(index)].i);
    default: report(ofxOscConversion::NotConvertible, "getArgAsFloat", index, type, OFXOSC_TYPE_FLOAT, getNumArgs()); return 0.f;
    }
}

std::string ofxOscMessage::getArgAsString(int index) const {
    const ofxOscArgType type = getArgType(index);
    switch (type) {
    case OFXOSC_TYPE_STRING: return args[static_cast<size_t>(index)].s;
    case OFXOSC_TYPE_INT32:
        report(ofxOscConversion::Converted, "getArgAsString", index, type, OFXOSC_TYPE_STRING, getNumArgs());
        return printed("%i", args[static_cast<size_t>(index)].i);
    case OFXOSC_TYPE_FLOAT:
        report(ofxOscConversion::Converted, "getArgAsString", index, type, OFXOSC_TYPE_STRING, getNumArgs());
        // "%f" prints six decimals, so 0.5 gives "0.500000" and 0.0000001 gives "0.000000".
        return printed("%f", static_cast<double>(args[static_cast<size_t>(index)].f));
    default: report(ofxOscConversion::NotConvertible, "getArgAsString", index, type, OFXOSC_TYPE_STRING, getNumArgs()); return {};
    }
}
