/*
 * Sets the OpenGL state for drawing, clears the window to a stored background colour and maps
 * drawing coordinates to pixels. The colour and the screen size are kept in file-level variables,
 * so ofBackground shows only at the next ofClearToBackground.
 */
#include "kit/graphics/ofGraphics.h"


#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>
#include <vector>

namespace {

float background[4] = {0.f, 0.f, 0.f, 1.f};

} // namespace

void ofSetupRenderer() {
    ofSetDrawColour();
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
}

void ofBackground(int r, int g, int b, int a) {
    background[0] = static_cast<float>(r) / 255.f;
    background[1] = static_cast<float>(g) / 255.f;
    background[2] = static_cast<float>(b) / 255.f;
    background[3] = static_cast<float>(a) / 255.f;
}

void ofClearToBackground() {
    glClearColor(background[0], background[1], background[2], background[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

namespace {
int screenWidth = 0, screenHeight = 0;  // main thread only
} // namespace

int ofGetScreenWidth() { return screenWidth; }
int ofGetScreenHeight() { return screenHeight; }

void ofSetupScreen(int width, int height) {
    screenWidth = width;
    screenHeight = height;
    // A 60 degree perspective whose plane z = 0 shows one unit as one pixel, y flipped.
    const double w = width, h = height > 0 ? height : 1;
    // Half of 60 degrees, in radians. At height 600, eyeY is 300 and dist is 300 / tan(30
    // degrees), about 519.6, the distance at which the view spans exactly 600 units.
    const double halfFov = M_PI * 60.0 / 360.0;
    const double eyeX = w / 2.0, eyeY = h / 2.0;
    const double dist = eyeY / std::tan(halfFov);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, w / h, dist / 10.0, dist * 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eyeX, eyeY, dist, eyeX, eyeY, 0.0, 0.0, 1.0, 0.0);
    // Vertices are shifted first and flipped second: y = 0 becomes -h, then h, the top edge.
    glScaled(1.0, -1.0, 1.0);
    glTranslated(0.0, -h, 0.0);
}

void ofSetDrawColour() { glColor4ub(255, 255, 255, 255); }
