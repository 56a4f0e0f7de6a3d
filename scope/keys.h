// What the scope's keys do, apart from the window so it can be tested without one.
#pragma once

#include <ctime>
#include <string>

enum class ScopeAction { none, pause, seekBack, seekForward, save, blackout, quit };

// `key` is a key code of the window loop's (ofKeys.h).
ScopeAction scopeAction(int key);

// The picture's file name for a moment in local time: zefo-scope-<date>-<time>.png.
std::string pictureName(const std::tm& local);

// How many pictures one second may name: the first, then -2 to -99.
constexpr int kPicturesPerSecond = 99;
// Creates the picture's file: `first`, or when that is taken the first free of its numbered
// names, so none is overwritten. Returns the open descriptor, or -1 with errno set and `name`
// the last name tried.
int createPictureFile(const std::string& first, std::string& name);
