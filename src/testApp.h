// The application: its state, its constants and the steps each subsystem provides.
#pragma once

#include "kit/ofMain.h"
#include "kit/osc/ofxOsc.h"

#include "core/controls.h"
#include "core/figure.h"

#include <atomic>
#include <functional>
#include <cstddef>
#include <string>
#include <vector>

#ifndef ZEFO_CARRIER_HZ
#error "ZEFO_CARRIER_HZ must be set by the build (ZEFO50_CARRIER_HZ or ZEFO1000_CARRIER_HZ)"
#endif
#ifndef ZEFO_CONTROLLER_HOST
#define ZEFO_CONTROLLER_HOST "127.0.0.1"
#endif

// Window and frame cycle.
constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;
constexpr int FRAME_RATE = 20;
constexpr int BACKGROUND_RED = 30, BACKGROUND_GREEN = 30, BACKGROUND_BLUE = 130, BACKGROUND_ALPHA = 255;

// OSC. The ports and addresses are the address table's (controls.h).
constexpr const char* CONTROLLER_HOST = ZEFO_CONTROLLER_HOST;
constexpr int ANNOUNCE_THRESHOLD = 100;  // tx_timer must exceed this before an announcement

// Sound and figure.
constexpr float CARRIER_HZ = ZEFO_CARRIER_HZ;
// The sample rate, buffer size, output channels and default parameters are the figure's (figure.h).
constexpr int INPUT_CHANNELS = 0;
constexpr int NUM_BUFFERS = 1;
constexpr const char* NO_SOUND_TEXT = "zefo: no sound is playing: ";
constexpr const char* NO_SOUND_AFTER = "; the window and OSC control work without it";
constexpr const char* SOUND_LOST_WHY = "the sound device failed, as it does when the sound server stops";
constexpr const char* SOUND_RETRY = "; trying again every second";
constexpr const char* SOUND_BACK_TEXT = "zefo: sound is playing again";

// Traffic log and status screen.
constexpr int NUM_MSG_STRINGS = 20;
constexpr float MSG_LIFETIME = 5.0f;
constexpr const char* LISTENING_TEXT = "listening for osc messages on port";
constexpr float HEADING_X = 10, HEADING_Y = 20;
constexpr float MOUSE_X = 430, MOUSE_Y = 20;
constexpr float BUTTON_X = 580, BUTTON_Y = 20;
constexpr float LOG_X = 10, LOG_Y = 40, LOG_ROW_STEP = 15;
constexpr int MOUSE_TEXT_PRECISION = 4;

static_assert(std::atomic<float>::is_always_lock_free, "the parameters cross threads without a lock");

class testApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void audioOut(float* output, int bufferSize, int nChannels) override;

    void windowResized(int w, int h) override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    void mouseReleased(int x, int y, int button) override;
    void dragEvent(ofDragInfo dragInfo) override;
    void gotMessage(ofMessage msg) override;

    int sampleRate = 0;  // set by setup before the audio thread exists, read-only after
    // Written by update on the main thread, read by audioOut on the audio thread; relaxed is
    // enough, as no consistency among the four is promised.
    std::atomic<float> param1{0.f};
    std::atomic<float> param2{0.f};
    std::atomic<float> param3{0.f};
    std::atomic<float> param4{0.f};

    ofxOscReceiver receiver;  // its queue is the only state shared under a lock
    ofxOscSender sender;      // main thread

    // Main thread only from here on.
    int currentMsgString = 0;
    std::string msgStrings[NUM_MSG_STRINGS];
    float msgTimers[NUM_MSG_STRINGS] = {};
    int mouseX = 0;  // the controller's pointer, not the window's
    int mouseY = 0;
    std::string mouseButtonState;
    std::vector<ofxOscMessage> frameMessages;  // the messages a frame took, kept for their room
};

using ElapsedClock = std::function<float()>;

// OSC control.
// Applies one message by the address table; false when its address matches no row.
bool applyControlMessage(testApp& app, const ofxOscMessage& message);
// Takes every waiting message, in arrival order; those that match nothing go to the traffic log.
// Returns how many it took.
std::size_t drainControlMessages(testApp& app, const ElapsedClock& clock);
// Announces the input names once tx_timer has passed the threshold, then counts the call.
void announceInputs(int& tx_timer, ofxOscSender& sender);
ofxOscMessage inputAnnouncement();

// Traffic log.
std::string formatLogLine(const ofxOscMessage& message);
void expireLogLines(testApp& app, const ElapsedClock& clock);
void appendLogLine(testApp& app, const ofxOscMessage& message, float now);
