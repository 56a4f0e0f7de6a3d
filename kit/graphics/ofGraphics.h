// The renderer's few operations: drawing colour, background and screen set-up.
#pragma once

// Default style: opaque white drawing colour; automatic background clearing on.
void ofSetupRenderer();
// The one drawing colour the kit uses, opaque white.
void ofSetDrawColour();
void ofBackground(int r, int g, int b, int a = 255);
void ofClearToBackground();
// Pixel coordinates with the origin at the window's top-left corner, y growing downwards.
void ofSetupScreen(int width, int height);
// The size ofSetupScreen last set up: where text is drawn, in pixels.
int ofGetScreenWidth();
int ofGetScreenHeight();
