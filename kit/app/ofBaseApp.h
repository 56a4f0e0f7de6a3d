// Application base classes: the hooks the runner, the window and the sound stream call.
#pragma once

#include <string>
#include <vector>

struct ofDragInfo {
    std::vector<std::string> files;
    float x = 0, y = 0;
};

struct ofMessage {
    std::string message;
};

class ofBaseSoundInput {
public:
    virtual ~ofBaseSoundInput() = default;
    // The stream calls this five-argument form. By default it drops the device number and tick
    // count and passes on to the three-argument form, which ends in audioReceived, so an
    // application can override whichever level it needs; overriding this one cuts off the other
    // two unless it calls them.
    virtual void audioIn(float* input, int bufferSize, int nChannels, int /*deviceID*/,
                         unsigned long long /*tickCount*/) {
        audioIn(input, bufferSize, nChannels);
    }
    virtual void audioIn(float* input, int bufferSize, int nChannels) {
        audioReceived(input, bufferSize, nChannels);
    }
    virtual void audioReceived(float*, int, int) {}
};

class ofBaseSoundOutput {
public:
    virtual ~ofBaseSoundOutput() = default;
    // Playing uses the same chain, ending in audioRequested, whose default leaves the block as it
    // was handed over.
    virtual void audioOut(float* output, int bufferSize, int nChannels, int /*deviceID*/,
                          unsigned long long /*tickCount*/) {
        audioOut(output, bufferSize, nChannels);
    }
    virtual void audioOut(float* output, int bufferSize, int nChannels) {
        audioRequested(output, bufferSize, nChannels);
    }
    virtual void audioRequested(float*, int, int) {}
};

class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
public:
    // The exit handler deletes the application through a pointer to this class, so the destructor
    // has to stay virtual.
    ~ofBaseApp() override = default;

    using ofBaseSoundInput::audioIn;
    using ofBaseSoundOutput::audioOut;

    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}

    virtual void windowResized(int, int) {}
    virtual void keyPressed(int) {}
    virtual void keyReleased(int) {}
    virtual void mouseMoved(int, int) {}
    virtual void mouseDragged(int, int, int) {}
    virtual void mousePressed(int, int, int) {}
    // The window calls the three-argument form first and then this one for the same release, so
    // overriding both handles it twice.
    virtual void mouseReleased() {}
    virtual void mouseReleased(int, int, int) {}
    virtual void dragEvent(ofDragInfo) {}
    virtual void gotMessage(ofMessage) {}

    // The local pointer, kept apart from anything the application tracks itself.
    int mouseX = 0, mouseY = 0;
};
