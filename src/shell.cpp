#include "src/testApp.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Without both sockets the program has no reason to run: say why and stop before any frame.
[[noreturn]] void failStartUp(const std::exception& e) {
    std::cerr << "zefo: " << e.what() << std::endl;
    std::exit(1);
}

} // namespace

void testApp::setup() {
    std::cout << LISTENING_TEXT << " " << LISTEN_PORT << std::endl;
    try {
        receiver.setup(LISTEN_PORT);
        sender.setup(CONTROLLER_HOST, CONTROLLER_PORT);
    } catch (const std::exception& e) {
        failStartUp(e);
    }
    currentMsgString = 0;
    mouseX = 0;
    mouseY = 0;
    mouseButtonState = "";
    ofBackground(BACKGROUND_RED, BACKGROUND_GREEN, BACKGROUND_BLUE, BACKGROUND_ALPHA);
    sampleRate = SAMPLE_RATE;
    param1.store(DEFAULT_PARAM1, std::memory_order_relaxed);
    param2.store(DEFAULT_PARAM2, std::memory_order_relaxed);
    param3.store(DEFAULT_PARAM3, std::memory_order_relaxed);
    param4.store(DEFAULT_PARAM4, std::memory_order_relaxed);
    ofSoundStreamListDevices();
    ofSoundStreamSetNotices({std::string(NO_SOUND_TEXT) + SOUND_LOST_WHY + NO_SOUND_AFTER + SOUND_RETRY,
                             SOUND_BACK_TEXT});
    // Without sound the window and the controls still work, so say so once and go on.
    if (!ofSoundStreamSetup(OUTPUT_CHANNELS, INPUT_CHANNELS, sampleRate, BUFFER_SIZE, NUM_BUFFERS))
        std::cerr << NO_SOUND_TEXT << ofSoundStreamFailure() << NO_SOUND_AFTER << std::endl;
    ofSetFrameRate(FRAME_RATE);
}

void testApp::update() {
    static int tx_timer = 0;
    announceInputs(tx_timer, sender);
    expireLogLines(*this, ofGetElapsedTimef);
    drainControlMessages(*this, ofGetElapsedTimef);
}

// Nothing that happens in the window other than Escape and closing it changes the state.
void testApp::windowResized(int, int) {}
void testApp::keyPressed(int) {}
void testApp::keyReleased(int) {}
void testApp::mouseMoved(int, int) {}
void testApp::mouseDragged(int, int, int) {}
void testApp::mousePressed(int, int, int) {}
void testApp::mouseReleased(int, int, int) {}
void testApp::dragEvent(ofDragInfo) {}
void testApp::gotMessage(ofMessage) {}
