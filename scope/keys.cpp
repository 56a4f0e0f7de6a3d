#include "keys.h"

#include <GL/freeglut_std.h>

ScopeAction scopeAction(int key, bool special) {
    constexpr int kEscapeKey = 27;
    if (special) {
        if (key == GLUT_KEY_LEFT) return ScopeAction::seekBack;
        if (key == GLUT_KEY_RIGHT) return ScopeAction::seekForward;
        return ScopeAction::none;
    }
    switch (key) {
    case ' ': return ScopeAction::pause;
    case 's': return ScopeAction::save;
    case kEscapeKey: return ScopeAction::quit;
    default: return ScopeAction::none;
    }
}

std::string pictureName(const std::tm& local) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("zefo-scope-") + stamp + ".png";
}
