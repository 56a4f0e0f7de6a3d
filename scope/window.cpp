#include "window.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEscapeKey = 27;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
// What one frame may draw: a tenth of a second. When frames come slower than that, the oldest
// samples give way.
constexpr std::size_t kMaxFramesPerDraw = kCaptureRate / 10;
constexpr const char* kLostText =
    "zefo-scope: nothing to show: the capture failed, as it does when the sound server stops; "
    "trying again every second";
constexpr const char* kBackText = "zefo-scope: capturing again";

// GLUT reports events through plain function pointers, so the window's state is per process.
struct WindowState {
    ScopePicture* picture = nullptr;
    SampleRing* ring = nullptr;
    Capture* capture = nullptr;
    std::vector<float> samples;
    int width = 0, height = 0;
    GLuint texture = 0;
    int textureSide = 0;
    Clock::time_point lastFrame;
    bool quit = false;
};
WindowState w;

void finish() {
    if (w.capture) w.capture->close();
    w.quit = true;
}

void onKey(unsigned char key, int, int) {
    if (key == kEscapeKey) finish();
}

void onReshape(int width, int height) {
    w.width = width;
    w.height = height;
}

void upload(const ScopePicture& pic) {
    const int side = pic.screen.size;
    glBindTexture(GL_TEXTURE_2D, w.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (side != w.textureSide) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, side, side, 0, GL_RGB, GL_UNSIGNED_BYTE, pic.rgb.data());
        w.textureSide = side;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGB, GL_UNSIGNED_BYTE, pic.rgb.data());
    }
}

// A picture of sound that no longer comes would pass for a live one.
void clearPicture(ScopePicture& pic) {
    pic.screen = makeBeamScreen(pic.screen.size);
    pic.hasLast = false;
}

void watchCapture(Clock::time_point now) {
    switch (w.capture->watch(now)) {
    case CaptureChange::lost:
        // What came in the failing calls is no sound either.
        w.ring->discardWaiting();
        clearPicture(*w.picture);
        std::cerr << kLostText << std::endl;
        break;
    case CaptureChange::back:
        std::cerr << kBackText << std::endl;
        break;
    case CaptureChange::none:
        break;
    }
}

void drawFrame() {
    const auto now = Clock::now();
    const float elapsed = std::chrono::duration<float>(now - w.lastFrame).count();
    w.lastFrame = now;

    const SquareView view = squareView(w.width, w.height);
    ScopePicture& pic = *w.picture;
    resizeScopePicture(pic, view.side);
    const std::size_t n = w.ring->take(w.samples.data(), kMaxFramesPerDraw);
    advancePicture(pic, w.samples.data(), n, elapsed);

    glViewport(0, 0, w.width, w.height);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (view.side > 0) {
        upload(pic);
        // GL counts rows from the bottom; the view counts them from the top.
        glViewport(view.x, w.height - view.y - view.side, view.side, view.side);
        glEnable(GL_TEXTURE_2D);
        glBegin(GL_QUADS);
        // The picture's row 0 is its top.
        glTexCoord2f(0.f, 1.f); glVertex2f(-1.f, -1.f);
        glTexCoord2f(1.f, 1.f); glVertex2f(1.f, -1.f);
        glTexCoord2f(1.f, 0.f); glVertex2f(1.f, 1.f);
        glTexCoord2f(0.f, 0.f); glVertex2f(-1.f, 1.f);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    }
    glutSwapBuffers();
}

} // namespace

int runScopeWindow(int size, ScopePicture& picture, SampleRing& ring, Capture& capture) {
    w.capture = &capture;
    // freeglut exits on its own when it cannot open the display; the stream goes first then too.
    std::atexit([] {
        if (w.capture) w.capture->close();
    });
    // The library sees a fixed program name and none of the process's own arguments.
    static char programName[] = "zefo-scope";
    static char* argv[] = {programName, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowSize(size, size);
    w.picture = &picture;
    w.ring = &ring;
    w.samples.assign(2 * kMaxFramesPerDraw, 0.f);
    w.width = w.height = size;
    const int window = glutCreateWindow("zefo-scope");
    glutKeyboardFunc(onKey);
    glutReshapeFunc(onReshape);
    glutDisplayFunc([] {});  // frames are drawn on the loop's own clock
    // Called by freeglut as it destroys the window after the window manager's close.
    glutCloseFunc(finish);

    glGenTextures(1, &w.texture);
    glBindTexture(GL_TEXTURE_2D, w.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // Samples that came while the window was being made are no overrun: there was no screen yet.
    ring.discardWaiting();
    w.lastFrame = Clock::now();
    auto next = w.lastFrame;
    while (!w.quit) {
        glutMainLoopEvent();
        if (w.quit) break;
        const auto now = Clock::now();
        if (now < next) {
            std::this_thread::sleep_until(next);
            continue;
        }
        watchCapture(now);
        drawFrame();
        // A late frame is not made up for with a hurried one.
        next += kFramePeriod;
        if (next < now) next = now + kFramePeriod;
    }
    capture.close();
    if (glutGetWindow() == window) glutDestroyWindow(window);
    glutExit();
    w.capture = nullptr;  // the capture does not outlive the caller
    return 0;
}

bool displayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (display) XCloseDisplay(display);
    return display != nullptr;
}
