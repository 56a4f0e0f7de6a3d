/*
 * Turns key codes into scope actions, and names and creates the files that pictures are saved to.
 */
#include "scope/keys.h"

#include "kit/window/ofKeys.h"

#include <fcntl.h>

#include <cerrno>

ScopeAction scopeAction(int key) {
    switch (key) {
    case ' ': return ScopeAction::pause;
    case 's': return ScopeAction::save;
    case 'b': return ScopeAction::blackout;
    case OF_KEY_ESC: return ScopeAction::quit;
    case OF_KEY_LEFT: return ScopeAction::seekBack;
    case OF_KEY_RIGHT: return ScopeAction::seekForward;
    default: return ScopeAction::none;
    }
}

std::string pictureName(const std::tm& local) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("zefo-scope-") + stamp + ".png";
}

int createPictureFile(const std::string& first, std::string& name) {
    const std::string stem = first.substr(0, first.size() - 4);  // without ".png"
    name = first;
    for (int k = 2;; ++k) {
        // O_EXCL makes the test for an existing file and the creation one step, so no other
        // program can slip in between.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // At k = 100 the name just tried ended in -99, so the search stops.
        if (fd >= 0 || errno != EEXIST || k > kPicturesPerSecond) return fd;
        name = stem + "-" + std::to_string(k) + ".png";
    }
}
