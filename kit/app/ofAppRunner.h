// The window, the runner that owns the application and its frame loop, and the few drawing
// settings the application uses. One window per process, as GLUT allows.
#pragma once

#include "kit/app/ofBaseApp.h"

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

class ofAppBaseWindow {
public:
    virtual ~ofAppBaseWindow() = default;
    virtual void setupOpenGL(int w, int h, int screenMode) = 0;
    virtual void runAppViaInfiniteLoop(ofBaseApp* app) = 0;
    virtual void setFrameRate(int framesPerSecond) = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
};

class ofAppGlutWindow : public ofAppBaseWindow {
public:
    ofAppGlutWindow() = default;
    void setupOpenGL(int w, int h, int screenMode) override;
    [[noreturn]] void runAppViaInfiniteLoop(ofBaseApp* app) override;
    void setFrameRate(int framesPerSecond) override;
    int getWidth() const override;
    int getHeight() const override;
};

// Opens the window and its GL context; the kit keeps the pointer without owning it.
void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode);
// Takes ownership of app, runs setup and one update, then the window loop, which never returns.
int ofRunApp(ofBaseApp* app);
ofBaseApp* ofGetAppPtr();

void ofSetFrameRate(int framesPerSecond);
int ofGetWidth();
int ofGetHeight();
uint64_t ofGetFrameNum();
