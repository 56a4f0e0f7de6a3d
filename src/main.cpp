/*
 * Creates the window before the app, then returns ofRunApp's status.
 */
#include "src/testApp.h"

int main() {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, WINDOW_WIDTH, WINDOW_HEIGHT, OF_WINDOW);
    return ofRunApp(new testApp());
}
