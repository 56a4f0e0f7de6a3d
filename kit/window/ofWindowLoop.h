// The one window loop of every program with a window: GLUT's set-up, its events, the paced
// step and the teardown. GLUT allows one window per process, so the loop's state is per
// process too. Key codes are ofKeys.h's.
#pragma once

#include <cstdint>
#include <string>

struct ofWindowSettings {
    int width = 0, height = 0;
    bool fullscreen = false;
    bool alphaAndDepth = false;  // an alpha channel and a depth buffer besides double-buffered RGB
    std::string title;
    std::string programName;  // the only argument GLUT sees, so none of the process's own
    std::string windowClass;  // WM_CLASS, which a desktop matches to a menu entry's StartupWMClass
};

// What the program does with the window's events; any left null is ignored.
struct ofWindowEvents {
    void (*step)() = nullptr;  // once a round of events; pacing is its own
    void (*draw)() = nullptr;  // on a redraw, asked or needed; the loop swaps the buffers after it
    void (*resized)(int width, int height) = nullptr;
    void (*keyPressed)(int key) = nullptr;
    void (*keyReleased)(int key) = nullptr;
    void (*mouseButton)(int button, bool down, int x, int y) = nullptr;
    void (*mouseDragged)(int x, int y) = nullptr;
    void (*mouseMoved)(int x, int y) = nullptr;
    void (*closed)() = nullptr;  // the window manager closed the window; the loop ends after it
};

// Opens the window with its GL context current. Without a display GLUT ends the process.
void ofWindowOpen(const ofWindowSettings& settings);
// Runs until ofWindowStop or the window's close, then closes the window and GLUT.
void ofWindowRun(const ofWindowEvents& events);
void ofWindowStop();
// The next round of events redraws the window.
void ofWindowRedraw();
void ofWindowSetTitle(const std::string& title);
uint64_t ofWindowFramesDrawn();
