// The scope's window: freeglut and fixed-function GL, the picture blitted as a texture.
#pragma once

#include "capture.h"
#include "picture.h"
#include "ring.h"

// Opens the square window titled zefo-scope and runs it until Escape or a close from the window
// manager; the capture is closed before the window goes. Returns the exit status.
int runScopeWindow(int size, ScopePicture& picture, SampleRing& ring, Capture& capture);

// Whether the X display freeglut would open can be opened.
bool displayReachable();
