#include "ofxOscMessage.h"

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

void warn(const char* asking, int index, ofxOscArgType from, const char* to) {
    std::cerr << "[warning] ofxOscMessage: " << asking << ": converting " << typeName(from)
              << " argument " << index << " to " << to << std::endl;
}

void fail(const char* asking, int index, ofxOscArgType from) {
    std::cerr << "[error] ofxOscMessage: " << asking << ": argument " << index << " is a "
              << typeName(from) << ", not convertible" << std::endl;
}

// Truncation toward zero; a value beyond int32 saturates and NaN gives 0 rather than being
// undefined.
int32_t truncateToInt32(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

template <typename... T> std::string printed(const char* format, T... values) {
    const int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

} // namespace

void ofxOscMessage::clear() {
    address.clear();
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

std::size_t ofxOscMessage::memoryFootprint() const {
    std::size_t bytes = sizeof(*this) + address.capacity() + remoteHost.capacity() + args.capacity() * sizeof(Arg);
    for (const Arg& arg : args) bytes += arg.s.capacity();
    return bytes;
}

const ofxOscMessage::Arg* ofxOscMessage::argAt(int index, const char* asking) const {
    if (index >= 0 && index < getNumArgs()) return &args[static_cast<size_t>(index)];
    std::cerr << "[error] ofxOscMessage: " << asking << ": index " << index
              << " out of bounds (" << getNumArgs() << " arguments)" << std::endl;
    return nullptr;
}

ofxOscArgType ofxOscMessage::getArgType(int index) const {
    const Arg* arg = argAt(index, "getArgType");
    return arg ? arg->type : OFXOSC_TYPE_INDEXOUTOFBOUNDS;
}

std::string ofxOscMessage::getArgTypeName(int index) const { return typeName(getArgType(index)); }

int32_t ofxOscMessage::getArgAsInt32(int index) const {
    const ofxOscArgType type = getArgType(index);
    switch (type) {
    case OFXOSC_TYPE_INT32: return args[static_cast<size_t>(index)].i;
    case OFXOSC_TYPE_FLOAT:
        warn("getArgAsInt32", index, type, "int32");
        return truncateToInt32(args[static_cast<size_t>(index)].f);
    default: fail("getArgAsInt32", index, type); return 0;
    }
}

float ofxOscMessage::getArgAsFloat(int index) const {
    const ofxOscArgType type = getArgType(index);
    switch (type) {
    case OFXOSC_TYPE_FLOAT: return args[static_cast<size_t>(index)].f;
    case OFXOSC_TYPE_INT32:
        warn("getArgAsFloat", index, type, "float");
        return static_cast<float>(args[static_cast<size_t>(index)].i);
    default: fail("getArgAsFloat", index, type); return 0.f;
    }
}

std::string ofxOscMessage::getArgAsString(int index) const {
    const ofxOscArgType type = getArgType(index);
    switch (type) {
    case OFXOSC_TYPE_STRING: return args[static_cast<size_t>(index)].s;
    case OFXOSC_TYPE_INT32:
        warn("getArgAsString", index, type, "string");
        return printed("%i", args[static_cast<size_t>(index)].i);
    case OFXOSC_TYPE_FLOAT:
        warn("getArgAsString", index, type, "string");
        return printed("%f", static_cast<double>(args[static_cast<size_t>(index)].f));
    default: fail("getArgAsString", index, type); return {};
    }
}
