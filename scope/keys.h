// What the scope's keys do, apart from the window so it can be tested without one.
#pragma once

#include <ctime>
#include <string>

enum class ScopeAction { none, pause, seekBack, seekForward, save, quit };

// `key` is a character, or with `special` one of GLUT's special key codes (arrows and the like).
ScopeAction scopeAction(int key, bool special);

// The picture's file name for a moment in local time: zefo-scope-<date>-<time>.png.
std::string pictureName(const std::tm& local);
