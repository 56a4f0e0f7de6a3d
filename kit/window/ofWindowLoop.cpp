/*
 * Opens one GLUT window, hands its callbacks on to the program's function table and pumps events
 * until the stop flag is set. The callbacks reach the program through the file-level table, which
 * ofWindowRun fills before it registers them. ofWindowOpen has to come first, because GLUT
 * attaches callbacks to the current window. A run ends by destroying the window, if it still
 * exists, and shutting GLUT down.
 */
#include "kit/window/ofWindowLoop.h"

#include "kit/window/ofKeys.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xutil.h>

#include <vector>

static_assert(OF_KEY_LEFT == OF_KEY_SPECIAL + GLUT_KEY_LEFT && OF_KEY_UP == OF_KEY_SPECIAL + GLUT_KEY_UP &&
                  OF_KEY_RIGHT == OF_KEY_SPECIAL + GLUT_KEY_RIGHT &&
                  OF_KEY_DOWN == OF_KEY_SPECIAL + GLUT_KEY_DOWN,
              "the kit's arrow keys are GLUT's");

namespace {

// GLUT reports events through plain function pointers, so the loop's state is per process.
ofWindowEvents events;
int window = 0;
bool stopped = false;
// Counts over the whole process: ofWindowRun does not set it back to 0.
uint64_t framesDrawn = 0;

// freeglut leaves the class unset and has no call for it, so it is set once the window exists.
void setWindowClass(const std::string& name) {
    if (name.empty()) return;
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return;
    // XClassHint takes pointers to writable text, hence the copy with its own terminator. The one
    // text serves as both instance and class name.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    XClassHint hint{text.data(), text.data()};
    XSetClassHint(display, drawable, &hint);
    // Xlib queues requests, so the flush sends this one now rather than with some later call.
    XFlush(display);
}

void onDisplay() {
    if (events.draw) events.draw();
    glutSwapBuffers();
    ++framesDrawn;
}
void onReshape(int w, int h) {
    if (events.resized) events.resized(w, h);
}
void onKeyDown(unsigned char key, int, int) {
    if (events.keyPressed) events.keyPressed(key);
}
void onKeyUp(unsigned char key, int, int) {
    if (events.keyReleased) events.keyReleased(key);
}
void onSpecialDown(int key, int, int) {
    if (events.keyPressed) events.keyPressed(key + OF_KEY_SPECIAL);
}
void onSpecialUp(int key, int, int) {
    if (events.keyReleased) events.keyReleased(key + OF_KEY_SPECIAL);
}
void onMouseButton(int button, int state, int x, int y) {
    // Any state but GLUT_DOWN is passed on as a release.
    if (events.mouseButton) events.mouseButton(button, state == GLUT_DOWN, x, y);
}
void onMouseDrag(int x, int y) {
    if (events.mouseDragged) events.mouseDragged(x, y);
}
void onMouseMove(int x, int y) {
    if (events.mouseMoved) events.mouseMoved(x, y);
}
// Called by freeglut as it destroys the window after the window manager's close.
void onClose() {
    if (events.closed) events.closed();
    stopped = true;
}

} // namespace

void ofWindowOpen(const ofWindowSettings& settings) {
    // Static, as is argv, so the pointers given to glutInit stay good after this function returns.
    // argv[1] stays null and ends the list.
    static std::string programName;
    programName = settings.programName;
    static char* argv[2] = {};
    argv[0] = programName.data();
    int argc = 1;
    glutInit(&argc, argv);
    // The program decides what a close means; the loop returns to it.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(settings.alphaAndDepth ? GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH
                                               : GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowSize(settings.width, settings.height);
    window = glutCreateWindow(settings.title.c_str());
    // Has to follow glutCreateWindow, which makes current the context that setWindowClass looks
    // up.
    setWindowClass(settings.windowClass);
    if (settings.fullscreen) glutFullScreen();
}

void ofWindowRun(const ofWindowEvents& windowEvents) {
    events = windowEvents;
    // A stop asked for before the run is forgotten here.
    stopped = false;
    glutDisplayFunc(onDisplay);
    glutReshapeFunc(onReshape);
    glutKeyboardFunc(onKeyDown);
    glutKeyboardUpFunc(onKeyUp);
    glutSpecialFunc(onSpecialDown);
    glutSpecialUpFunc(onSpecialUp);
    glutMouseFunc(onMouseButton);
    glutMotionFunc(onMouseDrag);
    glutPassiveMotionFunc(onMouseMove);
    glutCloseFunc(onClose);
    while (!stopped) {
        glutMainLoopEvent();
        // A stop or close that came with these events ends the loop without one more step.
        if (stopped) break;
        if (events.step) events.step();
    }
    events = {};  // the program's close is over; what follows is the loop's own
    // After the window manager's close freeglut has already destroyed the window, so it is no
    // longer the current one and must not be destroyed twice.
    if (window != 0 && glutGetWindow() == window) glutDestroyWindow(window);
    window = 0;
    glutExit();
}

void ofWindowStop() { stopped = true; }
// GLUT only marks the window here, so several requests before the next round become one redraw.
void ofWindowRedraw() { glutPostRedisplay(); }
void ofWindowSetTitle(const std::string& title) { glutSetWindowTitle(title.c_str()); }
uint64_t ofWindowFramesDrawn() { return framesDrawn; }
