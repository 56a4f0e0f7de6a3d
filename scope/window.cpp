#include "scope/window.h"

#include "scope/frame.h"
#include "scope/keys.h"
#include "kit/window/ofFramePacer.h"
#include "kit/window/ofWindowLoop.h"
#include "beam/pngfile.h"

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTicksPerSecond = 60;
constexpr const char* kLostText =
    "zefo-scope: nothing to show: the capture failed, as it does when the sound server stops; "
    "trying again every second";
constexpr const char* kBackText = "zefo-scope: capturing again";
constexpr const char* kPlayLostText =
    "zefo-scope: no sound is playing: the output failed, as it does when the sound server stops; "
    "trying again every second";
constexpr const char* kPlayBackText = "zefo-scope: playing again";

// The window loop reports events through plain function pointers, so the window's state is per
// process.
struct WindowState {
    ScopePicture* picture = nullptr;
    SampleRing* ring = nullptr;
    Capture* capture = nullptr;
    Player* player = nullptr;
    LaserStream* laser = nullptr;
    std::string file;
    std::string title;
    bool paused = false;  // capture only; a player keeps its own
    ScopeTick tick;
    int width = 0, height = 0;
    GLuint texture = 0;
    int textureSide = 0;
    ofFramePacer pacer;
    uint64_t ticks = 0;
    Clock::time_point start, lastTick;
};
WindowState w;

// Ctrl-C and SIGTERM end the window as Escape does, so the laser is blanked and stopped.
volatile std::sig_atomic_t stopAsked = 0;
void onStopSignal(int) { stopAsked = 1; }

void closeOutputs() {
    if (w.capture) w.capture->close();
    if (w.player) w.player->close();
    if (w.laser) w.laser->stop();
}

void finish() {
    closeOutputs();
    ofWindowStop();
}

// Numbered after the first when two pictures fall in the same second; none is overwritten.
void savePicture() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string name;
    const int fd = createPictureFile(pictureName(local), name);
    if (fd < 0) {
        std::cerr << "zefo-scope: cannot save " << name << ": " << std::strerror(errno) << std::endl;
        return;
    }
    std::string error;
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
    case ScopeAction::blackout:
        if (w.laser) w.laser->setBlackout(!w.laser->blackout());
        break;
    case ScopeAction::quit: finish(); break;
    case ScopeAction::none: break;
    }
}

void onKey(int key) { act(scopeAction(key)); }

std::string positionTitle() {
    const Player& p = *w.player;
    return playbackTitle(w.file, p.position(), p.info().frames, p.info().rate, p.paused());
}

// The file's position, then the laser's state.
void showTitle() {
    std::string title = w.player ? positionTitle() : "zefo-scope";
    if (w.laser) title += " - " + laserStatusText(w.laser->targetText(), w.laser->report());
    if (title != w.title) {
        ofWindowSetTitle(title);
        w.title = std::move(title);
    }
}

void onResized(int width, int height) {
    w.width = width;
    w.height = height;
    ofWindowRedraw();  // the margins beside the square, if nothing else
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

void watchSound(Clock::time_point now) {
    const CaptureChange change = w.capture  ? w.capture->watch(now)
                                 : w.player ? w.player->watch(now)
                                            : CaptureChange::none;
    switch (change) {
    case CaptureChange::lost:
        // What came in the failing calls is no sound either.
        w.ring->discardWaiting();
        clearScopePicture(*w.picture, w.tick);
        ofWindowRedraw();
        std::cerr << (w.player ? kPlayLostText : kLostText) << std::endl;
        break;
    case CaptureChange::back:
        std::cerr << (w.player ? kPlayBackText : kBackText) << std::endl;
        break;
    case CaptureChange::none:
        break;
    }
}

void tick() {
    const auto now = Clock::now();
    const float elapsed = std::chrono::duration<float>(now - w.lastTick).count();
    w.lastTick = now;
    watchSound(now);
    if (stopAsked || (w.player && w.player->finished())) {
        finish();
        return;
    }
    if (w.player || w.laser) showTitle();
    const SquareView view = squareView(w.width, w.height);
    if (advanceScopeTick(*w.picture, w.tick, *w.ring, view.side, w.paused, elapsed)) ofWindowRedraw();
}

void onStep() {
    static const ofFrameClock clock{
        [] {
            return static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.start).count());
        },
        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
    // Counted as ticks, not frames drawn: an idle scope draws none, and still waits between ticks.
    ofRunIdleStep(w.pacer, clock, w.ticks++, tick, [] {});
}

// Also on exposure: the window shows the last picture, not only new ones.
void onDraw() {
    const SquareView view = squareView(w.width, w.height);
    const ScopePicture& pic = *w.picture;
    glViewport(0, 0, w.width, w.height);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (view.side <= 0 || pic.screen.size != view.side) return;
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

} // namespace

int runScopeWindow(int size, ScopePicture& picture, SampleRing& ring, const ScopeSource& source) {
    w.capture = source.capture;
    w.player = source.player;
    w.laser = source.laser;
    w.file = source.file;
    // freeglut exits on its own when it cannot open the display; the streams go first then too.
    std::atexit(closeOutputs);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
    w.picture = &picture;
    w.ring = &ring;
    w.width = w.height = size;
    ofWindowSettings settings;
    settings.width = settings.height = size;
    settings.programName = settings.windowClass = "zefo-scope";
    // A file's window shows its position from the start.
    settings.title = w.title = w.player ? positionTitle() : settings.programName;
    ofWindowOpen(settings);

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
    w.pacer.setFrameRate(kTicksPerSecond);
    w.start = w.lastTick = Clock::now();
    ofWindowEvents events;
    events.step = onStep;
    events.draw = onDraw;
    events.resized = onResized;
    events.keyPressed = onKey;
    events.closed = finish;
    ofWindowRun(events);
    finish();
    // The sound and the laser do not outlive the caller.
    w.capture = nullptr;
    w.player = nullptr;
    w.laser = nullptr;
    return 0;
}

bool displayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (display) XCloseDisplay(display);
    return display != nullptr;
}
