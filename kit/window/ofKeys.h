// Key codes as the window loop reports them: characters as themselves, the keys without one
// (arrows, function keys) moved past them, so no code means both.
#pragma once

constexpr int OF_KEY_ESC = 27;
constexpr int OF_KEY_SPECIAL = 256;
// GLUT's codes for these, moved past the characters; the loop checks they agree.
constexpr int OF_KEY_LEFT = OF_KEY_SPECIAL + 100;
constexpr int OF_KEY_UP = OF_KEY_SPECIAL + 101;
constexpr int OF_KEY_RIGHT = OF_KEY_SPECIAL + 102;
constexpr int OF_KEY_DOWN = OF_KEY_SPECIAL + 103;
