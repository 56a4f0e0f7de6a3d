// The scope's window: the kit's window loop and fixed-function GL, the picture blitted as a texture.
#pragma once

#include "scope/capture.h"
#include "scope/picture.h"
#include "scope/playback.h"
#include "scope/ring.h"
#include "laser/stream.h"

#include <string>

// Where the samples come from: a capture, or a file being played.
struct ScopeSource {
    Capture* capture = nullptr;
    Player* player = nullptr;
    std::string file;  // the player's, for the title
    LaserStream* laser = nullptr;  // what is drawn goes to a laser too
};

// Opens the square window and runs it until Escape, a close from the window manager, Ctrl-C,
// SIGTERM or the end of the file; the sound and the laser are stopped before the window goes.
// Returns the exit status.
int runScopeWindow(int size, ScopePicture& picture, SampleRing& ring, const ScopeSource& source);

// Whether the X display freeglut would open can be opened.
bool displayReachable();
