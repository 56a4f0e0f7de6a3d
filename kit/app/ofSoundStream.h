// The sound stream, on RtAudio's ALSA back-end.
#pragma once

#include <string>

class ofBaseApp;

// Prints each device's number, name, default-input flag and channel counts to standard output.
void ofSoundStreamListDevices();
// Opens and starts the default output device for the running application; true when it plays.
// On failure the back-end's message goes to the error stream, false is returned and the program
// goes on without sound.
bool ofSoundStreamSetup(int nOutputChannels, int nInputChannels, int sampleRate, int bufferSize,
                        int nBuffers);
bool ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* app, int sampleRate,
                        int bufferSize, int nBuffers);
// Why the last setup plays nothing, in plain words; empty when it plays.
std::string ofSoundStreamFailure();

// The lines on the error stream when a playing stream fails for good (the sound server went away)
// and when it plays again.
struct ofSoundStreamNotices {
    std::string lost = "no sound is playing: the sound device failed; trying again every second";
    std::string back = "sound is playing again";
};
void ofSoundStreamSetNotices(const ofSoundStreamNotices& notices);

// Prints a line for each over- or under-run the audio thread has counted since the last call.
// A stream that failed for good is closed here, said once, and opened again about once a second
// until it plays. Main thread; the window calls it every frame.
void ofSoundStreamReportUnderruns();
// Stops the device and joins the audio thread; no callback runs after it returns, and nothing
// opens it again.
void ofSoundStreamClose();
