#include "ofAppRunner.h"

#include "ofFramePacer.h"
#include "ofGraphics.h"
#include "ofSoundStream.h"
#include "ofUtils.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// GLUT reports events through plain function pointers, so the window's state is per process.
ofAppBaseWindow* window = nullptr;
ofBaseApp* app = nullptr;  // owned from ofRunApp on, deleted by the exit handler
int windowWidth = 0, windowHeight = 0;
uint64_t framesDrawn = 0;
ofFramePacer pacer;

constexpr int kEscapeKey = 27;
constexpr int kSpecialKeyOffset = 256;  // keeps arrow and function keys apart from characters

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

void onDisplay() {
    glViewport(0, 0, windowWidth, windowHeight);
    ofClearToBackground();
    ofSetupScreen(windowWidth, windowHeight);
    if (app) app->draw();
    glutSwapBuffers();
    ++framesDrawn;
}

void onIdle() {
    ofSoundStreamReportUnderruns();
    ofRunIdleStep(
        pacer, realClock(), framesDrawn, [] { if (app) app->update(); },
        [] { glutPostRedisplay(); });
}

void onReshape(int w, int h) {
    windowWidth = w;
    windowHeight = h;
    if (app) app->windowResized(w, h);
}

void onKeyDown(unsigned char key, int, int) {
    if (app) app->keyPressed(key);
    if (key == kEscapeKey) std::exit(0);
}
void onKeyUp(unsigned char key, int, int) {
    if (app) app->keyReleased(key);
}
void onSpecialDown(int key, int, int) {
    if (app) app->keyPressed(key + kSpecialKeyOffset);
}
void onSpecialUp(int key, int, int) {
    if (app) app->keyReleased(key + kSpecialKeyOffset);
}

int pressedButton = 0;
void onMouseButton(int button, int state, int x, int y) {
    if (!app) return;
    app->ofBaseApp::mouseX = x;
    app->ofBaseApp::mouseY = y;
    if (state == GLUT_DOWN) {
        pressedButton = button;
        app->mousePressed(x, y, button);
    } else {
        app->mouseReleased(x, y, button);
        app->mouseReleased();
    }
}
void onMouseDrag(int x, int y) {
    if (!app) return;
    app->ofBaseApp::mouseX = x;
    app->ofBaseApp::mouseY = y;
    app->mouseDragged(x, y, pressedButton);
}
void onMouseMove(int x, int y) {
    if (!app) return;
    app->ofBaseApp::mouseX = x;
    app->ofBaseApp::mouseY = y;
    app->mouseMoved(x, y);
}

} // namespace

void ofAppGlutWindow::setupOpenGL(int w, int h, int screenMode) {
    // The library sees one fixed program name and none of the process's own arguments.
    static char programName[] = "openframeworks";
    static char* argv[] = {programName, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    glutInitWindowSize(w, h);
    glutCreateWindow("");
    if (screenMode == OF_FULLSCREEN) glutFullScreen();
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
    glutDisplayFunc(onDisplay);
    glutIdleFunc(onIdle);
    glutReshapeFunc(onReshape);
    glutKeyboardFunc(onKeyDown);
    glutKeyboardUpFunc(onKeyUp);
    glutSpecialFunc(onSpecialDown);
    glutSpecialUpFunc(onSpecialUp);
    glutMouseFunc(onMouseButton);
    glutMotionFunc(onMouseDrag);
    glutPassiveMotionFunc(onMouseMove);
    ofResetElapsedTimeCounter();
    app->setup();
    app->update();
    glutMainLoop();
    std::exit(0);  // only if the library's loop ever returns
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
uint64_t ofGetFrameNum() { return framesDrawn; }
