#include "window.h"

#include "keys.h"
#include "pngfile.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFramePeriod = std::chrono::microseconds(16667);
// What one frame may draw: a tenth of a second. When frames come slower than that, the oldest
// samples give way.
constexpr std::size_t kMaxFramesPerDraw = kCaptureRate / 10;
constexpr const char* kLostText =
    "zefo-scope: nothing to show: the capture failed, as it does when the sound server stops; "
    "trying again every second";
constexpr const char* kBackText = "zefo-scope: capturing again";
constexpr const char* kPlayLostText =
    "zefo-scope: no sound is playing: the output failed, as it does when the sound server stops; "
    "trying again every second";
constexpr const char* kPlayBackText = "zefo-scope: playing again";

// GLUT reports events through plain function pointers, so the window's state is per process.
struct WindowState {
    ScopePicture* picture = nullptr;
    SampleRing* ring = nullptr;
    Capture* capture = nullptr;
    Player* player = nullptr;
    std::string file;
    std::string title;
    bool paused = false;  // capture only; a player keeps its own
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
    if (w.player) w.player->close();
    w.quit = true;
}

// Numbered after the first when two pictures fall in the same second; none is overwritten.
void savePicture() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string first = pictureName(local);
    std::string name = first;
    int fd = -1;
    for (int k = 2; k < 100; ++k) {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        name = first.substr(0, first.size() - 4) + "-" + std::to_string(k) + ".png";
    }
    std::string error;
    if (fd < 0) {
        std::cerr << "zefo-scope: cannot save " << name << ": " << std::strerror(errno) << std::endl;
        return;
    }
    const ScopePicture& pic = *w.picture;
    const bool ok = writePng(fd, name, pic.rgb, pic.screen.size, error);
    if (::close(fd) != 0 && ok) error = name + ": " + std::strerror(errno);
    if (!ok || !error.empty()) {
        ::unlink(name.c_str());
        std::cerr << "zefo-scope: cannot save the picture: " << error << std::endl;
        return;
    }
    std::cout << name << std::endl;
}

void act(ScopeAction action) {
    switch (action) {
    case ScopeAction::pause:
        if (w.player) w.player->setPaused(!w.player->paused());
        else w.paused = !w.paused;
        break;
    case ScopeAction::seekBack:
        if (w.player) w.player->seekBy(-kSeekSeconds);
        break;
    case ScopeAction::seekForward:
        if (w.player) w.player->seekBy(kSeekSeconds);
        break;
    case ScopeAction::save: savePicture(); break;
    case ScopeAction::quit: finish(); break;
    case ScopeAction::none: break;
    }
}

void onKey(unsigned char key, int, int) { act(scopeAction(key, false)); }
void onSpecial(int key, int, int) { act(scopeAction(key, true)); }

void showPosition() {
    const Player& p = *w.player;
    std::string title = playbackTitle(w.file, p.position(), p.info().frames, p.info().rate, p.paused());
    if (title != w.title) {
        glutSetWindowTitle(title.c_str());
        w.title = std::move(title);
    }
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

void watchSound(Clock::time_point now) {
    const CaptureChange change = w.capture  ? w.capture->watch(now)
                                 : w.player ? w.player->watch(now)
                                            : CaptureChange::none;
    switch (change) {
    case CaptureChange::lost:
        // What came in the failing calls is no sound either.
        w.ring->discardWaiting();
        clearPicture(*w.picture);
        std::cerr << (w.player ? kPlayLostText : kLostText) << std::endl;
        break;
    case CaptureChange::back:
        std::cerr << (w.player ? kPlayBackText : kBackText) << std::endl;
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
    // Paused, the trace fades as it would with the sound gone.
    if (w.paused) w.ring->discardWaiting();
    const std::uint64_t droppedBefore = w.ring->dropped();
    const std::size_t n = w.ring->take(w.samples.data(), kMaxFramesPerDraw);
    // Across frames given up (drawing fell behind, or paused) the beam would draw a line the
    // sound never took.
    if (w.paused || w.ring->dropped() != droppedBefore) pic.hasLast = false;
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

int runScopeWindow(int size, ScopePicture& picture, SampleRing& ring, const ScopeSource& source) {
    w.capture = source.capture;
    w.player = source.player;
    w.file = source.file;
    // freeglut exits on its own when it cannot open the display; the stream goes first then too.
    std::atexit([] {
        if (w.capture) w.capture->close();
        if (w.player) w.player->close();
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
    glutSpecialFunc(onSpecial);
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
        watchSound(now);
        if (w.player) {
            if (w.player->finished()) {
                finish();
                break;
            }
            showPosition();
        }
        drawFrame();
        // A late frame is not made up for with a hurried one.
        next += kFramePeriod;
        if (next < now) next = now + kFramePeriod;
    }
    finish();
    if (glutGetWindow() == window) glutDestroyWindow(window);
    glutExit();
    // The sound does not outlive the caller.
    w.capture = nullptr;
    w.player = nullptr;
    return 0;
}

bool displayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (display) XCloseDisplay(display);
    return display != nullptr;
}
