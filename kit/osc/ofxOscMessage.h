// An OSC message as the application sees it: an address and int32, float and string arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum ofxOscArgType {
    OFXOSC_TYPE_NONE = 0,
    OFXOSC_TYPE_INT32 = 1,
    OFXOSC_TYPE_FLOAT = 2,
    OFXOSC_TYPE_STRING = 3,
    OFXOSC_TYPE_INDEXOUTOFBOUNDS = 6,
};

class ofxOscMessage {
public:
    void clear();

    std::string getAddress() const { return address; }
    std::string getRemoteIp() const { return remoteHost; }
    int getRemotePort() const { return remotePort; }

    int getNumArgs() const { return static_cast<int>(args.size()); }
    // Out of range: OFXOSC_TYPE_INDEXOUTOFBOUNDS and a line on the error stream.
    ofxOscArgType getArgType(int index) const;
    std::string getArgTypeName(int index) const;

    // Any kind is converted; a conversion writes a warning line, an impossible one an error line
    // and gives 0, 0.0 or empty text.
    int32_t getArgAsInt32(int index) const;
    float getArgAsFloat(int index) const;
    std::string getArgAsString(int index) const;

    void setAddress(const std::string& newAddress) { address = newAddress; }
    void setRemoteEndpoint(const std::string& host, int port);
    void addIntArg(int32_t value);
    void addFloatArg(float value);
    void addStringArg(const std::string& value);

    // Roughly the heap and object bytes the message holds, for bounding queues.
    std::size_t memoryFootprint() const;

private:
    struct Arg {
        ofxOscArgType type;
        int32_t i;
        float f;
        std::string s;
    };
    const Arg* argAt(int index, const char* asking) const;

    std::string address;
    std::vector<Arg> args;
    std::string remoteHost;
    int remotePort = 0;
};
