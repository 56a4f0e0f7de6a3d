/*
 * Fills each audio buffer from the live parameters, keeping phase between calls.
 */
#include "src/testApp.h"

void testApp::audioOut(float* output, int bufferSize, int nChannels) {
    static float phase = 0.f;  // audio thread only
    renderFigure(output, bufferSize, nChannels, sampleRate, CARRIER_HZ, param1, param2, param3, param4, phase);
}
