// An OSC message as the application sees it: an address and int32, float and string arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum ofxOscArgType {
    OFXOSC_TYPE_NONE = 0,
    OFXOSC_TYPE_INT32 = 1,
    OFXOSC_TYPE_FLOAT = 2,
    OFXOSC_TYPE_STRING = 3,
    OFXOSC_TYPE_INDEXOUTOFBOUNDS = 6,
};

// A reading that did not find the kind it asked for.
struct ofxOscConversion {
    enum Kind {
        Converted,       // another kind, converted
        NotConvertible,  // 0, 0.0 or empty text given; `from` is INDEXOUTOFBOUNDS when it is missing
        OutOfBounds,     // no argument at `index`; a NotConvertible follows when a value was asked for
    };
    Kind kind;
    const char* asking;  // the method: "getArgAsFloat", "getArgType", ...
    int index;
    ofxOscArgType from;  // the argument's kind
    ofxOscArgType to;    // the kind asked for; NONE for getArgType
    int numArgs;
};

// Where this thread's conversions go. The default, also what an empty report restores, writes
// ofxOscConversionLine to std::cerr. Returns the report it replaces.
using ofxOscConversionReport = std::function<void(const ofxOscConversion&)>;
ofxOscConversionReport ofxOscSetConversionReport(ofxOscConversionReport report);

// The line the default report writes, without its line end.
std::string ofxOscConversionLine(const ofxOscConversion& conversion);

class ofxOscMessage {
public:
    void clear();

    std::string getAddress() const { return address; }
    std::string getRemoteIp() const { return remoteHost; }
    int getRemotePort() const { return remotePort; }

    int getNumArgs() const { return static_cast<int>(args.size()); }
    // Out of range: OFXOSC_TYPE_INDEXOUTOFBOUNDS and an OutOfBounds report.
    ofxOscArgType getArgType(int index) const;
    std::string getArgTypeName(int index) const;

    // Any kind is converted and reported; an impossible conversion is reported too and gives 0,
    // 0.0 or empty text.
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
