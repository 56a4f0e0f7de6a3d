#include "kit/app/ofAppRunner.h"

#include "kit/window/ofFramePacer.h"
#include "kit/graphics/ofGraphics.h"
#include "kit/window/ofKeys.h"
#include "kit/app/ofSoundStream.h"
#include "kit/text/ofUtils.h"
#include "kit/window/ofWindowLoop.h"

#include <GL/glew.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// The window loop reports events through plain function pointers, so the app is per process.
ofAppBaseWindow* window = nullptr;
ofBaseApp* app = nullptr;  // owned from ofRunApp on, deleted by the exit handler
int windowWidth = 0, windowHeight = 0;
ofFramePacer pacer;

const ofFrameClock& realClock() {
    static const ofFrameClock clock{
        [] { return ofGetElapsedTimeMillis(); },
        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
    return clock;
}

// Runs inside the process exit, while the audio and receive threads still live: the audio stream
// is closed before the object it calls into is destroyed, and the object's destructor joins the
// receive thread.
void exitHandler() {
    if (!app) return;
    app->exit();
    ofSoundStreamClose();
    ofBaseApp* doomed = app;
    app = nullptr;
    delete doomed;
}

void onDraw() {
    glViewport(0, 0, windowWidth, windowHeight);
    ofClearToBackground();
    ofSetupScreen(windowWidth, windowHeight);
    if (app) app->draw();
}

void onStep() {
    ofSoundStreamReportUnderruns();
    ofRunIdleStep(
        pacer, realClock(), ofWindowFramesDrawn(), [] { if (app) app->update(); }, ofWindowRedraw);
}

void onResized(int w, int h) {
    windowWidth = w;
    windowHeight = h;
    if (app) app->windowResized(w, h);
}

void onKeyPressed(int key) {
    if (app) app->keyPressed(key);
    if (key == OF_KEY_ESC) std::exit(0);
}
void onKeyReleased(int key) {
    if (app) app->keyReleased(key);
}

int pressedButton = 0;
void onMouseButton(int button, bool down, int x, int y) {
    if (!app) return;
    app->ofBaseApp::mouseX = x;
    app->ofBaseApp::mouseY = y;
    if (down) {
        pressedButton = button;
        app->mousePressed(x, y, button);
    } else {
        app->mouseReleased(x, y, button);
        app->mouseReleased();
    }
}
void onMouseDragged(int x, int y) {
    if (!app) return;
    app->ofBaseApp::mouseX = x;
    app->ofBaseApp::mouseY = y;
    app->mouseDragged(x, y, pressedButton);
}
void onMouseMoved(int x, int y) {
    if (!app) return;
    app->ofBaseApp::mouseX = x;
    app->ofBaseApp::mouseY = y;
    app->mouseMoved(x, y);
}

} // namespace

void ofAppGlutWindow::setupOpenGL(int w, int h, int screenMode) {
    ofWindowSettings settings;
    settings.width = w;
    settings.height = h;
    settings.fullscreen = screenMode == OF_FULLSCREEN;
    settings.alphaAndDepth = true;
    settings.programName = "openframeworks";  // one fixed name, none of the process's arguments
    // The name the program was started by: what its menu entry runs.
    settings.windowClass = program_invocation_short_name;
    ofWindowOpen(settings);
    windowWidth = w;
    windowHeight = h;
    const GLenum glewStatus = glewInit();
    if (glewStatus != GLEW_OK)
        std::cerr << "ofAppGlutWindow: GL extensions could not be loaded: "
                  << reinterpret_cast<const char*>(glewGetErrorString(glewStatus)) << std::endl;
    ofSetupRenderer();
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* newApp) {
    app = newApp;
    std::atexit(exitHandler);
    ofWindowEvents events;
    events.step = onStep;
    events.draw = onDraw;
    events.resized = onResized;
    events.keyPressed = onKeyPressed;
    events.keyReleased = onKeyReleased;
    events.mouseButton = onMouseButton;
    events.mouseDragged = onMouseDragged;
    events.mouseMoved = onMouseMoved;
    ofResetElapsedTimeCounter();
    app->setup();
    app->update();
    ofWindowRun(events);
    std::exit(0);  // the window's close
}

void ofAppGlutWindow::setFrameRate(int framesPerSecond) { pacer.setFrameRate(framesPerSecond); }
int ofAppGlutWindow::getWidth() const { return windowWidth; }
int ofAppGlutWindow::getHeight() const { return windowHeight; }

void ofSetupOpenGL(ofAppBaseWindow* w, int width, int height, int screenMode) {
    window = w;
    window->setupOpenGL(width, height, screenMode);
}

int ofRunApp(ofBaseApp* newApp) {
    window->runAppViaInfiniteLoop(newApp);
    return 0;
}

ofBaseApp* ofGetAppPtr() { return app; }
void ofSetFrameRate(int framesPerSecond) {
    if (window) window->setFrameRate(framesPerSecond);
}
int ofGetWidth() { return windowWidth; }
int ofGetHeight() { return windowHeight; }
uint64_t ofGetFrameNum() { return ofWindowFramesDrawn(); }
